// GDB's remote protocol as the stub speaks it, against a fake target: each packet's reply, the
// framing and acknowledgements on a real socket, a second client refused, a client that goes
// away ending the session. The protocol has no back-end, so it runs once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "gdbstub/packet.h"
#include "gdbstub/registers.h"
#include "gdbstub/session.h"
#include "gdbstub/stub.h"

namespace {

using gdbstub::Arch;
using gdbstub::PointKind;
using gdbstub::Resume;

// Sixteen bytes of memory at 0x1000, registers that read back what was written.
class FakeTarget : public gdbstub::Target {
 public:
  explicit FakeTarget(Arch arch) : arch_(arch) {
    for (int i = 0; i < 24; ++i) registers_[i] = 0x1111111111111111ull * uint64_t(i % 16);
    for (int i = 0; i < 16; ++i) memory_[0x1000 + uint64_t(i)] = uint8_t(i);
  }
  Arch arch() const override { return arch_; }
  bool ReadRegister(int number, uint64_t &value) override {
    auto found = registers_.find(number);
    if (found == registers_.end()) return false;
    value = found->second;
    return true;
  }
  bool WriteRegister(int number, uint64_t value) override {
    if (registers_.count(number) == 0) return false;
    registers_[number] = value;
    return true;
  }
  bool ReadMemory(uint64_t address, uint64_t length, std::vector<uint8_t> &bytes) override {
    bytes.clear();
    for (uint64_t i = 0; i < length; ++i) {
      auto found = memory_.find(address + i);
      if (found == memory_.end()) return false;
      bytes.push_back(found->second);
    }
    return true;
  }
  bool WriteMemory(uint64_t address, const std::vector<uint8_t> &bytes) override {
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (memory_.count(address + i) == 0) return false;
    }
    for (size_t i = 0; i < bytes.size(); ++i) memory_[address + i] = bytes[i];
    return true;
  }
  bool InsertPoint(PointKind kind, uint64_t address, uint64_t length) override {
    points_[{int(kind), address}] = length;
    return true;
  }
  bool RemovePoint(PointKind kind, uint64_t address, uint64_t) override {
    return points_.erase({int(kind), address}) != 0;
  }

  Arch arch_;
  std::map<int, uint64_t> registers_;
  std::map<uint64_t, uint8_t> memory_;
  std::map<std::pair<int, uint64_t>, uint64_t> points_;
};

struct PacketCase {
  const char *packet;
  const char *reply;  // a prefix of the reply when `whole` is false
  bool whole;
  Resume resume;
};

// One session per table, packets in order: later rows see what earlier ones wrote.
constexpr PacketCase kX64Cases[] = {
    {"?", "T05thread:01;", true, Resume::kNone},
    {"qSupported:multiprocess+;swbreak+;xmlRegisters=i386", "PacketSize=", false, Resume::kNone},
    {"qXfer:features:read:target.xml:0,40", "m<?xml", false, Resume::kNone},
    {"qXfer:features:read:target.xml:ffff,40", "l", true, Resume::kNone},
    {"qXfer:features:read:target.xml:zz", "E01", true, Resume::kNone},
    {"qAttached", "1", true, Resume::kNone},
    {"p10", "0000000000000000", true, Resume::kNone},  // rip, register 16
    {"P10=efbeadde00000000", "OK", true, Resume::kNone},
    {"p10", "efbeadde00000000", true, Resume::kNone},
    {"p11", "11111111", true, Resume::kNone},  // eflags: 32 bits
    {"p18", "E01", true, Resume::kNone},       // st0: the target holds none
    {"p99", "E01", true, Resume::kNone},
    {"P10=1234", "E01", true, Resume::kNone},  // the wrong width
    {"Pzz=00", "E01", true, Resume::kNone},
    {"m1000,4", "00010203", true, Resume::kNone},
    {"m100e,4", "E01", true, Resume::kNone},  // past the memory there is
    {"m1000", "E01", true, Resume::kNone},
    {"m1000,zz", "E01", true, Resume::kNone},
    {"M1002,2:aabb", "OK", true, Resume::kNone},
    {"m1000,4", "0001aabb", true, Resume::kNone},
    {"M1002,2:aa", "E01", true, Resume::kNone},  // fewer bytes than announced
    {"M1002,2:zzzz", "E01", true, Resume::kNone},
    {"X1000,0:", "OK", true, Resume::kNone},  // GDB's probe for binary writes
    {"X1001,1:\x7d", "OK", true, Resume::kNone},
    {"m1001,1", "7d", true, Resume::kNone},
    {"Z0,401000,1", "OK", true, Resume::kNone},
    {"z0,401000,1", "OK", true, Resume::kNone},
    {"z0,401000,1", "E01", true, Resume::kNone},  // no longer there
    {"Z2,1000,1", "OK", true, Resume::kNone},
    {"Z3,1000,4", "OK", true, Resume::kNone},
    {"Z4,1000,8", "OK", true, Resume::kNone},
    {"Z7,1000,1", "", true, Resume::kNone},  // a kind not supported
    {"Z2", "E01", true, Resume::kNone},
    {"Z2,1000", "E01", true, Resume::kNone},
    {"Z", "E01", true, Resume::kNone},
    {"vCont?", "vCont;c;C;s;S", true, Resume::kNone},
    {"vCont;s:1;c", "", true, Resume::kStep},
    {"vCont;c", "", true, Resume::kContinue},
    {"vCont;", "E01", true, Resume::kNone},
    {"s", "", true, Resume::kStep},
    {"c", "", true, Resume::kContinue},
    {"c401000", "", true, Resume::kContinue},
    {"p10", "0010400000000000", true, Resume::kNone},  // continued from the address given
    {"cxyz", "E01", true, Resume::kNone},
    {"qNotAThing", "", true, Resume::kNone},
    {"!", "", true, Resume::kNone},
    {"D", "OK", true, Resume::kDetach},
    {"k", "", true, Resume::kDetach},
};

