// Packs the two module images into the FFS files and the firmware volume a platform integrator
// takes, or lists a volume's contents.
//   fv_pack --dxe FILE --pei FILE --output-dir DIR [--base ADDRESS] [--size BYTES]
//   fv_pack --show FILE
// A refusal is one line on stderr naming the input and the fault; no output file is left then.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "hostlib/file_bytes.h"
#include "hostlib/output_files.h"
#include "tools/fv_pack/volume_listing.h"
#include "volume/module_package.h"
#include "volume/volume_reader.h"

namespace {

// The default address and size are written out by hand here, while main takes them from
// volume::kDefaultVolumeBase and kDefaultVolumeSize; a change to either constant has to be
// repeated in this text.
constexpr char kUsage[] =
    "usage: fv_pack --dxe FILE --pei FILE --output-dir DIR [--base ADDRESS] [--size BYTES]\n"
    "       fv_pack --show FILE\n"
    "Writes PlatformHookDxe.ffs, PlatformMemDataPei.ffs and PlatformModules.fv into DIR: the DXE\n"
    "driver as a combined SMM/DXE file, the PEI module as a TE rebased for its place in the volume,\n"
    "and the volume for flash at ADDRESS (default 0xFFF00000) of BYTES bytes (default 0x10000).\n"
    "--show lists the files and sections of a volume.\n";

// Exit status 1 is for input that cannot be used: a bad number, an unreadable file, a volume that
// does not parse or pack, or a failed write.
int Refuse(const std::string &what) {
  std::fprintf(stderr, "fv_pack: %s\n", what.c_str());
  return 1;
}

// Exit status 2 is for a command line of the wrong shape, so the usage text follows the message.
int Usage(const std::string &what) {
  std::fprintf(stderr, "fv_pack: %s\n%s", what.c_str(), kUsage);
  return 2;
}

// Base 0 lets the prefix choose the notation: "0x10000" gives 65536, "65536" the same, and "010"
// gives 8. A leading minus is refused up front because strtoull would accept it and wrap "-1" to
// the largest value.
std::optional<uint64_t> ParseNumber(const std::string &text) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  char *end = nullptr;
  // strtoull signals overflow through errno and leaves errno alone on success, so an old error has
  // to be cleared first.
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  // `end` points at the first character not consumed: for "12k" that is the k, and the text is
  // refused.
  if (errno != 0 || *end != '\0') return std::nullopt;
  return value;
}

int Show(const std::string &path) {
  const hostlib::Result<std::vector<uint8_t>> bytes = hostlib::ReadFileBytes(path);
  if (!bytes.ok()) return Refuse(bytes.error());
  const hostlib::Result<volume::Volume> read = volume::ReadVolume(*bytes);
  if (!read.ok()) return Refuse(path + ": " + read.error());
  std::printf("%s", fv_pack::ListVolume(read.value()).c_str());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::string dxe_path, pei_path, output_dir, show_path;
  uint64_t base = volume::kDefaultVolumeBase, size = volume::kDefaultVolumeSize;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // Help is tested before the value check because it is the one option that stands alone.
    if (option == "--help" || option == "-h") {
      std::printf("%s", kUsage);
      return 0;
    }
    // This comes before the name is looked at, so an unknown option in last place is also told as
    // needing a value.
    if (i + 1 >= argc) return Usage(option + " needs a value");
    const std::string value = argv[++i];
    if (option == "--dxe") {
      dxe_path = value;
    } else if (option == "--pei") {
      pei_path = value;
    } else if (option == "--output-dir") {
      output_dir = value;
    } else if (option == "--show") {
      show_path = value;
    } else if (option == "--base" || option == "--size") {
      const std::optional<uint64_t> number = ParseNumber(value);
      if (!number) return Refuse(option + " " + value + ": not a number");
      (option == "--base" ? base : size) = *number;
    } else {
      return Usage("unknown option " + option);
    }
  }
  // Showing takes precedence: any packing options given alongside are ignored.
  if (!show_path.empty()) return Show(show_path);
  if (dxe_path.empty() || pei_path.empty() || output_dir.empty())
    return Usage("--dxe, --pei and --output-dir are needed");

  // Both images are read and packed in memory before anything is written, so a refusal up to that
  // point leaves the output directory untouched.
  const hostlib::Result<std::vector<uint8_t>> dxe = hostlib::ReadFileBytes(dxe_path);
  if (!dxe.ok()) return Refuse(dxe.error());
  const hostlib::Result<std::vector<uint8_t>> pei = hostlib::ReadFileBytes(pei_path);
  if (!pei.ok()) return Refuse(pei.error());
  const hostlib::Result<volume::PackedModules> packed =
      volume::PackModules({dxe_path, pei_path, *dxe, *pei}, base, size);
  if (!packed.ok()) return Refuse(packed.error());
  const std::vector<hostlib::OutputFile> outputs = {
      {output_dir + "/PlatformHookDxe.ffs", packed.value().dxe_file},
      {output_dir + "/PlatformMemDataPei.ffs", packed.value().pei_file},
      {output_dir + "/PlatformModules.fv", packed.value().volume},
  };
  std::string error;
  if (!hostlib::WriteAll(outputs, error)) return Refuse(error);
  return 0;
}
