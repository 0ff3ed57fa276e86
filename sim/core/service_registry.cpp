#include "sim/core/service_registry.h"

namespace sim {

namespace {

// Hands the service its arguments and keeps each one as the service took it.
class RecordingArgReader final : public ArgReader {
 public:
  RecordingArgReader(ArgReader &inner, std::vector<uint64_t> &taken) : inner_(inner), taken_(taken) {}
  uint64_t Next(int bytes, bool pointer) override { return taken_.emplace_back(inner_.Next(bytes, pointer)); }

 private:
  ArgReader &inner_;
  std::vector<uint64_t> &taken_;
};

}  // namespace

uint64_t ServiceRegistry::Bind(const BoundService &service) {
  service.entry->name = service.name;
  service.entry->native_address = service.native_address;
  service.entry->parts = service.parts;
  entries_.push_back(service.entry);
  return backend_.ServiceAddress(*service.entry, int(entries_.size() - 1));
}

const ServiceEntry *ServiceRegistry::At(int index) const {
  if (index < 0 || size_t(index) >= entries_.size()) return nullptr;
  return entries_[size_t(index)];
}

uint64_t ServiceRegistry::Invoke(const ServiceEntry &entry, ArgReader &reader, CpuMode mode) {
  ++total_calls_;
  // Taken before the service runs: the accesses it makes on the caller's behalf come after it.
  const size_t access_position = log_.Entries().size();
  const uint64_t caller = log_.code_address();
  uint64_t result = 0;
  bool injected = false;
  if (auto nth = nth_failures_.find(total_calls_); nth != nth_failures_.end()) {
    result = nth->second;
    injected = true;
    nth_failures_.erase(nth);
  } else if (auto it = failures_.find(entry.name); it != failures_.end() && !it->second.empty()) {
    result = it->second.front();
    it->second.pop_front();
    injected = true;
  }
  subject_.reset();
  std::vector<uint64_t> args;
  if (!injected) {
    RecordingArgReader recording(reader, args);
    result = entry.handler(entry.parts, recording);
  }
  calls_.push_back({entry.name, result, mode, subject_, access_position, caller, std::move(args)});
  return result;
}

size_t ServiceRegistry::CountCalls(const std::string &name) const {
  size_t count = 0;
  for (const auto &call : calls_) count += call.name == name;
  return count;
}

void ServiceRegistry::FailService(const std::string &name, uint64_t status, int count) {
  for (int i = 0; i < count; ++i) failures_[name].push_back(status);
}

// Invoke counts before it looks up: after 5 calls, k = 1 stores 6, the next call's number.
void ServiceRegistry::FailNthCall(uint64_t k, uint64_t status) { nth_failures_[total_calls_ + k] = status; }

}  // namespace sim