TEST(GdbSessionTest, EachPacketGetsItsReplyOnX86_64) {
  FakeTarget target(Arch::kX86_64);
  gdbstub::Session session(target);
  for (const PacketCase &row : kX64Cases) {
    SCOPED_TRACE(row.packet);
    const gdbstub::Reply reply = session.Handle(row.packet);
    if (row.whole)
      EXPECT_EQ(reply.text, row.reply);
    else
      EXPECT_EQ(reply.text.rfind(row.reply, 0), 0u) << reply.text;
    EXPECT_EQ(reply.resume, row.resume);
    if (row.resume == Resume::kContinue || row.resume == Resume::kStep)
      EXPECT_FALSE(reply.send) << "a resume is answered by the next stop reply";
  }
  EXPECT_EQ(target.points_.size(), 3u) << "the three watchpoints stay set";
}

// The whole register file: GDB's order and widths, G writing back what g read (and a change).
TEST(GdbSessionTest, RegisterFileFollowsTheDescriptionForBothArchitectures) {
  for (Arch arch : {Arch::kX86_64, Arch::kI386}) {
    SCOPED_TRACE(arch == Arch::kX86_64 ? "x86-64" : "i386");
    FakeTarget target(arch);
    gdbstub::Session session(target);
    const std::string all = session.Handle("g").text;
    size_t bytes = 0;
    for (const auto &reg : gdbstub::Registers(arch)) bytes += size_t(reg.bits / 8);
    EXPECT_EQ(all.size(), 2 * bytes);
    const int pc = arch == Arch::kX86_64 ? 16 : 8;
    const size_t width = arch == Arch::kX86_64 ? 8 : 4;
    // The pc's place in the file: every register before it is as wide as the pc.
    char number[4];
    std::snprintf(number, sizeof number, "%x", pc);
    EXPECT_EQ(all.substr(2 * width * size_t(pc), 2 * width), session.Handle(std::string("p") + number).text);
    std::string changed = all;
    changed.replace(2 * width * size_t(pc), 2, "42");
    EXPECT_EQ(session.Handle("G" + changed).text, "OK");
    EXPECT_EQ(target.registers_[pc] & 0xFF, 0x42u);
    EXPECT_EQ(session.Handle("G" + changed.substr(2)).text, "E01") << "a short file";
    const std::string description = gdbstub::TargetDescription(arch);
    EXPECT_NE(description.find("org.gnu.gdb.i386.core"), std::string::npos);
    EXPECT_NE(description.find(arch == Arch::kX86_64 ? "i386:x86-64" : "<architecture>i386<"),
              std::string::npos);
    EXPECT_NE(description.find(arch == Arch::kX86_64 ? "name=\"rip\"" : "name=\"eip\""), std::string::npos);
  }
}

TEST(GdbSessionTest, StopRepliesNameWhatStoppedTheTarget) {
  using gdbstub::StopEvent;
  EXPECT_EQ(gdbstub::StopReply({StopEvent::kTrap, 0, 0}), "T05thread:01;");
  EXPECT_EQ(gdbstub::StopReply({StopEvent::kWatchWrite, 0x177e200e, 0}), "T05watch:177e200e;thread:01;");
  EXPECT_EQ(gdbstub::StopReply({StopEvent::kWatchRead, 0x10, 0}), "T05rwatch:10;thread:01;");
  EXPECT_EQ(gdbstub::StopReply({StopEvent::kWatchAccess, 0x10, 0}), "T05awatch:10;thread:01;");
  EXPECT_EQ(gdbstub::StopReply({StopEvent::kExited, 0, 0}), "W00");
}

