#include "tools/image_coverage/allowed_gaps.h"

#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "hostlib/file_bytes.h"
#include "sim/core/symbol_name.h"
#include "tools/image_coverage/instruction_map.h"

namespace image_coverage {

using hostlib::Failure;
using hostlib::Result;

namespace {

constexpr char kReasonLabel[] = "because:";
constexpr char kGccFolder[] = "gcc/";

std::string Trimmed(const std::string &text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string LineError(unsigned line, const std::string &why) {
  return "line " + std::to_string(line) + ": " + why;
}

// The image file relative to the build folder, as the records name it.
std::string ImagePath(const std::string &set, const std::string &image) {
  return set == "gcc" ? kGccFolder + image : image;
}

GapPlace PlaceOf(const std::string &path, const pecoff::SymbolMap &symbols, uint32_t rva,
                 SourceLines &source_lines) {
  const bool gcc = path.rfind(kGccFolder, 0) == 0;
  const std::string symbol = sim::UndecoratedSymbol(pecoff::NameAt(symbols, rva));
  const size_t plus = symbol.find('+');
  std::string place = source_lines.At(path, rva);
  if (place.empty()) place = plus == std::string::npos ? "+0x0" : symbol.substr(plus);
  return {gcc ? "gcc" : "clang", gcc ? path.substr(sizeof kGccFolder - 1) : path, symbol.substr(0, plus),
          place};
}

std::string Text(const GapPlace &place) {
  return place.set + " " + place.image + " " + place.routine + " " + place.place;
}

// The instructions at one place of an image the suite executed and did not.
struct PlaceRun {
  size_t executed = 0, not_executed = 0;
};

}  // namespace

Result<std::vector<AllowedGap>> ParseAllowedGaps(const std::string &text) {
  std::vector<AllowedGap> gaps;
  std::set<GapPlace> seen;
  std::string reason;
  std::istringstream lines(text);
  std::string raw;
  for (unsigned number = 1; std::getline(lines, raw); ++number) {
    std::string line = Trimmed(raw);
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind(kReasonLabel, 0) == 0) {
      reason = Trimmed(line.substr(sizeof kReasonLabel - 1));
      if (reason.empty()) return Failure(LineError(number, "a \"because:\" line without a reason"));
      continue;
    }
    line = line.substr(0, line.find(" #"));  // a note after the entry
    std::istringstream fields(line);
    GapPlace where;
    std::string extra;
    if (!(fields >> where.set >> where.image >> where.routine >> where.place) || (fields >> extra))
      return Failure(LineError(number, "an entry is SET IMAGE ROUTINE PLACE"));
    if (where.set != "clang" && where.set != "gcc")
      return Failure(LineError(number, "the image set is clang or gcc, not " + where.set));
    if (reason.empty()) return Failure(LineError(number, "an entry before any \"because:\" line"));
    if (!seen.insert(where).second) return Failure(LineError(number, "listed twice: " + Text(where)));
    gaps.push_back({where, reason, number});
  }
  return gaps;
}

bool CheckAllowedGaps(const std::vector<AllowedGap> &gaps, const std::string &list_name,
                      const RecordedBlocks &records, const std::vector<std::string> &shipped,
                      const std::string &build, SourceLines &source_lines) {
  // Every copy's blocks by image: an instruction counts as executed when any copy ran it.
  std::map<std::string, std::map<std::string, const std::vector<Block> *>> images;
  for (const auto &[key, blocks] : records) {
    if (key.first.find("test-images/") == std::string::npos) images[key.first][key.second] = &blocks;
  }
  // A shipped image no test ran, or one the list names, is checked all the same.
  for (const std::string &image : shipped) images[image];
  for (const AllowedGap &gap : gaps) images[ImagePath(gap.where.set, gap.where.image)];

  std::map<GapPlace, PlaceRun> runs;
  std::set<std::string> left_out;
  bool ok = true;
  for (const auto &[path, copies] : images) {
    if (!hostlib::ReadFileBytes(build + "/" + path).ok()) {
      std::printf("image_coverage: %s is not built here, its entries are not checked\n", path.c_str());
      left_out.insert(path);
      continue;
    }
    const auto code = ReadImageCode(build + "/" + path);
    if (!code.ok()) {
      std::printf("image_coverage: %s\n", code.error().c_str());
      ok = false;
      continue;
    }
    std::set<uint32_t> any;
    for (const auto &[copy, blocks] : copies) {
      const std::set<uint32_t> executed = ExecutedInstructions(code->instructions, *blocks);
      any.insert(executed.begin(), executed.end());
    }
    size_t executed = 0;
    for (const Instruction &instruction : code->instructions) {
      const bool ran = any.count(instruction.rva) != 0;
      executed += ran;
      PlaceRun &run = runs[PlaceOf(path, code->symbols, instruction.rva, source_lines)];
      ++(ran ? run.executed : run.not_executed);
    }
    std::printf("%s: %zu of %zu instructions executed by some copy\n", path.c_str(), executed,
                code->instructions.size());
  }

  std::set<GapPlace> listed;
  for (const AllowedGap &gap : gaps) listed.insert(gap.where);
  std::vector<std::string> unlisted;
  for (const auto &[place, run] : runs) {
    if (run.not_executed == 0 || listed.count(place)) continue;
    std::string note = " # " + std::to_string(run.not_executed) + " of " +
                       std::to_string(run.executed + run.not_executed) + " instructions not executed";
    if (run.executed != 0) note += " (the others ran)";
    unlisted.push_back(Text(place) + note);
  }
  std::vector<std::string> stale;
  for (const AllowedGap &gap : gaps) {
    if (left_out.count(ImagePath(gap.where.set, gap.where.image))) continue;
    const auto run = runs.find(gap.where);
    if (run == runs.end()) {
      stale.push_back("line " + std::to_string(gap.line) + ": " + Text(gap.where) +
                      " # no such place any more");
    } else if (run->second.not_executed == 0) {
      stale.push_back("line " + std::to_string(gap.line) + ": " + Text(gap.where) +
                      " # every instruction ran");
    }
  }
  if (!unlisted.empty()) {
    std::printf(
        "image_coverage: places with instructions no test executed, not in %s: %zu.\n"
        "Write a test that runs them, or add them to the list under a \"%s\" line saying why no test can:\n",
        list_name.c_str(), unlisted.size(), kReasonLabel);
    for (const std::string &line : unlisted) std::printf("%s\n", line.c_str());
  }
  if (!stale.empty()) {
    std::printf(
        "image_coverage: listed places with no instruction left that no test executed: %zu; remove "
        "them from %s:\n",
        stale.size(), list_name.c_str());
    for (const std::string &line : stale) std::printf("%s\n", line.c_str());
  }
  if (unlisted.empty() && stale.empty() && ok)
    std::printf("image_coverage: every instruction not executed is in %s (%zu places)\n", list_name.c_str(),
                gaps.size());
  return ok && unlisted.empty() && stale.empty();
}

int CheckMain(const std::string &list_path, const std::string &record_folder, const std::string &build,
              const std::vector<std::string> &shipped) {
  const auto text = hostlib::ReadFileText(list_path);
  if (!text.ok()) {
    std::printf("image_coverage: %s does not read\n", list_path.c_str());
    return 2;
  }
  const std::string list_name = list_path.substr(
      list_path.find("tests/coverage/") == std::string::npos ? 0 : list_path.find("tests/coverage/"));
  const auto gaps = ParseAllowedGaps(*text);
  if (!gaps.ok()) {
    std::printf("image_coverage: %s, %s\n", list_name.c_str(), gaps.error().c_str());
    return 2;
  }
  const RecordedBlocks records = ReadRecords(record_folder);
  if (records.empty()) {
    std::printf("image_coverage: no block records in %s\n", record_folder.c_str());
    return 1;
  }
  SourceLines source_lines(build, IMAGE_COVERAGE_SYMBOLIZER);
  return CheckAllowedGaps(*gaps, list_name, records, shipped, build, source_lines) ? 0 : 1;
}

}  // namespace image_coverage
