// The boot story's report: readable chapters on standard output, and the same facts as JSON under
// stable keys (the chapter's key, then the fact's label in lower case with '_' between words).
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "hostlib/hex_text.h"
#include "sim/core/access_log.h"
#include "tools/report/story_json.h"

namespace story {

class Report {
 public:
  struct Line {
    std::string label, text;
    std::vector<std::string> more;  // continuation lines, printed indented below
  };
  struct Chapter {
    std::string key, title;
    std::vector<Line> lines;
    Json json = Json::Object();
  };
  // What a block of the memory map holds.
  enum class BlockKind : uint8_t { kOther, kImage, kScriptTable, kRecord, kSmram, kVaultEntry };
  struct Block {
    BlockKind kind;
    std::string region, name;
    uint64_t base, size;
    bool size_volatile;  // kept out of the stable form, as the base always is
  };

  // `quiet` keeps standard output for something else (the tool's --json - form).
  explicit Report(bool quiet = false);

  // Starts a chapter, printed as "== title" and kept as chapters[key].
  void Section(const std::string &key, const std::string &title);
  // One fact: printed as "  label: text", kept as the chapter's member Key(label).
  void Fact(const std::string &label, const std::string &text, Json value);
  void Fact(const std::string &label, const std::string &text) { Fact(label, text, Json::String(text)); }
  // One entry of the list Key(label), printed as "  label: text" and `more` indented below it.
  void Item(const std::string &label, const std::string &text, Json value,
            std::vector<std::string> more = {});
  // A line before the chapters ("note: ..."), kept in the list "notes".
  void Note(const std::string &text);
  // A member of the report beside the chapters (the board, the memory map, the timeline).
  Json &Top(const std::string &key, Json value) { return root_.Set(key, std::move(value)); }
  Json *FindTop(const std::string &key) { return root_.Find(key); }
  // A block of the memory map, kept in order as the list "memory_map" beside the chapters.
  void AddBlock(Block block) { memory_map_.push_back(std::move(block)); }
  const std::vector<Block> &memory_map() const { return memory_map_; }
  void Print(const std::string &text) const;

  const std::vector<Chapter> &chapters() const { return chapters_; }
  Chapter *Find(const std::string &key);
  const Json &root() const { return root_; }
  // The report as JSON; `stable` leaves out what changes with allocations, layout and cost.
  std::string JsonText(bool stable) const;

 private:
  Chapter &Current();
  bool quiet_;
  Json root_ = Json::Object();
  std::vector<Chapter> chapters_;
  std::vector<Block> memory_map_;
};

// "SMM record (token 63)" -> "smm_record_token_63".
std::string Key(const std::string &label);

std::string HexBytes(const uint8_t *bytes, size_t length);

// JSON shorthands: a number, an address (volatile), a byte string, an object of named members.
inline Json Num(uint64_t value) { return Json::Number(value); }
inline Json AddressJson(uint64_t value) { return Json::Number(value).Volatile(); }
inline Json Str(std::string text) { return Json::String(std::move(text)); }
Json Obj(std::initializer_list<std::pair<const char *, Json>> members);
// A BOOLEAN answer.
inline Json Flag(bool value) { return Json::Bool(value); }

// "port read", "port write", "mem read", "mem write".
const char *AccessKindName(sim::Access::Kind kind);
// One entry of the chapter's list "access": a port or memory access of the board's log.
void ReportAccess(Report &report, const sim::Access &access);

}  // namespace story
