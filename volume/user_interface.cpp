#include "volume/user_interface.h"

namespace volume {

using hostlib::Failure;
using hostlib::Result;

std::vector<uint8_t> EncodeUserInterface(const std::u16string &name) {
  std::vector<uint8_t> body;
  for (char16_t c : name) {
    // Low byte first, whatever the host's byte order: U+0041 becomes 41 00.
    body.push_back(uint8_t(c));
    body.push_back(uint8_t(c >> 8));
  }
  body.insert(body.end(), {0, 0});
  return body;
}

Result<std::u16string> DecodeUserInterface(std::span<const uint8_t> body) {
  if (body.size() < 2 || body.size() % 2 != 0) {
    return Failure{"user interface name of " + std::to_string(body.size()) + " bytes is not UTF-16"};
  }
  std::u16string name;
  for (size_t i = 0; i < body.size(); i += 2) name.push_back(char16_t(body[i] | body[i + 1] << 8));
  // The size check above leaves at least one character here, so back() has something to read.
  if (name.back() != u'\0') return Failure{"user interface name does not end in NUL"};
  name.pop_back();
  if (name.find(u'\0') != std::u16string::npos)
    return Failure{"user interface name holds a NUL before its end"};
  return name;
}

}  // namespace volume
