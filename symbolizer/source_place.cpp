#include "symbolizer/source_place.h"

namespace symbolizer {

std::string SourcePlace::Source() const {
  if (!Known()) return {};
  return frames.front().file + ":" + std::to_string(frames.front().line);
}

std::vector<std::string> SourcePlace::InlinedInto() const {
  std::vector<std::string> outer;
  for (size_t i = 1; i < frames.size(); ++i) outer.push_back(frames[i].routine);
  return outer;
}

std::string SourcePlace::Text() const {
  if (!Known()) return {};
  std::string text = Source() + " " + Routine();
  for (const std::string &outer : InlinedInto()) text += ", inlined into " + outer;
  return text;
}

}  // namespace symbolizer
