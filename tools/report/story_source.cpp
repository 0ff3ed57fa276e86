#include "tools/report/story_source.h"

namespace story {

namespace {

Json FrameJson(const symbolizer::Frame &frame) {
  Json json = Json::Object();
  json.Set("routine", Json::String(frame.routine));
  json.Set("file", Json::String(frame.file));
  json.Set("line", Json::Number(frame.line));
  return json;
}

}  // namespace

void AddSource(Json &entry, const symbolizer::SourcePlace &place) {
  if (!place.Known()) return;
  entry.Set("source", FrameJson(place.frames.front()));
  Json inlined = Json::Array();
  for (size_t i = 1; i < place.frames.size(); ++i) inlined.Add(FrameJson(place.frames[i]));
  entry.Set("inlined", std::move(inlined));
}

}  // namespace story
