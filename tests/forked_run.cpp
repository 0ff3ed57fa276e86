#include "tests/forked_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace board_test {

namespace {
constexpr const char *kLinePrefix = "forked-run: ";
}

ForkedResult RunForked(const std::function<std::vector<std::string>()> &run) {
  ForkedResult result;
  int channel[2];
  if (pipe(channel) != 0) {
    result.stopped = true;
    result.stop = "no pipe for the child";
    return result;
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    // What the board prints when it stops reaches the parent through the same channel.
    dup2(channel[1], STDERR_FILENO);
    std::string text;
    for (const std::string &line : run()) text += kLinePrefix + line + "\n";
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = write(channel[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    _exit(0);
  }
  close(channel[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  close(channel[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) {
    result.stopped = true;
    result.stop = "the child could not be run";
    return result;
  }
  std::istringstream lines(text);
  std::string printed;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(kLinePrefix, 0) == 0) {
      result.lines.push_back(line.substr(std::string(kLinePrefix).size()));
    } else if (!line.empty()) {
      printed += (printed.empty() ? "" : "; ") + line;
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    result.stopped = true;
    result.stop = printed.empty() ? "ended with status " + std::to_string(status) : printed;
  }
  return result;
}

}  // namespace board_test
