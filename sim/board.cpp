#include "sim/board.h"

#include <cstdio>
#include <cstdlib>

#include "firmware/status.h"

namespace sim {

namespace {
Board *g_active = nullptr;
}  // namespace

uint64_t InvokeOnActiveBoard(const ServiceEntry &entry, ArgReader &reader) {
  return Board::Active().Invoke(entry, reader);
}

Board &Board::Active() {
  if (g_active == nullptr) {
    std::fprintf(stderr, "board: a service was called with no active board\n");
    std::abort();
  }
  return *g_active;
}

Board::Board(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {
  if (g_active != nullptr) {
    std::fprintf(stderr, "board: a second board was created while one is active\n");
    std::abort();
  }
  g_active = this;
  BuildBootServices();
  BuildPcdProtocol();
  smm_.Install(*this);
  vault_.Install(*this);
}

Board::~Board() {
  backend_.reset();  // unloads module copies before the memory they live in goes
  g_active = nullptr;
}

const ServiceEntry *Board::ServiceAt(int index) const {
  if (index < 0 || size_t(index) >= services_.size()) return nullptr;
  return services_[size_t(index)];
}

uint64_t Board::Invoke(const ServiceEntry &entry, ArgReader &reader) {
  ++total_calls_;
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
  if (!injected) result = entry.handler(*this, reader);
  service_calls_.push_back({entry.name, result, mode_, subject_});
  return result;
}

size_t Board::CountCalls(const std::string &name) const {
  size_t count = 0;
  for (const auto &call : service_calls_) count += call.name == name;
  return count;
}

void Board::FailService(const std::string &name, uint64_t status, int count) {
  for (int i = 0; i < count; ++i) failures_[name].push_back(status);
}

void Board::FailNthCall(uint64_t k, uint64_t status) { nth_failures_[total_calls_ + k] = status; }

const LoadedModule &Board::Load(ModuleKind kind, CpuMode mode) {
  LoadedModule module = backend_->Load(*this, kind, mode);
  module.image_handle = NewHandle();
  module.id = int(modules_.size());
  modules_.push_back(module);
  return modules_.back();
}

uint64_t Board::RunDxeEntry(const LoadedModule &module) {
  return CallModule(module.entry, {module.image_handle, system_table_}, module.mode);
}

uint64_t Board::CallModule(uint64_t function, const std::vector<uint64_t> &args, CpuMode mode) {
  const CpuMode saved = mode_;
  mode_ = mode;
  ++call_depth_;
  const uint64_t result = backend_->Call(*this, function, args);
  --call_depth_;
  mode_ = saved;
  if (call_depth_ == 0) DispatchPending();
  return result;
}

void Board::QueueCall(uint64_t function, std::vector<uint64_t> args, CpuMode mode) {
  pending_.push_back({function, std::move(args), mode});
}

void Board::DispatchPending() {
  if (call_depth_ != 0) return;
  while (!pending_.empty()) {
    PendingCall call = std::move(pending_.front());
    pending_.pop_front();
    CallModule(call.function, call.args, call.mode);
  }
}

uint64_t Board::AllocateBoardData(uint64_t size) {
  size = (size + 15) & ~uint64_t(15);
  if (board_data_next_ + size > board_data_end_) {
    const uint64_t pages = (size + kPageSize - 1) / kPageSize + 3;
    board_data_next_ = memory_.AllocatePages(pages, EfiBootServicesData);
    if (board_data_next_ == 0) {
      std::fprintf(stderr, "board: out of memory for its own tables\n");
      std::abort();
    }
    board_data_end_ = board_data_next_ + pages * kPageSize;
    std::memset(memory_.Bytes(board_data_next_, pages * kPageSize), 0, pages * kPageSize);
  }
  const uint64_t address = board_data_next_;
  board_data_next_ += size;
  memory_.NoteGrant(address, size, EfiBootServicesData);
  return address;
}

uint64_t Board::NewHandle() { return AllocateBoardData(16); }

uint64_t Board::InstallProtocol(uint64_t handle, const EFI_GUID &guid, uint64_t interface) {
  if (handle == 0) handle = NewHandle();
  protocols_.push_back({handle, guid, interface});
  for (const auto &[watched, event] : protocol_notifies_) {
    if (GuidEquals(watched, guid)) SignalEvent(event);
  }
  DispatchPending();
  return handle;
}

std::optional<uint64_t> Board::LocateProtocol(const EFI_GUID &guid, size_t instance) const {
  size_t seen = 0;
  for (const auto &installed : protocols_) {
    if (GuidEquals(installed.guid, guid) && seen++ == instance) return installed.interface;
  }
  return std::nullopt;
}

void Board::RemoveProtocol(const EFI_GUID &guid) {
  std::erase_if(protocols_,
                [&guid](const ProtocolInstance &instance) { return GuidEquals(instance.guid, guid); });
}

size_t Board::CountProtocols(const EFI_GUID &guid) const {
  size_t count = 0;
  for (const auto &instance : protocols_) count += GuidEquals(instance.guid, guid);
  return count;
}

uint64_t Board::CreateEvent(const Event &event) {
  const uint64_t handle = AllocateBoardData(16);
  events_[handle] = event;
  return handle;
}

void Board::RegisterProtocolNotify(const EFI_GUID &guid, uint64_t event) {
  protocol_notifies_.push_back({guid, event});
}

void Board::SignalEvent(uint64_t event) {
  auto it = events_.find(event);
  if (it == events_.end() || it->second.notify == 0) return;
  QueueCall(it->second.notify, {event, it->second.context}, it->second.mode);
}

void Board::SignalGroup(const EFI_GUID &group) {
  for (const auto &[handle, event] : events_) {
    if (event.group && GuidEquals(*event.group, group)) SignalEvent(handle);
  }
  DispatchPending();
}

uint64_t Board::GetPcd(uint64_t token) const {
  auto it = pcd_.find(token);
  return it == pcd_.end() ? 0 : it->second;
}

}  // namespace sim
