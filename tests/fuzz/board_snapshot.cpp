#include "tests/fuzz/board_snapshot.h"

#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "hostlib/child_process.h"
#include "hostlib/whole_io.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzz {

namespace {

// Runs `body` in a child; empty when it ended normally, else what it printed before it stopped.
std::string InChild(const std::function<void()> &body) {
  const hostlib::ChildRun child = hostlib::RunInChildProcess(
      [&body] {
        body();
        return 0;
      },
      {.keep_output = true, .die_with_parent = true, .reap_later = true});
  if (!child.made) return "the child could not be run";
  if (child.finished) return {};
  return child.said.empty() ? "ended with status " + std::to_string(child.wait_status) : child.said;
}

// The emulator's translation buffer, the process's one writable and executable mapping, is all
// resident though little of it holds code, and every fork copies the page tables of what is
// resident. Its pages that hold nothing but zeros go back to the system: a private anonymous page
// reads as zeros again when next touched, so nothing changes but what a fork copies.
size_t ReleaseZeroPagesOfTheTranslationBuffer() {
  std::ifstream maps("/proc/self/maps");
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const std::vector<uint8_t> zeros(page, 0);
  size_t released = 0;
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::string permissions, offset, device, inode, path;
    fields >> std::hex >> begin >> dash >> end >> permissions >> offset >> device >> inode >> path;
    if (permissions != "rwxp" || inode != "0" || !path.empty()) continue;
    for (uintptr_t at = begin; at < end;) {
      if (std::memcmp(reinterpret_cast<const void *>(at), zeros.data(), page) != 0) {
        at += page;
        continue;
      }
      uintptr_t run_end = at + page;
      while (run_end < end && std::memcmp(reinterpret_cast<const void *>(run_end), zeros.data(), page) == 0)
        run_end += page;
      if (madvise(reinterpret_cast<void *>(at), run_end - at, MADV_DONTNEED) == 0) released += run_end - at;
      at = run_end;
    }
  }
  return released;
}

}  // namespace

bool FreshBoardPerInput() {
  const char *fresh = std::getenv("IMAGE_FUZZ_FRESH");
  return fresh != nullptr && fresh[0] == '1';
}

void RunOnPreparedBoard(const uint8_t *data, size_t size, uint8_t plantings, void (*boot)(uint8_t planting),
                        const BoardSnapshot::Input &play) {
  static std::map<uint8_t, std::unique_ptr<BoardSnapshot>> snapshots;
  const uint8_t planting = size > 0 ? data[0] % plantings : 0;
  auto &snapshot = snapshots[planting];
  if (!snapshot) snapshot = std::make_unique<BoardSnapshot>([boot, planting] { boot(planting); }, play);
  snapshot->Run(data, size, FreshBoardPerInput());
}

BoardSnapshot::~BoardSnapshot() {
  if (server_ <= 0) return;
  // Other servers forked later hold this one's request pipe too: it would never see its end.
  kill(server_, SIGKILL);
  close(to_server_);
  close(from_server_);
  waitpid(server_, nullptr, 0);
}

void BoardSnapshot::StartServer() {
  int requests[2], answers[2];
  if (pipe(requests) != 0 || pipe(answers) != 0) Broken("no pipes for the prepared board");
  std::fflush(nullptr);
  server_ = fork();
  if (server_ < 0) Broken("cannot fork the prepared board");
  if (server_ > 0) {
    close(requests[0]);
    close(answers[1]);
    to_server_ = requests[1];
    from_server_ = answers[0];
    return;
  }
  // The server: it prepares the board once and serves inputs until the fuzzer goes away. A
  // stopped run is the parent's finding: libFuzzer's handlers, inherited, would save the wrong input.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  __sanitizer_set_death_callback(nullptr);
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE}) signal(sig, SIG_DFL);
  close(requests[1]);
  close(answers[0]);
  prepare_();
  ReleaseZeroPagesOfTheTranslationBuffer();
  std::vector<uint8_t> input;
  errno = 0;
  for (uint32_t size; hostlib::ReadWhole(requests[0], &size, sizeof size);) {
    input.resize(size);
    if (!hostlib::ReadWhole(requests[0], input.data(), size)) break;
    const std::string stop = InChild([&] { run_(input.data(), input.size()); });
    const uint32_t length = uint32_t(stop.size());
    if (!hostlib::WriteWhole(answers[1], &length, sizeof length) ||
        !hostlib::WriteWhole(answers[1], stop.data(), stop.size())) {
      std::fprintf(stderr, "board snapshot: cannot answer: %s\n", std::strerror(errno));
      _exit(1);
    }
  }
  // The fuzzer closed its end, or the read failed: say which when it was not the end.
  if (errno != 0) std::fprintf(stderr, "board snapshot: request lost: %s\n", std::strerror(errno));
  _exit(0);
}

void BoardSnapshot::ServerGone() {
  int status = 0;
  waitpid(server_, &status, 0);
  server_ = 0;
  // Killed, most often by the kernel when memory ran out; or stopped while it prepared the board.
  if (WIFSIGNALED(status))
    Broken("the prepared board went away: killed by signal " + std::to_string(WTERMSIG(status)));
  Broken("the prepared board went away: ended with status " + std::to_string(WEXITSTATUS(status)));
}

void BoardSnapshot::Run(const uint8_t *data, size_t size, bool fresh) {
  std::string stop;
  if (fresh) {
    stop = InChild([&] {
      prepare_();
      run_(data, size);
    });
  } else {
    if (server_ == 0) StartServer();
    const uint32_t length = uint32_t(size);
    uint32_t answer = 0;
    if (!hostlib::WriteWhole(to_server_, &length, sizeof length) ||
        !hostlib::WriteWhole(to_server_, data, size) ||
        !hostlib::ReadWhole(from_server_, &answer, sizeof answer))
      ServerGone();
    stop.resize(answer);
    if (!hostlib::ReadWhole(from_server_, stop.data(), answer)) ServerGone();
  }
  if (!stop.empty()) Broken("a run on the prepared board stopped: " + stop);
}

}  // namespace fuzz