TEST(GdbPacketTest, FramingEscapesAndChecksums) {
  EXPECT_EQ(gdbstub::Frame("OK"), "$OK#9a");
  EXPECT_EQ(gdbstub::Frame("g"), "$g#67");
  gdbstub::PacketReader reader;
  const std::string wire =
      "+" + gdbstub::Frame("m1000,4") + "-$m1000,4#00\x03$X1,1:}]#xx" + gdbstub::Frame("g");
  reader.Feed(wire.data(), wire.size());
  using gdbstub::Incoming;
  const std::vector<std::pair<Incoming::Kind, std::string>> expected = {
      {Incoming::kAck, ""},       {Incoming::kPacket, "m1000,4"}, {Incoming::kNack, ""},
      {Incoming::kBadPacket, ""}, {Incoming::kInterrupt, ""},     {Incoming::kBadPacket, ""},
      {Incoming::kPacket, "g"}};
  for (const auto &[kind, payload] : expected) {
    auto item = reader.Next();
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->kind, kind);
    EXPECT_EQ(item->payload, payload);
  }
  EXPECT_FALSE(reader.Next().has_value());
  // An escaped byte: '}' then the byte xor 0x20, checksummed as sent.
  for (const char *payload : {"X1,1:}", "a#b$c*d"}) {
    const std::string escaped = gdbstub::Frame(payload);
    EXPECT_EQ(escaped.find_first_of("#$*", 1), escaped.size() - 3) << escaped;
    reader.Feed(escaped.data(), escaped.size());
    auto item = reader.Next();
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->kind, Incoming::kPacket);
    EXPECT_EQ(item->payload, payload);
  }
}

// A client on the loopback: sends raw bytes, reads what comes back until `until` is in it.
class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    timeval limit{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~Client() { Close(); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool connected() const { return connected_; }
  void Send(const std::string &bytes) { send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  std::string ReadUntil(const std::string &until) {
    std::string got;
    char buffer[512];
    while (got.find(until) == std::string::npos) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;  // closed, or the time limit
      got.append(buffer, size_t(n));
    }
    return got;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST(GdbStubTest, ServesOnTheLoopbackAndResumesAsTheClientSays) {
  FakeTarget target(Arch::kX86_64);
  gdbstub::Stub stub(target);
  std::string error;
  ASSERT_TRUE(stub.Listen(0, error)) << error;
  std::string first, second, bad, stop, refused = "not tried";
  std::thread client([&] {
    Client gdb(stub.port());
    ASSERT_TRUE(gdb.connected());
    gdb.Send(gdbstub::Frame("m1000,2"));
    first = gdb.ReadUntil("#");
    gdb.Send("$m1000,2#00");  // a bad checksum: refused with '-', the stub goes on
    bad = gdb.ReadUntil("-");
    {
      Client other(stub.port());  // refused while the first is there
      gdb.Send("+" + gdbstub::Frame("qAttached"));
      second = gdb.ReadUntil("#");
      refused = other.ReadUntil("never");  // closed by the stub: nothing read
    }
    gdb.Send("+" + gdbstub::Frame("c"));
    stop = gdb.ReadUntil("#");  // the next stop's reply
    gdb.Send("+" + gdbstub::Frame("D"));
    gdb.ReadUntil("#");
  });
  EXPECT_EQ(stub.Stop({gdbstub::StopEvent::kTrap, 0, 0}), Resume::kContinue);
  EXPECT_EQ(stub.Stop({gdbstub::StopEvent::kWatchWrite, 0x1000, 0}), Resume::kDetach);
  client.join();
  EXPECT_EQ(first, "+" + gdbstub::Frame("0001"));
  EXPECT_EQ(bad, "-");
  EXPECT_EQ(second, "+" + gdbstub::Frame("1"));
  EXPECT_EQ(refused, "");
  EXPECT_EQ(stop, "+" + gdbstub::Frame("T05watch:1000;thread:01;"));
  EXPECT_FALSE(stub.active()) << "detached: no more stops";
  EXPECT_EQ(stub.Stop({gdbstub::StopEvent::kTrap, 0, 0}), Resume::kDetach);
}

TEST(GdbStubTest, AClientThatGoesAwayEndsTheSession) {
  FakeTarget target(Arch::kI386);
  gdbstub::Stub stub(target);
  std::string error;
  ASSERT_TRUE(stub.Listen(0, error)) << error;
  std::thread client([&] {
    Client gdb(stub.port());
    gdb.Send(gdbstub::Frame("?"));
    gdb.ReadUntil("#");
    gdb.Close();
  });
  EXPECT_EQ(stub.Stop({gdbstub::StopEvent::kTrap, 0, 0}), Resume::kDetach);
  client.join();
  EXPECT_FALSE(stub.active());
}

TEST(GdbStubTest, ListensOnTheLoopbackOnly) {
  FakeTarget target(Arch::kI386);
  gdbstub::Stub stub(target);
  std::string error;
  ASSERT_TRUE(stub.Listen(0, error)) << error;
  gdbstub::Stub taken(target);
  EXPECT_FALSE(taken.Listen(stub.port(), error)) << "the port is in use";
  EXPECT_NE(error.find("127.0.0.1"), std::string::npos) << error;
}

}  // namespace
