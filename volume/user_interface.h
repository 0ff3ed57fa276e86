// The body of a user-interface section: the file's name as UTF-16LE, ending in one NUL character.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hostlib/result.h"

namespace volume {

std::vector<uint8_t> EncodeUserInterface(const std::u16string &name);

// Refuses an odd length, a missing NUL at the end and a NUL before it.
hostlib::Result<std::u16string> DecodeUserInterface(std::span<const uint8_t> body);

}  // namespace volume
