// Addresses of the loaded images as source places, read from their debug twins by LLVM's
// llvm-symbolizer: one process, started at the first question and kept for the rest of the run,
// answers every address of every twin (no DWARF is read here). Answers are kept, since reports
// ask about the same instructions again and again.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "symbolizer/source_place.h"

namespace symbolizer {

class Symbolizer {
 public:
  // `tool` is the llvm-symbolizer to run, by path or by a name PATH finds.
  explicit Symbolizer(std::string tool);
  ~Symbolizer();
  Symbolizer(const Symbolizer &) = delete;
  Symbolizer &operator=(const Symbolizer &) = delete;

  // The place of `rva` in the image whose twin is `twin`. Empty (not Known()) when the twin
  // holds no line for it, or when the tool cannot be run: reports then name the place otherwise.
  SourcePlace At(const std::string &twin, uint64_t rva);

 private:
  bool Start();
  bool Ask(const std::string &question, std::string &answer);
  void Stop();

  std::string tool_;
  pid_t child_ = -1;
  int channel_ = -1;  // both ways: the child's stdin and stdout
  bool failed_ = false;
  std::string pending_;  // what was read past the last answer
  std::map<std::pair<std::string, uint64_t>, SourcePlace> known_;
};

}  // namespace symbolizer
