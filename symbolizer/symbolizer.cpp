#include "symbolizer/symbolizer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "hostlib/hex_text.h"

extern char **environ;

namespace symbolizer {

namespace {

// An answer that does not come within this time means the tool is stuck: the run goes on without.
constexpr int kAnswerTimeoutMs = 30000;

// "hookdxe/register_walker.cpp:65:37" into its file and line; "??:0:0" is no place.
Frame ParseFrame(const std::string &routine, const std::string &place) {
  Frame frame;
  if (routine != "??") frame.routine = routine;
  const size_t column = place.rfind(':');
  const size_t line =
      column == std::string::npos || column == 0 ? std::string::npos : place.rfind(':', column - 1);
  if (line == std::string::npos) return frame;
  const std::string file = place.substr(0, line);
  const unsigned long number = std::strtoul(place.substr(line + 1, column - line - 1).c_str(), nullptr, 10);
  if (file != "??" && number != 0) {
    frame.file = file;
    frame.line = unsigned(number);
  }
  return frame;
}

// The tool's answer to one address: a routine line and a place line per frame, innermost first.
SourcePlace ParseAnswer(const std::string &answer) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = answer.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(answer.substr(start, end - start));
  SourcePlace place;
  for (size_t i = 0; i + 1 < lines.size(); i += 2) place.frames.push_back(ParseFrame(lines[i], lines[i + 1]));
  if (!place.frames.empty() && place.frames.front().routine.empty() && place.frames.front().file.empty())
    place.frames.clear();
  return place;
}

}  // namespace

Symbolizer::Symbolizer(std::string tool) : tool_(std::move(tool)) {}

Symbolizer::~Symbolizer() { Stop(); }

SourcePlace Symbolizer::At(const std::string &twin, uint64_t rva) {
  const auto key = std::make_pair(twin, rva);
  if (auto found = known_.find(key); found != known_.end()) return found->second;
  SourcePlace place;
  std::string answer;
  // The tool reads a path in double quotes; one that holds a quote or a line break cannot be asked.
  if (twin.find_first_of("\"\n") == std::string::npos &&
      Ask("\"" + twin + "\" " + hostlib::LowerHex(rva) + "\n", answer))
    place = ParseAnswer(answer);
  known_.emplace(key, place);
  return place;
}

bool Symbolizer::Start() {
  if (child_ > 0) return true;
  if (failed_) return false;
  failed_ = true;  // until it has started
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  // Its complaints (a twin not built) would only repeat what the empty answer says.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Nothing else of this process (a debugger's listening socket) is the tool's to keep open.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // Addresses are RVAs: relative to the image base, whatever the twin's preferred base; paths
  // relative to the directory each unit was compiled in, which is the repository.
  std::vector<std::string> words = {tool_,
                                    "--inlines",
                                    "--relative-address",
                                    "--relativenames",
                                    "--functions=short",
                                    "--output-style=LLVM"};
  std::vector<char *> argv;
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  const int spawned = posix_spawnp(&child, tool_.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  if (spawned != 0) {
    close(ends[0]);
    return false;
  }
  child_ = child;
  channel_ = ends[0];
  failed_ = false;
  return true;
}

bool Symbolizer::Ask(const std::string &question, std::string &answer) {
  if (!Start()) return false;
  for (size_t sent = 0; sent < question.size();) {
    const ssize_t n = send(channel_, question.data() + sent, question.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      failed_ = true;
      Stop();
      return false;
    }
    sent += size_t(n);
  }
  // An answer ends with an empty line.
  for (;;) {
    if (const size_t end = pending_.find("\n\n"); end != std::string::npos) {
      answer = pending_.substr(0, end + 1);
      pending_.erase(0, end + 2);
      return true;
    }
    pollfd ready{channel_, POLLIN, 0};
    char buffer[4096];
    const ssize_t n = poll(&ready, 1, kAnswerTimeoutMs) == 1 ? recv(channel_, buffer, sizeof buffer, 0) : -1;
    if (n <= 0) {
      failed_ = true;
      Stop();
      return false;
    }
    pending_.append(buffer, size_t(n));
  }
}

void Symbolizer::Stop() {
  if (child_ <= 0) return;
  // The tool ends when its input does.
  shutdown(channel_, SHUT_WR);
  close(channel_);
  channel_ = -1;
  // One that has stopped answering may not be reading either.
  if (failed_) kill(child_, SIGTERM);
  int status = 0;
  waitpid(child_, &status, 0);
  child_ = -1;
  pending_.clear();
}

}  // namespace symbolizer
