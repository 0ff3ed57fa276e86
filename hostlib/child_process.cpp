#include "hostlib/child_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <cstdio>

namespace hostlib {

namespace {

// A child that finished and was left to exit on its own (ChildOptions::reap_later).
pid_t unreaped = 0;

}  // namespace

ChildRun RunInChildProcess(const std::function<int()> &body, ChildOptions options) {
  ChildRun run;
  if (unreaped > 0) waitpid(unreaped, nullptr, 0);
  unreaped = 0;
  std::fflush(nullptr);
  int output[2], finished[2] = {-1, -1};
  if (pipe(output) != 0) return run;
  if (options.reap_later && pipe(finished) != 0) {
    close(output[0]);
    close(output[1]);
    return run;
  }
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
    close(output[1]);
    const int status = body();
    std::fflush(nullptr);
    if (options.reap_later && status == 0) {
      // The caller hears the end of the output, then that it finished, before the exit.
      close(finished[0]);
      close(STDERR_FILENO);
      const char done = 0;
      if (write(finished[1], &done, 1) != 1) _exit(1);
    }
    _exit(status);
  }
  close(output[1]);
  if (finished[1] >= 0) close(finished[1]);
  char buffer[4096];
  for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) run.said.append(buffer, size_t(n));
  close(output[0]);
  if (child > 0 && finished[0] >= 0) {
    char done = 1;
    const bool said_so = read(finished[0], &done, 1) == 1 && done == 0;
    close(finished[0]);
    if (said_so) {
      unreaped = child;
      while (!run.said.empty() && run.said.back() == '\n') run.said.pop_back();
      run.finished = true;
      return run;
    }
  } else if (finished[0] >= 0) {
    close(finished[0]);
  }
  if (child < 0 || waitpid(child, &run.wait_status, 0) != child) {
    run.made = false;
    return run;
  }
  while (!run.said.empty() && run.said.back() == '\n') run.said.pop_back();
  run.finished = WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 0;
  return run;
}

}  // namespace hostlib
