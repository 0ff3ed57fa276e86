// GDB's remote stub on one TCP port of 127.0.0.1. It serves synchronously: whoever runs the
// target calls Stop() when a stop condition holds, and the stub serves the client's packets until
// the client resumes the target. One client at a time; a second is refused while one is there.
#pragma once

#include <cstdint>
#include <string>

#include "gdbstub/packet.h"
#include "gdbstub/session.h"
#include "gdbstub/target.h"

namespace gdbstub {

class Stub {
 public:
  explicit Stub(Target &target) : session_(target) {}
  ~Stub();
  Stub(const Stub &) = delete;
  Stub &operator=(const Stub &) = delete;

  // Listens on 127.0.0.1:`port` (0: a free port, see port()); false with the reason.
  bool Listen(uint16_t port, std::string &error);
  uint16_t port() const { return port_; }
  // False once the session has ended: the client detached, killed, or went away.
  bool active() const { return listener_ >= 0 && !ended_; }
  // At a stop: waits for the first client, tells a client that resumed why the target stopped,
  // and serves until the client resumes it. kDetach (also for an ended session): run on.
  Resume Stop(const StopEvent &event);
  // The target has finished: a client waiting for a stop hears it exit, and the session ends.
  void End(int exit_code);

 private:
  bool Send(const std::string &payload);
  Resume Serve();
  void RefusePending();
  void EndSession();

  Session session_;
  PacketReader reader_;
  int listener_ = -1;
  int client_ = -1;
  uint16_t port_ = 0;
  bool ended_ = false;
  bool running_ = false;  // the client resumed the target and waits for its stop reply
  std::string last_sent_;
};

}  // namespace gdbstub
