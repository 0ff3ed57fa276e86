#include "hostlib/file_bytes.h"

#include <fstream>
#include <iterator>

namespace hostlib {

Result<std::vector<uint8_t>> ReadFileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Failure("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace hostlib
