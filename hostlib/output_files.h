// Writes a set of output files all or nothing: each goes to a temporary name beside its place and
// is renamed there only when every one of them was written whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostlib {

struct OutputFile {
  std::string path;
  std::vector<uint8_t> bytes;
};

// On failure nothing new is left behind, and `error` names the file and the fault.
bool WriteAll(const std::vector<OutputFile> &outputs, std::string &error);

}  // namespace hostlib
