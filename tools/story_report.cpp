#include "tools/story_report.h"

#include <fstream>

namespace story {

namespace {
std::string JsonString(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}
}  // namespace

void Report::Section(const std::string &title) {
  sections_.push_back({title, {}});
  std::printf("\n== %s\n", title.c_str());
}

void Report::Fact(const std::string &key, const std::string &value) {
  if (sections_.empty()) Section("story");
  sections_.back().facts.emplace_back(key, value);
  std::printf("  %s: %s\n", key.c_str(), value.c_str());
}

void Report::Line(const std::string &text) { std::printf("  %s\n", text.c_str()); }

bool Report::WriteJson(const std::string &path) const {
  std::ofstream out(path);
  out << "{\n  \"sections\": [\n";
  for (size_t s = 0; s < sections_.size(); ++s) {
    out << "    {\"title\": " << JsonString(sections_[s].title) << ", \"facts\": {";
    for (size_t f = 0; f < sections_[s].facts.size(); ++f) {
      out << (f ? ", " : "") << JsonString(sections_[s].facts[f].first) << ": "
          << JsonString(sections_[s].facts[f].second);
    }
    out << "}}" << (s + 1 < sections_.size() ? "," : "") << "\n";
  }
  out << "  ]\n}\n";
  return bool(out);
}

// `digits` is a minimum width, padded with zeros: Hex(0x1F, 8) is "0x0000001f".
std::string Hex(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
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

}  // namespace story
