// The PCD protocol: tokens 8, 62 and 63 held in memory; token 8 carries the board's configuration.
#include "firmware/pcd_protocol.h"
#include "sim/formats/pcd_tokens.h"
#include "tests/uboot/stand_ins.h"

namespace {

struct Token {
  UINTN Number;
  UINT64 Value;
};
Token Tokens[] = {{formats::kPlatformConfigToken, kBoardPlatformConfig},
                  {formats::kScriptRecordToken, 0},
                  {formats::kSmmScriptRecordToken, 0}};
UINTN UnexpectedCalls;

// Returns a pointer into Tokens itself, so a value stored by Set64 is what later reads see; null
// for an unknown number.
Token *Find(UINTN number) {
  for (Token &token : Tokens) {
    if (token.Number == number) return &token;
  }
  return nullptr;
}

// Keeps the low 32 bits of the value; an unknown token reads as 0, the same as one that holds 0.
UINT32 EFIAPI Get32(UINTN number) {
  const Token *token = Find(number);
  return token != nullptr ? UINT32(token->Value) : 0;
}

UINT64 EFIAPI Get64(UINTN number) {
  const Token *token = Find(number);
  return token != nullptr ? token->Value : 0;
}

EFI_STATUS EFIAPI Set64(UINTN number, UINT64 value) {
  Token *token = Find(number);
  if (token == nullptr) return EFI_NOT_FOUND;
  token->Value = value;
  return EFI_SUCCESS;
}

UINT64 EFIAPI Unexpected() {
  ++UnexpectedCalls;
  return 0;
}

PCD_PROTOCOL MakePcdProtocol() {
  PCD_PROTOCOL pcd;
  VOID **members = reinterpret_cast<VOID **>(&pcd);
  // Every pointer-sized slot first gets the counting function, then the three supported members
  // replace theirs. This relies on the structure holding nothing but function pointers.
  for (UINTN i = 0; i < sizeof(pcd) / sizeof(VOID *); ++i) members[i] = reinterpret_cast<VOID *>(Unexpected);
  pcd.Get32 = Get32;
  pcd.Get64 = Get64;
  pcd.Set64 = Set64;
  return pcd;
}

PCD_PROTOCOL Pcd;

}  // namespace

UINT64 PcdValue(UINTN number) { return Get64(number); }
UINTN PcdUnexpectedCalls() { return UnexpectedCalls; }

VOID *PcdStandIn() {
  // Rebuilding the table leaves the token values and the returned address unchanged.
  Pcd = MakePcdProtocol();
  return &Pcd;
}
