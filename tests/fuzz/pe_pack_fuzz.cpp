// The PE/COFF reader and the packager on arbitrary images (the first input byte picks which). The
// reader's result must hold what it promises: an image it accepts can be laid out, and turned into
// a TE where it runs in place, without reading past the file. The packager's volume must read back
// holding both files byte for byte. Run with a memory limit, so that an allocation sized by a
// header field is a finding too.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pecoff/pe_image.h"
#include "tests/fuzz/fuzz_support.h"
#include "volume/module_package.h"
#include "volume/te_writer.h"
#include "volume/volume_reader.h"

namespace {

void LayOutWhatIsAccepted(const std::vector<uint8_t> &file) {
  const hostlib::Result<pecoff::PeImage> image = pecoff::ParsePe(file);
  if (!image.ok()) {
    if (image.error().empty()) fuzz::Broken("a refused image carries no reason");
    return;
  }
  if (image.value().size_of_image > pecoff::kMaxSizeOfImage) fuzz::Broken("an oversized image was accepted");
  const std::vector<uint8_t> laid_out = pecoff::LayOut(image.value(), file, 0x10000000);
  if (laid_out.size() != image.value().size_of_image) fuzz::Broken("the layout is not SizeOfImage long");
  if (volume::PlanTeImage(image.value()).ok()) (void)volume::MakeTeImage(image.value(), file, 0xFFF00100);
}

bool HoldsFile(const std::vector<uint8_t> &bytes, const volume::Volume &volume,
               const std::vector<uint8_t> &file) {
  for (const volume::VolumeFile &held : volume.files) {
    if (held.size == file.size() && std::memcmp(bytes.data() + held.offset, file.data(), file.size()) == 0)
      return true;
  }
  return false;
}

// The input after the selector: two bytes of the DXE image's length, the DXE image, the PEI image.
void Pack(const uint8_t *data, size_t size) {
  if (size < 2) return;
  const size_t dxe_size = std::min<size_t>(data[0] | size_t(data[1]) << 8, size - 2);
  const volume::ModuleImages images{
      "dxe", "pei", {data + 2, data + 2 + dxe_size}, {data + 2 + dxe_size, data + size}};
  const hostlib::Result<volume::PackedModules> packed =
      volume::PackModules(images, volume::kDefaultVolumeBase, volume::kDefaultVolumeSize);
  if (!packed.ok()) {
    if (packed.error().empty()) fuzz::Broken("a refused pack carries no reason");
    return;
  }
  const hostlib::Result<volume::Volume> read = volume::ReadVolume(packed.value().volume);
  if (!read.ok()) fuzz::Broken("the packed volume is refused: " + read.error());
  const std::vector<uint8_t> &bytes = packed.value().volume;
  if (!HoldsFile(bytes, read.value(), packed.value().dxe_file) ||
      !HoldsFile(bytes, read.value(), packed.value().pei_file)) {
    fuzz::Broken("the packed volume does not hold both files as packed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    LayOutWhatIsAccepted({data + 1, data + size});  // exactly the input: nothing to read beyond
  } else {
    Pack(data + 1, size - 1);
  }
  return 0;
}
