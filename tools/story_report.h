// The boot story's report: readable sections on standard output and the same facts as JSON.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace story {

class Report {
 public:
  void Section(const std::string &title);
  // One fact: printed as "  key: value", kept for the JSON form under the current section.
  void Fact(const std::string &key, const std::string &value);
  void Line(const std::string &text);  // printed only
  bool WriteJson(const std::string &path) const;

 private:
  struct Section_ {
    std::string title;
    std::vector<std::pair<std::string, std::string>> facts;
  };
  std::vector<Section_> sections_;
};

std::string Hex(uint64_t value, int digits = 0);
std::string HexBytes(const uint8_t *bytes, size_t length);

}  // namespace story
