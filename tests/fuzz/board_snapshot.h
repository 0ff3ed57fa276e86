// A board prepared once and run from that state for every input: the prepared board lives in a
// process of its own, and each input runs in a child forked from it, so board memory, the
// emulator (its memory, registers and translated code) and every part of the board start each
// input as they stood. A run that breaks a rule (it aborts, naming why) is a finding of the
// calling fuzzer, with the child's message.
//
// The board's process is forked when the snapshot is made, which must be while the fuzzer has one
// thread (LLVMFuzzerInitialize): a fork copies only the calling thread, and a lock another thread
// held, such as the sanitizer allocator's, would stay taken in the child for good.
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

  // `prepare` boots the board at the first input and `run` plays one input on it; both run in
  // other processes. Fresh, each input's child prepares a board of its own first: what the
  // snapshot saves, for measuring it.
  BoardSnapshot(Prepare prepare, Input run, bool fresh);
  ~BoardSnapshot();
  BoardSnapshot(const BoardSnapshot &) = delete;
  BoardSnapshot &operator=(const BoardSnapshot &) = delete;

  // Plays `data` on a copy of the prepared board.
  void Run(const uint8_t *data, size_t size);

 private:
  [[noreturn]] void Serve(int requests, int answers);
  [[noreturn]] void ServerGone();
  pid_t server_ = 0;
  int to_server_ = -1, from_server_ = -1;
  Prepare prepare_;
  Input run_;
  bool fresh_;
};

// Whether the image fuzzers boot a board per input (IMAGE_FUZZ_FRESH=1): only for measuring.
bool FreshBoardPerInput();

// The image fuzzers' boards, made from LLVMFuzzerInitialize: one per way of planting, prepared by
// `boot` the first time an input picks it; `play` runs an input on a copy of it.
void MakePreparedBoards(uint8_t plantings, void (*boot)(uint8_t planting), const BoardSnapshot::Input &play);
// Runs the input on the board its first byte picks.
void RunOnPreparedBoard(const uint8_t *data, size_t size);

}  // namespace fuzz
