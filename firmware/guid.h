// EFI_GUID in the standard little-endian layout, written as text next to its name and parsed at
// compile time, the one helper that compares two of them, and the binding of a protocol type to
// the GUID it is installed under.
#pragma once

#include "base_types.h"

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

namespace guid_detail {

// Not constexpr: reaching it during constant evaluation fails the build with a readable name.
inline void MalformedGuidText() {}

constexpr UINT32 HexDigit(char Digit) {
  return Digit >= '0' && Digit <= '9'   ? UINT32(Digit - '0')
         : Digit >= 'a' && Digit <= 'f' ? UINT32(Digit - 'a' + 10)
         : Digit >= 'A' && Digit <= 'F' ? UINT32(Digit - 'A' + 10)
                                        : (MalformedGuidText(), 0u);
}

constexpr UINT32 Hex(const char *Text, int First, int Digits) {
  UINT32 value = 0;
  for (int i = 0; i < Digits; ++i) value = value << 4 | HexDigit(Text[First + i]);
  return value;
}

}  // namespace guid_detail

// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX". consteval, so a malformed text fails the build.
template <unsigned N>
consteval EFI_GUID Guid(const char (&Text)[N]) {
  static_assert(N == 37, "a GUID is written as 36 characters");
  if (Text[8] != '-' || Text[13] != '-' || Text[18] != '-' || Text[23] != '-')
    guid_detail::MalformedGuidText();
  using guid_detail::Hex;
  EFI_GUID guid{Hex(Text, 0, 8), UINT16(Hex(Text, 9, 4)), UINT16(Hex(Text, 14, 4)), {}};
  guid.Data4[0] = UINT8(Hex(Text, 19, 2));
  guid.Data4[1] = UINT8(Hex(Text, 21, 2));
  for (int i = 0; i < 6; ++i) guid.Data4[2 + i] = UINT8(Hex(Text, 24 + 2 * i, 2));
  return guid;
}

inline constexpr bool GuidEquals(const EFI_GUID &A, const EFI_GUID &B) {
  if (A.Data1 != B.Data1 || A.Data2 != B.Data2 || A.Data3 != B.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (A.Data4[i] != B.Data4[i]) return false;
  }
  return true;
}

// The firmware's services take a GUID through a writable pointer but only read it: a constant is
// passed as it is (a copy on the caller's stack would cost its frame and the file room).
inline EFI_GUID *ServiceGuid(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

// The GUID a protocol is installed under, bound once beside the protocol's declaration:
//   template <> struct PROTOCOL_GUID<PCD_PROTOCOL> { static constexpr const EFI_GUID &Value = ...; };
// A typed lookup of a protocol without a binding does not compile.
template <typename PROTOCOL>
struct PROTOCOL_GUID;
