// Where the back-ends read what the build made (build_paths.h). A program copied out of the build
// tree with the build's outputs beside it, in a folder board-outputs/ laid out as the build tree
// (a fuzz target in a fuzzing service's output folder), reads them there, so that it runs from
// that folder alone; every other program reads them where the build put them.
#pragma once

#include <string>

#include "hostlib/program_folder.h"
#include "sim/backends/build_paths.h"

namespace sim {

inline constexpr const char kBuiltFilesBesideProgram[] = "board-outputs";

// The folder that stands for the build tree in this process: chosen once.
inline const std::string &BuiltFilesFolder() {
  static const std::string folder = [] {
    const std::string beside = hostlib::FolderBesideProgram(kBuiltFilesBesideProgram);
    return beside.empty() ? std::string(kBuildFolder) : beside;
  }();
  return folder;
}

// `path`, one of the build's outputs, as this program reads it.
inline std::string BuiltFile(const char *path) {
  const std::string text(path), build = std::string(kBuildFolder) + "/";
  return text.rfind(build, 0) == 0 ? BuiltFilesFolder() + "/" + text.substr(build.size()) : text;
}

}  // namespace sim
