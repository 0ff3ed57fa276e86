// A run of board code in a child process forked from the board as it stands: every run starts
// from the same state, and a run that stops the board (it aborts, naming why) is reported instead
// of ending the test binary. The child hands back lines of text.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace board_test {

struct ForkedResult {
  bool stopped = false;
  std::string stop;  // what the child printed before it ended abnormally
  std::vector<std::string> lines;
};

ForkedResult RunForked(const std::function<std::vector<std::string>()> &run);

}  // namespace board_test
