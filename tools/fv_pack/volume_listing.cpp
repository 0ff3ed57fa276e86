/*
 * Formats a parsed volume as text: a summary line, then each file with its sections indented below
 * it. ListVolume walks the structure and lays out the lines, while SectionDetail decodes the
 * bodies of user interface and TE sections. A body that fails to decode shows its error in place
 * of the detail, and the listing goes on.
 */
#include "tools/fv_pack/volume_listing.h"

#include <cstdio>

#include "firmware/ffs_file.h"
#include "hostlib/guid_text.h"
#include "volume/te_reader.h"
#include "volume/type_names.h"
#include "volume/user_interface.h"

namespace fv_pack {

namespace {

// The result is cut at 255 characters, so text of open length, such as a section's detail, is
// joined with + instead. Arguments must match the format exactly, hence the casts to unsigned long
// long for %ll.
std::string Format(const char *format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// What a section holds, beyond its size: a name or a TE image's figures.
std::string SectionDetail(const volume::VolumeSection &section) {
  if (section.type == EFI_SECTION_USER_INTERFACE) {
    const hostlib::Result<std::u16string> name = volume::DecodeUserInterface(section.body);
    if (!name.ok()) return " (" + name.error() + ")";
    std::string ascii;
    // Characters from 0x80 up become '?', one for each UTF-16 unit, which keeps the listing ASCII.
    for (char16_t c : name.value()) ascii.push_back(c < 0x80 ? char(c) : '?');
    return " \"" + ascii + "\"";
  }
  if (section.type == EFI_SECTION_TE) {
    const hostlib::Result<volume::TeImageView> te = volume::ReadTeImage(section.body);
    if (!te.ok()) return " (" + te.error() + ")";
    return Format(" (TE image %zu bytes, StrippedSize 0x%X, ImageBase 0x%llX)", te.value().bytes.size(),
                  te.value().header.StrippedSize,
                  static_cast<unsigned long long>(te.value().header.ImageBase));
  }
  return "";
}

}  // namespace

std::string ListVolume(const volume::Volume &volume) {
  uint64_t used = 0;
  // The last file in the list decides `used`, so this relies on files being in offset order. A
  // last file at 0x8000 of 0x1000 bytes in a volume of 0x10000 leaves 0x7000 bytes; with no files
  // the whole length is left.
  for (const volume::VolumeFile &file : volume.files) used = file.offset + file.size;
  std::string text =
      Format("volume: %llu bytes, attributes 0x%08X (alignment %u), %zu files, %llu bytes after the last\n",
             static_cast<unsigned long long>(volume.length), volume.attributes, volume.alignment,
             volume.files.size(), static_cast<unsigned long long>(volume.length - used));
  for (const volume::VolumeFile &file : volume.files) {
    text += Format("  +0x%04llX %-16s %s %6llu bytes, data aligned to %u\n",
                   static_cast<unsigned long long>(file.offset), volume::FileTypeName(file.type).c_str(),
                   hostlib::GuidText(file.name).c_str(), static_cast<unsigned long long>(file.size),
                   file.data_alignment);
    for (const volume::VolumeSection &section : file.sections) {
      text += Format("    +0x%04llX %-16s %6zu bytes", static_cast<unsigned long long>(section.offset),
                     volume::SectionTypeName(section.type).c_str(),
                     size_t(section.body_offset - section.offset) + section.body.size()) +
              SectionDetail(section) + "\n";
    }
  }
  return text;
}

}  // namespace fv_pack
