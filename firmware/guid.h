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

constexpr UINT32 HexDigit(char c) {
  return c >= '0' && c <= '9'   ? UINT32(c - '0')
         : c >= 'a' && c <= 'f' ? UINT32(c - 'a' + 10)
         : c >= 'A' && c <= 'F' ? UINT32(c - 'A' + 10)
                                : (MalformedGuidText(), 0u);
}

constexpr UINT32 Hex(const char *text, int first, int digits) {
  UINT32 value = 0;
  for (int i = 0; i < digits; ++i) value = value << 4 | HexDigit(text[first + i]);
  return value;
}

}  // namespace guid_detail

// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX". consteval, so a malformed text fails the build.
template <unsigned N>
consteval EFI_GUID Guid(const char (&text)[N]) {
  static_assert(N == 37, "a GUID is written as 36 characters");
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    guid_detail::MalformedGuidText();
  using guid_detail::Hex;
  EFI_GUID guid{Hex(text, 0, 8), UINT16(Hex(text, 9, 4)), UINT16(Hex(text, 14, 4)), {}};
  guid.Data4[0] = UINT8(Hex(text, 19, 2));
  guid.Data4[1] = UINT8(Hex(text, 21, 2));
  for (int i = 0; i < 6; ++i) guid.Data4[2 + i] = UINT8(Hex(text, 24 + 2 * i, 2));
  return guid;
}

inline constexpr bool GuidEquals(const EFI_GUID &a, const EFI_GUID &b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

// The GUID a protocol is installed under, bound once beside the protocol's declaration:
//   template <> struct PROTOCOL_GUID<PCD_PROTOCOL> { static constexpr const EFI_GUID &Value = ...; };
// A typed lookup of a protocol without a binding does not compile.
template <typename PROTOCOL>
struct PROTOCOL_GUID;
