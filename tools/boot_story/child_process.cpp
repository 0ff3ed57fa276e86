#include "tools/boot_story/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <cstdio>

namespace story {

ChildRun RunInChildProcess(const std::function<int()> &body) {
  ChildRun run;
  std::fflush(stdout);
  std::fflush(stderr);
  int output[2];
  if (pipe(output) != 0) return run;
  run.made = true;
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(output[1], STDERR_FILENO);
    close(output[0]);
    _exit(body());
  }
  close(output[1]);
  char buffer[512];
  for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) run.said.append(buffer, size_t(n));
  close(output[0]);
  int wait_status = 0;
  if (child > 0) waitpid(child, &wait_status, 0);
  while (!run.said.empty() && run.said.back() == '\n') run.said.pop_back();
  run.finished = child > 0 && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
  return run;
}

}  // namespace story
