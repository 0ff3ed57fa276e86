// Where an address lies in the sources: the routine written there, its file and line, and the
// routines it was inlined into, as the debug twin's DWARF tells.
#pragma once

#include <string>
#include <vector>

namespace symbolizer {

struct Frame {
  std::string routine;  // empty when the twin names none
  std::string file;     // relative to the repository; empty when the line tables say nothing
  unsigned line = 0;
};

struct SourcePlace {
  // Innermost first: the routine whose source holds the address, then each routine it was
  // inlined into, up to the one the compiler emitted.
  std::vector<Frame> frames;

  bool Known() const { return !frames.empty() && !frames.front().file.empty(); }
  // "hookdxe/register_walker.cpp:65", empty when not Known().
  std::string Source() const;
  // The innermost routine: the one the source names, whatever the optimiser folded it into.
  std::string Routine() const { return frames.empty() ? std::string() : frames.front().routine; }
  // The routines it was inlined into, innermost first.
  std::vector<std::string> InlinedInto() const;
  // "hookdxe/register_walker.cpp:65 ApplyRegisterTable, inlined into HookProgramRegisterTable".
  std::string Text() const;
};

}  // namespace symbolizer
