#include "tools/report/story_report.h"

#include <cctype>

namespace story {

using hostlib::LowerHex;

Report::Report(bool quiet) : quiet_(quiet) {
  root_.Set("board", Json());
  root_.Set("notes", Json::Array());
  root_.Set("chapters", Json::Object());
}

void Report::Print(const std::string &text) const {
  if (!quiet_) std::printf("%s\n", text.c_str());
}

void Report::Section(const std::string &key, const std::string &title) {
  chapters_.push_back({key, title, {}, Json::Object()});
  chapters_.back().json.Set("title", Str(title));
  Print("\n== " + title);
}

Report::Chapter &Report::Current() {
  if (chapters_.empty()) Section("story", "story");
  return chapters_.back();
}

Report::Chapter *Report::Find(const std::string &key) {
  for (Chapter &chapter : chapters_) {
    if (chapter.key == key) return &chapter;
  }
  return nullptr;
}

void Report::Fact(const std::string &label, const std::string &text, Json value) {
  Chapter &chapter = Current();
  chapter.lines.push_back({label, text, {}});
  chapter.json.Set(Key(label), std::move(value));
  Print("  " + label + ": " + text);
}

void Report::Item(const std::string &label, const std::string &text, Json value,
                  std::vector<std::string> more) {
  Chapter &chapter = Current();
  chapter.lines.push_back({label, text, more});
  Json *list = chapter.json.Find(Key(label));
  if (list == nullptr) list = &chapter.json.Set(Key(label), Json::Array());
  list->Add(std::move(value));
  Print("  " + label + ": " + text);
  for (const std::string &line : more) Print("      " + line);
}

void Report::Note(const std::string &text) {
  root_.Find("notes")->Add(Str(text));
  Print("note: " + text);
}

std::string Report::JsonText(bool stable) const {
  Json root = root_;
  Json &chapters = *root.Find("chapters");
  for (const Chapter &chapter : chapters_) chapters.Set(chapter.key, chapter.json);
  if (!memory_map_.empty()) {
    Json &map = root.Set("memory_map", Json::Array());
    for (const Block &block : memory_map_) {
      map.Add(Obj({{"region", Str(block.region)},
                   {"name", Str(block.name)},
                   {"base", AddressJson(block.base)},
                   {"size", block.size_volatile ? AddressJson(block.size) : Num(block.size)}}));
    }
  }
  return root.Write(stable) + "\n";
}

std::string Key(const std::string &label) {
  std::string key;
  for (size_t i = 0; i < label.size(); ++i) {
    const char c = label[i];
    // CamelCase words are split too: "PlatformConfigToken" -> "platform_config_token".
    if (i > 0 && std::isupper(static_cast<unsigned char>(c)) &&
        std::islower(static_cast<unsigned char>(label[i - 1])))
      key += '_';
    if (std::isalnum(static_cast<unsigned char>(c))) {
      key += char(std::tolower(static_cast<unsigned char>(c)));
    } else if (!key.empty() && key.back() != '_') {
      key += '_';
    }
  }
  while (!key.empty() && key.back() == '_') key.pop_back();
  return key;
}

Json Obj(std::initializer_list<std::pair<const char *, Json>> members) {
  Json object = Json::Object();
  for (const auto &[name, value] : members) object.Set(name, value);
  return object;
}

std::string HexBytes(const uint8_t *bytes, size_t length) {
  std::string out;
  char text[4];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(text, sizeof text, i ? " %02X" : "%02X", bytes[i]);
    out += text;
  }
  return out;
}

const char *AccessKindName(sim::Access::Kind kind) {
  static const char *const kKinds[] = {"port read", "port write", "mem read", "mem write"};
  return kKinds[kind];
}

void ReportAccess(Report &report, const sim::Access &access) {
  report.Item("access", sim::Describe(access),
              Obj({{"kind", Str(AccessKindName(access.kind))},
                   {"address", Num(access.address)},
                   {"width", Num(access.width)},
                   {"value", Num(access.value)}}));
}

}  // namespace story
