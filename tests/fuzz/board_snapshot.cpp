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

namespace {
std::vector<std::unique_ptr<BoardSnapshot>> prepared_boards;
}  // namespace

void MakePreparedBoards(uint8_t plantings, void (*boot)(uint8_t planting), const BoardSnapshot::Input &play) {
  for (uint8_t planting = 0; planting < plantings; ++planting)
    prepared_boards.push_back(
        std::make_unique<BoardSnapshot>([boot, planting] { boot(planting); }, play, FreshBoardPerInput()));
}

void RunOnPreparedBoard(const uint8_t *data, size_t size) {
  if (prepared_boards.empty()) Broken("no prepared boards: MakePreparedBoards was not called");
  prepared_boards[size > 0 ? data[0] % prepared_boards.size() : 0]->Run(data, size);
}

BoardSnapshot::~BoardSnapshot() {
  if (server_ <= 0) return;
  // Other servers forked later hold this one's request pipe too: it would never see its end.
  kill(server_, SIGKILL);
  close(to_server_);
  close(from_server_);
  waitpid(server_, nullptr, 0);
}

BoardSnapshot::BoardSnapshot(Prepare prepare, Input run, bool fresh)
    : prepare_(std::move(prepare)), run_(std::move(run)), fresh_(fresh) {
  int requests[2], answers[2];
  if (pipe(requests) != 0 || pipe(answers) != 0) Broken("no pipes for the prepared board");
  std::fflush(nullptr);
  server_ = fork();
  if (server_ < 0) Broken("cannot fork the prepared board");
  if (server_ == 0) {
    close(requests[1]);
    close(answers[0]);
    Serve(requests[0], answers[1]);
  }
  close(requests[0]);
  close(answers[1]);
  to_server_ = requests[1];
  from_server_ = answers[0];
}

// The server: it prepares the board at the first input and serves inputs until the fuzzer goes
// away. A stopped run is the parent's finding: libFuzzer's handlers, inherited, would save the
// wrong input.
void BoardSnapshot::Serve(int requests, int answers) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  __sanitizer_set_death_callback(nullptr);
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE}) signal(sig, SIG_DFL);
  bool prepared = false;
  std::vector<uint8_t> input;
  errno = 0;
  for (uint32_t size; hostlib::ReadWhole(requests, &size, sizeof size);) {
    input.resize(size);
    if (!hostlib::ReadWhole(requests, input.data(), size)) break;
    if (!fresh_ && !prepared) {
      prepare_();
      ReleaseZeroPagesOfTheTranslationBuffer();
      prepared = true;
    }
    const std::string stop = InChild([&] {
      if (fresh_) prepare_();
      run_(input.data(), input.size());
    });
    const uint32_t length = uint32_t(stop.size());
    if (!hostlib::WriteWhole(answers, &length, sizeof length) ||
        !hostlib::WriteWhole(answers, stop.data(), stop.size())) {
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

void BoardSnapshot::Run(const uint8_t *data, size_t size) {
  const uint32_t length = uint32_t(size);
  uint32_t answer = 0;
  if (!hostlib::WriteWhole(to_server_, &length, sizeof length) ||
      !hostlib::WriteWhole(to_server_, data, size) ||
      !hostlib::ReadWhole(from_server_, &answer, sizeof answer))
    ServerGone();
  std::string stop(answer, '\0');
  if (!hostlib::ReadWhole(from_server_, stop.data(), answer)) ServerGone();
  if (!stop.empty()) Broken("a run on the prepared board stopped: " + stop);
}

}  // namespace fuzz
