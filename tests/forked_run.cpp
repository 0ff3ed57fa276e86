#include "tests/forked_run.h"

#include <cstdio>
#include <sstream>

#include "hostlib/child_process.h"

namespace board_test {

namespace {
constexpr const char *kLinePrefix = "forked-run: ";
}

ForkedResult RunForked(const std::function<std::vector<std::string>()> &run) {
  ForkedResult result;
  // The child's lines travel on its standard error, beside what the board prints when it stops.
  const hostlib::ChildRun child = hostlib::RunInChildProcess(
      [&run] {
        for (const std::string &line : run()) std::fprintf(stderr, "%s%s\n", kLinePrefix, line.c_str());
        return 0;
      },
      {.keep_output = true});
  if (!child.made) {
    result.stopped = true;
    result.stop = "the child could not be run";
    return result;
  }
  std::istringstream lines(child.said);
  std::string printed;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(kLinePrefix, 0) == 0) {
      result.lines.push_back(line.substr(std::string(kLinePrefix).size()));
    } else if (!line.empty()) {
      printed += (printed.empty() ? "" : "; ") + line;
    }
  }
  if (!child.finished) {
    result.stopped = true;
    result.stop = printed.empty() ? "ended with status " + std::to_string(child.wait_status) : printed;
  }
  return result;
}

}  // namespace board_test
