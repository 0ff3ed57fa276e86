// The protocol's commands on one target: each packet's payload in, the reply out, and what the
// target is to do next when the packet resumes it. No I/O: the stub carries the bytes.
#pragma once

#include <cstdint>
#include <string>

#include "gdbstub/target.h"

namespace gdbstub {

// Why the target stopped, as the stop reply tells it.
struct StopEvent {
  enum Kind : uint8_t { kTrap, kWatchWrite, kWatchRead, kWatchAccess, kExited };
  Kind kind = kTrap;
  uint64_t address = 0;  // the data address, for a watchpoint
  int exit_code = 0;     // for kExited
};
std::string StopReply(const StopEvent &event);

enum class Resume : uint8_t {
  kNone,      // keep serving
  kContinue,  // run to the next stop condition
  kStep,      // run one instruction
  kDetach,    // the client is done: run on without stopping again
};

struct Reply {
  std::string text;
  bool send = true;  // false for a packet that resumes: its reply is the next stop reply
  Resume resume = Resume::kNone;
};

class Session {
 public:
  explicit Session(Target &target) : target_(target) {}
  // The stop the target is at, which '?' repeats.
  void SetStop(const StopEvent &event) { stop_ = event; }
  Reply Handle(const std::string &payload);

 private:
  Reply ReadRegisters();
  Reply WriteRegisters(const std::string &hex);
  Reply ReadRegister(const std::string &args);
  Reply WriteRegister(const std::string &args);
  Reply ReadMemory(const std::string &args);
  Reply WriteMemory(const std::string &args, bool binary);
  Reply Point(bool insert, const std::string &args);
  Reply Resume(const std::string &args, gdbstub::Resume how);
  Reply VCont(const std::string &actions);
  Reply Query(const std::string &payload);

  Target &target_;
  StopEvent stop_;
};

}  // namespace gdbstub
