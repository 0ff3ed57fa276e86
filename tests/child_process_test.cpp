// The child-process runner: what a child said and how it ended reach the caller, also when the
// caller goes on before the child's exit (reap_later), and no child is left behind then.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hostlib/child_process.h"

namespace {

TEST(ChildProcess, EachEndReachesTheCallerWithWhatTheChildSaid) {
  struct Case {
    const char *name;
    int (*body)();
    bool finished;
    std::string said;
  };
  const Case cases[] = {
      {"returns 0", [] { return std::fprintf(stderr, "ran\n") > 0 ? 0 : 9; }, true, "ran"},
      {"returns 3", [] { return std::fprintf(stderr, "gave up\n") > 0 ? 3 : 9; }, false, "gave up"},
      {"aborts",
       []() -> int {
         std::fprintf(stderr, "stopped\n");
         std::abort();
       },
       false, "stopped"},
  };
  for (bool reap_later : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (reap_later ? ", reaped later" : ""));
      const hostlib::ChildRun run = hostlib::RunInChildProcess(c.body, {.reap_later = reap_later});
      EXPECT_TRUE(run.made);
      EXPECT_EQ(run.finished, c.finished);
      EXPECT_EQ(run.said, c.said);
    }
  }
}

// A child left to exit on its own is reaped by the next run: it does not stay a zombie.
TEST(ChildProcess, AChildReapedLaterIsReapedByTheNextRun) {
  const hostlib::ChildRun first = hostlib::RunInChildProcess(
      [] { return std::fprintf(stderr, "%d", int(getpid())) > 0 ? 0 : 9; }, {.reap_later = true});
  ASSERT_TRUE(first.finished);
  const pid_t child = pid_t(std::stoi(first.said));
  hostlib::RunInChildProcess([] { return 0; });
  errno = 0;
  EXPECT_EQ(kill(child, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
