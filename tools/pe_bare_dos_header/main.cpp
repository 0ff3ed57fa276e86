// Rewrites a linked PE image so that its PE headers follow a bare 64-byte DOS header, with no DOS
// program, and its sections move down by the bytes that saves.
//   pe_bare_dos_header FILE
// The build runs it on the DXE image after lld-link, which ignores /stub:. A refusal is one line on
// stderr naming the file and the fault, and leaves the file as it was.
#include <cstdio>
#include <string>
#include <vector>

#include "hostlib/file_bytes.h"
#include "hostlib/output_files.h"
#include "pecoff/bare_dos_header.h"

int main(int argc, char **argv) {
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: pe_bare_dos_header FILE\n");
    return 2;
  }
  const std::string path = argv[1];
  const hostlib::Result<std::vector<uint8_t>> bytes = hostlib::ReadFileBytes(path);
  if (!bytes.ok()) {
    std::fprintf(stderr, "pe_bare_dos_header: %s\n", bytes.error().c_str());
    return 1;
  }
  hostlib::Result<std::vector<uint8_t>> bare = pecoff::WithBareDosHeader(*bytes);
  if (!bare.ok()) {
    std::fprintf(stderr, "pe_bare_dos_header: %s: %s\n", path.c_str(), bare.error().c_str());
    return 1;
  }
  std::string error;
  if (!hostlib::WriteAll({{path, std::move(*bare)}}, error)) {
    std::fprintf(stderr, "pe_bare_dos_header: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
