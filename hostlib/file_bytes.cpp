#include "hostlib/file_bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace hostlib {

Result<std::vector<uint8_t>> ReadFileBytes(const std::string &path) {
  // Read to the end rather than trusting a size: a folder opens, and fails only at the first read.
  FILE *in = std::fopen(path.c_str(), "rb");
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t got = 0;
  while (in != nullptr && (got = std::fread(chunk, 1, sizeof chunk, in)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + got);
  if (in == nullptr || std::ferror(in)) {
    const std::string why = std::strerror(errno);
    if (in != nullptr) std::fclose(in);
    return Failure(path + ": cannot read: " + why);
  }
  std::fclose(in);
  return bytes;
}

Result<std::string> ReadFileText(const std::string &path) {
  Result<std::vector<uint8_t>> bytes = ReadFileBytes(path);
  if (!bytes.ok()) return bytes.failure();
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace hostlib
