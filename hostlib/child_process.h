// A run of code in a child process forked from this one as it stands: every run starts from the
// same state, and a run that stops its process (a board that aborts, naming why) ends the child
// instead of the caller.
#pragma once

#include <functional>
#include <string>

namespace hostlib {

struct ChildRun {
  bool made = false;      // false: no pipe to hear the child on, nothing was run
  bool finished = false;  // the child exited with status 0
  int wait_status = 0;    // as waitpid gave it, for a child that did not finish
  std::string said;       // what the child wrote on its standard error, without trailing newlines
};

struct ChildOptions {
  bool keep_output = false;      // else the child's standard output is thrown away
  bool die_with_parent = false;  // the child is killed when this process ends
  // A child that finished says so before it exits, and the caller goes on while the system tears
  // the child down; it is reaped at the next run. For callers that fork a large process often.
  bool reap_later = false;
};

// Runs `body` in a child process with its standard error kept; the child exits with what `body`
// returns. This process's state is left as it was.
ChildRun RunInChildProcess(const std::function<int()> &body, ChildOptions options = {});

}  // namespace hostlib
