// The readers of flash contents: a firmware volume, a dependency expression, a TE image and a
// user-interface name, each from arbitrary bytes (the first input byte picks which). None may read
// past its input (handed over in a buffer of exactly its size, which the address sanitizer fences),
// and what the volume reader accepts must keep the promises its result makes.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "volume/depex.h"
#include "volume/te_reader.h"
#include "volume/user_interface.h"
#include "volume/volume_reader.h"

namespace {

// Files at 8-byte boundaries inside the volume, sections at 4-byte boundaries inside their file.
void CheckVolume(const volume::Volume &volume, size_t available) {
  if (volume.length > available) fuzz::Broken("a volume longer than its bytes was accepted");
  uint64_t previous_end = 0;
  for (const volume::VolumeFile &file : volume.files) {
    if (file.offset % 8 != 0 || file.offset < previous_end) fuzz::Broken("files overlap or are misplaced");
    if (file.offset + file.size > volume.length) fuzz::Broken("a file runs past the volume");
    if (file.data_offset % file.data_alignment != 0) fuzz::Broken("a file's data is not aligned");
    for (const volume::VolumeSection &section : file.sections) {
      if ((section.offset - file.offset) % 4 != 0) fuzz::Broken("a section is misplaced");
      if (section.body_offset + section.body.size() > file.offset + file.size) {
        fuzz::Broken("a section runs past its file");
      }
      (void)volume::DecodeDepex(section.body);
      (void)volume::ReadTeImage(section.body);
      (void)volume::DecodeUserInterface(section.body);
    }
    previous_end = file.offset + file.size;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const std::vector<uint8_t> bytes(data + 1, data + size);  // exactly the input: nothing to read beyond
  switch (data[0] % 4) {
    case 0: {
      const hostlib::Result<volume::Volume> read = volume::ReadVolume(bytes);
      if (read.ok()) {
        CheckVolume(read.value(), bytes.size());
      } else if (read.error().empty()) {
        fuzz::Broken("a refused volume carries no reason");
      }
      break;
    }
    case 1: {
      const hostlib::Result<volume::DepexProgram> program = volume::DecodeDepex(bytes);
      if (program.ok()) {
        if (program.value().ops().empty() || program.value().ops().back().opcode != EFI_DEP_END) {
          fuzz::Broken("a decoded expression does not end in END");
        }
        (void)program.value().Evaluate([](const EFI_GUID &guid) { return (guid.Data1 & 1) != 0; });
      }
      break;
    }
    case 2:
      (void)volume::ReadTeImage(bytes);
      break;
    default:
      (void)volume::DecodeUserInterface(bytes);
      break;
  }
  return 0;
}
