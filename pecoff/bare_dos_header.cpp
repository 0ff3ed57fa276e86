#include "pecoff/bare_dos_header.h"

#include <cstddef>
#include <cstring>

#include "hostlib/byte_reader.h"
#include "pecoff/pe_format.h"
#include "pecoff/pe_image.h"

namespace pecoff {

using hostlib::ByteReader;
using hostlib::Failure;
using hostlib::Result;

Result<std::vector<uint8_t>> WithBareDosHeader(const std::vector<uint8_t> &file) {
  const Result<PeImage> parsed = ParsePe(file);
  if (!parsed.ok()) return parsed.failure();
  const PeImage &image = parsed.value();
  const ByteReader reader(file.data(), file.size());
  DosHeader dos;
  CoffHeader coff;
  if (!reader.ReadAt(0, dos) || !reader.ReadAt(dos.NewHeaderOffset, coff))
    return Failure("truncated headers");
  if (dos.NewHeaderOffset < sizeof dos) return Failure("the PE header overlaps the DOS header");
  if (coff.PointerToSymbolTable != 0) return Failure("a COFF symbol table lies at a file offset");
  if (image.debug_directory.size != 0) return Failure("a debug directory points at file data");
  const uint64_t optional_at = uint64_t(dos.NewHeaderOffset) + sizeof(coff);
  const uint64_t count_offset = image.pe32_plus ? kPe32PlusDirectoryCountOffset : kPe32DirectoryCountOffset;
  uint32_t directory_count = 0;
  if (!reader.ReadAt(optional_at + count_offset, directory_count))
    return Failure("truncated optional header");
  DataDirectory certificates{};
  const uint64_t certificates_at =
      optional_at + count_offset + 4 + kCertificateDirectory * sizeof(DataDirectory);
  if (directory_count > kCertificateDirectory &&
      certificates_at + sizeof certificates <= image.section_table_offset &&
      reader.ReadAt(certificates_at, certificates) && certificates.Size != 0) {
    return Failure("a certificate table lies at a file offset");
  }

  // From the PE signature to the end of the section table, moved as it is.
  const uint64_t headers_end = image.section_table_offset + image.sections.size() * sizeof(SectionHeader);
  if (headers_end > image.size_of_headers) return Failure("the section table runs past SizeOfHeaders");
  const uint64_t headers_length = headers_end - dos.NewHeaderOffset;
  const uint64_t alignment = image.file_alignment;
  const uint64_t bare_size = (sizeof(DosHeader) + headers_length + alignment - 1) / alignment * alignment;
  if (bare_size >= image.size_of_headers) return file;
  const uint64_t shift = image.size_of_headers - bare_size;
  if (shift % alignment != 0) return Failure("SizeOfHeaders is not a multiple of the file alignment");
  for (const PeSection &section : image.sections) {
    if (section.raw_size != 0 && section.file_offset < image.size_of_headers) {
      return Failure("section " + section.name + " begins inside the headers");
    }
  }

  std::vector<uint8_t> out(file.size() - shift, 0);
  DosHeader bare{};
  bare.Magic = kDosMagic;
  bare.NewHeaderOffset = sizeof(DosHeader);
  std::memcpy(out.data(), &bare, sizeof bare);
  std::memcpy(out.data() + sizeof bare, file.data() + dos.NewHeaderOffset, headers_length);
  std::memcpy(out.data() + bare_size, file.data() + image.size_of_headers,
              file.size() - image.size_of_headers);

  const uint64_t moved = uint64_t(dos.NewHeaderOffset) - sizeof bare;
  const uint32_t size_of_headers = uint32_t(bare_size);
  std::memcpy(
      out.data() + optional_at - moved + kLayoutFieldsOffset + offsetof(ImageLayoutFields, SizeOfHeaders),
      &size_of_headers, sizeof size_of_headers);
  for (size_t i = 0; i < image.sections.size(); ++i) {
    if (image.sections[i].raw_size == 0) continue;
    const uint32_t file_offset = uint32_t(image.sections[i].file_offset - shift);
    std::memcpy(out.data() + image.section_table_offset - moved + i * sizeof(SectionHeader) +
                    offsetof(SectionHeader, PointerToRawData),
                &file_offset, sizeof file_offset);
  }
  return out;
}

}  // namespace pecoff
