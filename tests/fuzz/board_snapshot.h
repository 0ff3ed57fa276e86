// A board prepared once and run from that state for every input: the prepared board lives in a
// process of its own, and each input runs in a child forked from it, so board memory, the
// emulator (its memory, registers and translated code) and every part of the board start each
// input as they stood. A run that breaks a rule (it aborts, naming why) is a finding of the
// calling fuzzer, with the child's message.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace fuzz {

class BoardSnapshot {
 public:
  using Prepare = std::function<void()>;
  using Input = std::function<void(const uint8_t *data, size_t size)>;

  // `prepare` boots the board, `run` plays one input on it; both run in other processes.
  BoardSnapshot(Prepare prepare, Input run) : prepare_(std::move(prepare)), run_(std::move(run)) {}
  ~BoardSnapshot();
  BoardSnapshot(const BoardSnapshot &) = delete;
  BoardSnapshot &operator=(const BoardSnapshot &) = delete;

  // Plays `data` on a copy of the prepared board. Without the snapshot (fresh), the child
  // prepares a board of its own first: what the snapshot saves, for measuring it.
  void Run(const uint8_t *data, size_t size, bool fresh = false);

 private:
  void StartServer();
  [[noreturn]] void ServerGone();
  pid_t server_ = 0;
  int to_server_ = -1, from_server_ = -1;
  Prepare prepare_;
  Input run_;
};

// Whether the image fuzzers boot a board per input (IMAGE_FUZZ_FRESH=1): only for measuring.
bool FreshBoardPerInput();

// The image fuzzers' input: its first byte picks one of `plantings` boards, each prepared by
// `boot` the first time it is picked, and `play` runs the input on a copy of it.
void RunOnPreparedBoard(const uint8_t *data, size_t size, uint8_t plantings, void (*boot)(uint8_t planting),
                        const BoardSnapshot::Input &play);

}  // namespace fuzz
