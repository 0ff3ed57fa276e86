// The shortest DOS header a PE image can start with: only the MZ signature and the offset of the
// PE header, which are all an EFI loader reads of it, with no DOS program behind it. lld-link
// always writes its own DOS program, so the build rewrites the image it linked.
#pragma once

#include <cstdint>
#include <vector>

#include "hostlib/result.h"

namespace pecoff {

// The same image with the PE headers right behind a bare 64-byte DOS header, SizeOfHeaders
// shrunk to the file alignment above them and every section's file data moved down by as much;
// the loaded image is unchanged but for its headers. An image already laid out so comes back as
// it is. Refused when the file holds anything located by file offset that would have to move
// with it (a COFF symbol table, a certificate table, a debug directory), a section's data begins
// inside the headers or the PE header lies inside the DOS header.
hostlib::Result<std::vector<uint8_t>> WithBareDosHeader(const std::vector<uint8_t> &file);

}  // namespace pecoff
