// The recorded coverage as an lcov tracefile (genhtml's input): line coverage of every source line
// that has instructions in a shipped image, and the linker map's routines, one test per image set
// and copy.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "symbolizer/source_place.h"
#include "tools/image_coverage/source_line.h"

namespace image_coverage {

// One instruction of a copy: whether a recorded block ran it, and whether a routine of the linker
// map begins at it.
struct TracedInstruction {
  uint32_t rva;
  bool executed;
  bool starts_routine;
};

class LcovTracefile {
 public:
  // Every instruction of one copy of `image` (relative to the build folder; `copy` is "pei", "dxe"
  // or "smm"), placed in the sources by its debug twin.
  void AddCopy(SourceLines &lines, const std::string &image, const std::string &copy,
               const std::vector<TracedInstruction> &instructions);

  // An instruction counts for its own line and for the line of every call it was inlined through,
  // so that a call the optimiser folded away still shows whether it ran.
  void AddInstruction(const std::string &test, const symbolizer::SourcePlace &place, bool executed);
  // A routine as the compiler emitted it: named and placed by its first instruction's outermost frame.
  void AddRoutine(const std::string &test, const symbolizer::SourcePlace &entry, bool executed);

  // The tracefile: per test, one record per source file.
  std::string Text() const;

  // "clang_dxe", "gcc_smm": the image set (the GCC images lie under gcc/) and the copy.
  static std::string TestName(const std::string &image, const std::string &copy);

 private:
  struct Routine {
    unsigned line = 0;
    bool executed = false;
  };
  struct SourceFile {
    std::map<unsigned, bool> lines;  // executed
    std::map<std::string, Routine> routines;
  };
  std::map<std::string, std::map<std::string, SourceFile>> tests_;  // by test, then by file
};

}  // namespace image_coverage
