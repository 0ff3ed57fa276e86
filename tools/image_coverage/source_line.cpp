#include "tools/image_coverage/source_line.h"

#include "hostlib/file_bytes.h"
#include "pecoff/pe_image.h"

namespace image_coverage {

// The twin's headers hold the debug sections' entries too, which moves the sections of an image
// aligned below a page: its RVAs are the shipped image's, shifted by the first section's move.
const SourceLines::Twin &SourceLines::TwinOf(const std::string &image) {
  if (auto known = twins_.find(image); known != twins_.end()) return known->second;
  Twin &twin = twins_[image];
  const size_t folder = image.find_last_of('/') + 1;  // 0 at the top
  const std::string path = build_ + "/" + image.substr(0, folder) + "debug/" + image.substr(folder);
  const auto shipped_file = hostlib::ReadFileBytes(build_ + "/" + image);
  const auto twin_file = hostlib::ReadFileBytes(path);
  if (!shipped_file.ok() || !twin_file.ok()) return twin;
  const auto shipped = pecoff::ParsePe(*shipped_file);
  const auto debug = pecoff::ParsePe(*twin_file);
  if (!shipped.ok() || !debug.ok() || shipped->sections.empty() || debug->sections.empty()) return twin;
  twin.path = path;
  twin.shift = int64_t(debug->sections[0].rva) - int64_t(shipped->sections[0].rva);
  return twin;
}

std::string SourceLines::At(const std::string &image, uint32_t rva) { return Place(image, rva).Source(); }

symbolizer::SourcePlace SourceLines::Place(const std::string &image, uint32_t rva) {
  const Twin &twin = TwinOf(image);
  if (twin.path.empty()) return {};
  return symbolizer_.At(twin.path, uint64_t(int64_t(rva) + twin.shift));
}

}  // namespace image_coverage
