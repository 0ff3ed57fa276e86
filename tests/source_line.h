// Where a text first appears in a file of the repository, as "file:line": what a source place
// the image back-end names must say, found the way a reader would, so it follows edits of the file.
#pragma once

#include <algorithm>
#include <string>

#include "hostlib/file_bytes.h"

namespace board_test {

// Empty when the file cannot be read or does not hold the text.
inline std::string SourceLine(const std::string &file, const std::string &text) {
  const auto contents = hostlib::ReadFileText(std::string(BOARD_SOURCE_ROOT) + "/" + file);
  if (!contents.ok()) return {};
  const size_t at = contents->find(text);
  if (at == std::string::npos) return {};
  return file + ":" + std::to_string(1 + std::count(contents->begin(), contents->begin() + at, '\n'));
}

}  // namespace board_test
