// Merges the image back-end's block records and prints the shipped images' instruction coverage
// per image, copy and routine, with every range no block reached.
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hostlib/file_bytes.h"
#include "hostlib/output_files.h"
#include "tools/image_coverage/allowed_gaps.h"
#include "tools/image_coverage/instruction_map.h"
#include "tools/image_coverage/lcov_tracefile.h"
#include "tools/image_coverage/recorded_blocks.h"
#include "tools/image_coverage/source_line.h"

int main(int argc, char **argv) {
  if (argc >= 5 && std::string(argv[1]) == "--check")
    return image_coverage::CheckMain(argv[2], argv[3], argv[4], {argv + 5, argv + argc});
  // --lcov FILE also writes the coverage as an lcov tracefile.
  const char *lcov_path = argc == 5 && std::string(argv[3]) == "--lcov" ? argv[4] : nullptr;
  if (argc != 3 && lcov_path == nullptr) {
    std::fprintf(
        stderr,
        "usage: image_coverage RECORD_FOLDER BUILD_FOLDER [--lcov FILE]\n"
        "       image_coverage --check ALLOWED_GAPS RECORD_FOLDER BUILD_FOLDER [SHIPPED_IMAGE]...\n");
    return 2;
  }
  image_coverage::LcovTracefile lcov;
  const std::string build = argv[2];
  image_coverage::SourceLines source_lines(build, IMAGE_COVERAGE_SYMBOLIZER);
  const auto records = image_coverage::ReadRecords(argv[1]);
  if (records.empty()) {
    std::fprintf(stderr, "image_coverage: no block records in %s\n", argv[1]);
    return 1;
  }
  for (const auto &[key, blocks] : records) {
    const auto &[image, copy] = key;
    const std::string path = build + "/" + image;
    // The test-only images (the object-by-object link) are not shipped: not reported.
    if (!hostlib::ReadFileBytes(path).ok() || image.find("test-images/") != std::string::npos) {
      std::fprintf(stderr, "image_coverage: %s is no shipped image in %s, left out\n", image.c_str(),
                   build.c_str());
      continue;
    }
    const auto code = image_coverage::ReadImageCode(path);
    if (!code.ok()) {
      std::fprintf(stderr, "image_coverage: %s\n", code.error().c_str());
      return 1;
    }
    const pecoff::SymbolMap &symbols = code->symbols;
    const std::vector<image_coverage::Instruction> &instructions = code->instructions;
    const std::set<uint32_t> executed = image_coverage::ExecutedInstructions(instructions, blocks);
    std::map<std::string, std::pair<size_t, size_t>> routines;  // executed, total
    for (const image_coverage::Instruction &instruction : instructions) {
      auto &[done, total] = routines[image_coverage::RoutineOf(symbols, instruction.rva)];
      ++total;
      done += executed.count(instruction.rva);
    }
    std::printf("%s (%s): %zu of %zu instructions executed\n", image.c_str(), copy.c_str(), executed.size(),
                instructions.size());
    for (const auto &[routine, counts] : routines)
      std::printf("  %-40s %5zu / %5zu\n", routine.c_str(), counts.first, counts.second);
    // Ranges of instructions no block reached.
    for (size_t i = 0; i < instructions.size();) {
      if (executed.count(instructions[i].rva)) {
        ++i;
        continue;
      }
      size_t end = i;
      while (end < instructions.size() && !executed.count(instructions[end].rva)) ++end;
      const image_coverage::Instruction &last = instructions[end - 1];
      const std::string line = source_lines.At(image, instructions[i].rva);
      std::printf("  not executed: %s .. %s (%zu instructions)%s%s\n",
                  pecoff::NameAt(symbols, instructions[i].rva).c_str(),
                  pecoff::NameAt(symbols, last.rva).c_str(), end - i, line.empty() ? "" : " at ",
                  line.c_str());
      i = end;
    }
    if (lcov_path == nullptr) continue;
    std::vector<image_coverage::TracedInstruction> traced;
    for (size_t i = 0; i < instructions.size(); ++i)
      traced.push_back({instructions[i].rva, executed.count(instructions[i].rva) != 0,
                        i == 0 || image_coverage::RoutineOf(symbols, instructions[i].rva) !=
                                      image_coverage::RoutineOf(symbols, instructions[i - 1].rva)});
    lcov.AddCopy(source_lines, image, copy, traced);
  }
  if (lcov_path != nullptr) {
    const std::string text = lcov.Text();
    std::string error;
    if (!hostlib::WriteAll({{lcov_path, {text.begin(), text.end()}}}, error)) {
      std::fprintf(stderr, "image_coverage: %s\n", error.c_str());
      return 1;
    }
  }
  return 0;
}
