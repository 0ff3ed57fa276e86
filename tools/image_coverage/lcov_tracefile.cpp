#include "tools/image_coverage/lcov_tracefile.h"

namespace image_coverage {

std::string LcovTracefile::TestName(const std::string &image, const std::string &copy) {
  return (image.rfind("gcc/", 0) == 0 ? "gcc_" : "clang_") + copy;
}

void LcovTracefile::AddCopy(SourceLines &lines, const std::string &image, const std::string &copy,
                            const std::vector<TracedInstruction> &instructions) {
  const std::string test = TestName(image, copy);
  // A routine counts as run when any of its instructions ran; it ends where the next one begins.
  for (size_t i = 0; i < instructions.size();) {
    size_t end = i + 1;
    while (end < instructions.size() && !instructions[end].starts_routine) ++end;
    bool executed = false;
    for (size_t j = i; j < end; ++j) {
      AddInstruction(test, lines.Place(image, instructions[j].rva), instructions[j].executed);
      executed = executed || instructions[j].executed;
    }
    if (instructions[i].starts_routine) AddRoutine(test, lines.Place(image, instructions[i].rva), executed);
    i = end;
  }
}

void LcovTracefile::AddInstruction(const std::string &test, const symbolizer::SourcePlace &place,
                                   bool executed) {
  for (const symbolizer::Frame &frame : place.frames) {
    if (frame.file.empty() || frame.line == 0) continue;
    bool &line = tests_[test][frame.file].lines[frame.line];
    line = line || executed;
  }
}

void LcovTracefile::AddRoutine(const std::string &test, const symbolizer::SourcePlace &entry, bool executed) {
  if (entry.frames.empty()) return;
  const symbolizer::Frame &outer = entry.frames.back();
  if (outer.file.empty() || outer.routine.empty()) return;
  Routine &routine = tests_[test][outer.file].routines[outer.routine];
  if (routine.line == 0 || outer.line < routine.line) routine.line = outer.line;
  routine.executed = routine.executed || executed;
}

std::string LcovTracefile::Text() const {
  std::string text;
  for (const auto &[test, files] : tests_) {
    for (const auto &[file, source] : files) {
      text += "TN:" + test + "\nSF:" + file + "\n";
      size_t routines_hit = 0;
      for (const auto &[name, routine] : source.routines) {
        text += "FN:" + std::to_string(routine.line) + "," + name + "\n";
        routines_hit += routine.executed;
      }
      for (const auto &[name, routine] : source.routines)
        text += "FNDA:" + std::to_string(routine.executed ? 1 : 0) + "," + name + "\n";
      text +=
          "FNF:" + std::to_string(source.routines.size()) + "\nFNH:" + std::to_string(routines_hit) + "\n";
      size_t lines_hit = 0;
      for (const auto &[line, executed] : source.lines) {
        text += "DA:" + std::to_string(line) + "," + (executed ? "1" : "0") + "\n";
        lines_hit += executed;
      }
      text += "LF:" + std::to_string(source.lines.size()) + "\nLH:" + std::to_string(lines_hit) +
              "\nend_of_record\n";
    }
  }
  return text;
}

}  // namespace image_coverage
