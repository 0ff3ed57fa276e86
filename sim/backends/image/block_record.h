// Which blocks of the images module code ran, for the coverage report (scripts/coverage.sh):
// asked for by BOARD_IMAGE_COVERAGE naming a folder, each back-end appends the blocks it saw, as
// "<image file> <copy> <rva> <bytes>" lines, to blocks-<process id>.txt there when it goes away.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <tuple>

namespace sim::image {

class BlockRecord {
 public:
  // Nothing when the environment does not ask for a record.
  static std::unique_ptr<BlockRecord> FromEnvironment();
  explicit BlockRecord(std::string path) : path_(std::move(path)) {}
  ~BlockRecord();
  BlockRecord(const BlockRecord &) = delete;
  BlockRecord &operator=(const BlockRecord &) = delete;

  // `image` is the file's name, `copy` one of "pei" (in place), "dxe" and "smm".
  void Note(const std::string &image, const char *copy, uint32_t rva, uint32_t bytes) {
    blocks_.insert({image, copy, rva, bytes});
  }

 private:
  std::string path_;
  std::set<std::tuple<std::string, std::string, uint32_t, uint32_t>> blocks_;
};

}  // namespace sim::image
