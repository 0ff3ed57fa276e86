#include "hostlib/child_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <cstdio>

namespace hostlib {

ChildRun RunInChildProcess(const std::function<int()> &body, ChildOptions options) {
  ChildRun run;
  std::fflush(nullptr);
  int output[2];
  if (pipe(output) != 0) return run;
  run.made = true;
  const pid_t child = fork();
  if (child == 0) {
    if (options.die_with_parent) prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!options.keep_output) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
    }
    dup2(output[1], STDERR_FILENO);
    close(output[0]);
    const int status = body();
    std::fflush(nullptr);
    _exit(status);
  }
  close(output[1]);
  char buffer[4096];
  for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) run.said.append(buffer, size_t(n));
  close(output[0]);
  if (child < 0 || waitpid(child, &run.wait_status, 0) != child) {
    run.made = false;
    return run;
  }
  while (!run.said.empty() && run.said.back() == '\n') run.said.pop_back();
  run.finished = WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 0;
  return run;
}

}  // namespace hostlib
