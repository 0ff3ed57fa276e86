#include "gdbstub/stub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace gdbstub {

Stub::~Stub() {
  if (client_ >= 0) close(client_);
  if (listener_ >= 0) close(listener_);
}

bool Stub::Listen(uint16_t port, std::string &error) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) {
    error = std::string("cannot open a socket: ") + std::strerror(errno);
    return false;
  }
  const int reuse = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from another machine
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  if (bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      listen(listener_, 1) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    close(listener_);
    listener_ = -1;
    return false;
  }
  port_ = ntohs(address.sin_port);
  return true;
}

Resume Stub::Stop(const StopEvent &event) {
  if (!active()) return Resume::kDetach;
  session_.SetStop(event);
  if (client_ < 0) {
    client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client_ < 0) {
      EndSession();
      return Resume::kDetach;
    }
  } else if (running_ && !Send(StopReply(event))) {
    return Resume::kDetach;
  }
  running_ = false;
  return Serve();
}

void Stub::End(int exit_code) {
  if (active() && client_ >= 0 && running_) Send(StopReply({StopEvent::kExited, 0, exit_code}));
  EndSession();
}

bool Stub::Send(const std::string &payload) {
  last_sent_ = Frame(payload);
  if (send(client_, last_sent_.data(), last_sent_.size(), MSG_NOSIGNAL) == ssize_t(last_sent_.size()))
    return true;
  EndSession();
  return false;
}

Resume Stub::Serve() {
  while (true) {
    while (auto item = reader_.Next()) {
      switch (item->kind) {
        case Incoming::kAck:
          break;
        case Incoming::kNack:
          if (send(client_, last_sent_.data(), last_sent_.size(), MSG_NOSIGNAL) < 0) EndSession();
          break;
        case Incoming::kBadPacket:
          if (send(client_, "-", 1, MSG_NOSIGNAL) < 0) EndSession();
          break;
        case Incoming::kInterrupt:
          Send(session_.Handle("?").text);  // stopped already: say where
          break;
        case Incoming::kPacket: {
          if (send(client_, "+", 1, MSG_NOSIGNAL) < 0) {
            EndSession();
            break;
          }
          const Reply reply = session_.Handle(item->payload);
          if (reply.send) Send(reply.text);
          if (reply.resume == Resume::kDetach) EndSession();
          if (reply.resume != Resume::kNone) {
            running_ = reply.resume != Resume::kDetach;
            return reply.resume;
          }
          break;
        }
      }
      if (!active()) return Resume::kDetach;
    }
    pollfd fds[2] = {{client_, POLLIN, 0}, {listener_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      EndSession();
      return Resume::kDetach;
    }
    if (fds[1].revents & POLLIN) RefusePending();
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[4096];
      const ssize_t got = recv(client_, buffer, sizeof buffer, 0);
      if (got <= 0) {  // the client went away
        EndSession();
        return Resume::kDetach;
      }
      reader_.Feed(buffer, size_t(got));
    }
  }
}

void Stub::RefusePending() {
  const int other = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (other >= 0) close(other);
}

void Stub::EndSession() {
  ended_ = true;
  running_ = false;
  if (client_ >= 0) close(client_);
  client_ = -1;
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
}

}  // namespace gdbstub
