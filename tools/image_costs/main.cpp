// Prints what the built images cost on the default board: file and section sizes, for every entry
// point and hook slot (and slot 9's run-time appends in SMM) the instructions executed inside the
// image and the deepest stack, where in the sources the routine called begins (from the debug
// twins of the set measured), and every routine's and datum's size from the linker
// maps. With --json the same figures as one JSON object, for the checks that hold README's figures
// to them.
//   image_costs [--compiler clang|gcc] [--json]    the images of one compiler (clang's by default)
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "tools/measure/image_measure.h"
#include "tools/report/story_json.h"
#include "tools/report/story_source.h"

namespace {

using story::Json;

// An object of named members, in order.
Json Members(std::initializer_list<std::pair<const char *, Json>> members) {
  Json object = Json::Object();
  for (const auto &[name, value] : members) object.Set(name, value);
  return object;
}

Json ImagesJson(const measure::ImageCosts &costs) {
  Json images = Json::Array();
  for (const measure::ImageFigures &image : costs.images) {
    Json sections = Json::Array();
    for (const pecoff::PeSection &section : image.pe.sections) {
      sections.Add(Members({{"name", Json::String(section.name)},
                            {"virtual_size", Json::Number(section.virtual_size)},
                            {"raw_size", Json::Number(section.raw_size)},
                            {"flags", Json::String(measure::SectionFlags(section))}}));
    }
    images.Add(Members({{"file", Json::String(image.file)},
                        {"bytes", Json::Number(image.file_size)},
                        {"file_alignment", Json::Number(image.pe.file_alignment)},
                        {"section_alignment", Json::Number(image.pe.section_alignment)},
                        {"sections", sections}}));
  }
  return images;
}

Json RoutinesJson(const measure::ImageCosts &costs) {
  Json routines = Json::Array();
  for (const measure::RoutineCost &routine : costs.routines) {
    Json entry = Members({{"module", Json::String(routine.module)},
                          {"routine", Json::String(routine.routine)},
                          {"instructions", Json::Number(routine.instructions)},
                          {"stack_bytes", Json::Number(routine.stack_bytes)}});
    story::AddSource(entry, routine.source);
    routines.Add(std::move(entry));
  }
  return routines;
}

Json SymbolsJson(const measure::ImageCosts &costs) {
  Json symbols = Json::Array();
  for (const measure::SymbolSize &symbol : costs.symbols) {
    symbols.Add(Members({{"image", Json::String(symbol.image)},
                         {"section", Json::String(symbol.section)},
                         {"bytes", Json::Number(symbol.bytes)},
                         {"names", Json::String(symbol.names)},
                         {"object", Json::String(symbol.object)}}));
  }
  return symbols;
}

}  // namespace

int main(int argc, char **argv) {
  bool json = false;
  sim::ImageCompiler compiler = sim::ImageCompiler::kClang;
  bool wrong = false;
  for (int i = 1; i < argc && !wrong; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) {
      json = true;
    } else if (std::strcmp(argv[i], "--compiler") == 0 && i + 1 < argc &&
               (std::strcmp(argv[i + 1], "clang") == 0 || std::strcmp(argv[i + 1], "gcc") == 0)) {
      compiler = std::strcmp(argv[++i], "gcc") == 0 ? sim::ImageCompiler::kGcc : sim::ImageCompiler::kClang;
    } else {
      wrong = true;
    }
  }
  if (wrong) {
    std::fprintf(stderr, "usage: image_costs [--compiler clang|gcc] [--json]\n");
    return 2;
  }
  if (compiler == sim::ImageCompiler::kGcc && !sim::kHaveGccImages) {
    std::fputs("image_costs: this build made no GCC images (mingw-w64 GCC is not installed)\n", stderr);
    return 1;
  }
  const measure::ImageCosts costs = measure::MeasureImageCosts(compiler);
  if (!json) {
    std::fputs(measure::FormatImageCosts(costs).c_str(), stdout);
    return 0;
  }
  const Json out = Members(
      {{"images", ImagesJson(costs)}, {"routines", RoutinesJson(costs)}, {"symbols", SymbolsJson(costs)}});
  std::fputs((out.Write(false) + "\n").c_str(), stdout);
  return 0;
}
