// The PCD tokens the modules read and set, and their names.
#pragma once

#include "firmware/base_types.h"

namespace formats {

// 32 bits of board configuration: bits 3 to 5 and 0 to 2 adjust slots 8 and 9.
inline constexpr UINT64 kPlatformConfigToken = 8;
// The address of the shared SCRIPT_TABLE_RECORD in ACPI NVS memory; 0 until a store creates it.
inline constexpr UINT64 kScriptRecordToken = 62;
// The address of the SMM copy of the record in SMRAM.
inline constexpr UINT64 kSmmScriptRecordToken = 63;

// Every token above under the name the modules give it: the list the tools name tokens from.
struct PcdToken {
  UINT64 Number;
  const char *Name;
};
inline constexpr PcdToken kPcdTokens[] = {
    {kPlatformConfigToken, "PlatformConfigToken"},
    {kScriptRecordToken, "ScriptRecordToken"},
    {kSmmScriptRecordToken, "SmmScriptRecordToken"},
};

// The listed token of that number, nullptr for any other.
constexpr const PcdToken *FindPcdToken(UINT64 number) {
  for (const PcdToken &token : kPcdTokens) {
    if (token.Number == number) return &token;
  }
  return nullptr;
}

}  // namespace formats
