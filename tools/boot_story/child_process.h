// A run of the story's code in a child process, so that a board that stops the run (a strict SMM
// faulting a copy) ends the child instead of the story.
#pragma once

#include <functional>
#include <string>

namespace story {

struct ChildRun {
  bool made = false;      // false: no pipe to hear the child on, nothing was run
  bool finished = false;  // the child exited with status 0
  std::string said;       // what the child wrote on its standard error, without trailing newlines
};

// Runs `body` in a child process with its standard output thrown away and its standard error kept;
// the child exits with what `body` returns. This process's board is left as it was.
ChildRun RunInChildProcess(const std::function<int()> &body);

}  // namespace story
