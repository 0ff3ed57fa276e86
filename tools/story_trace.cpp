#include "tools/story_trace.h"

#include <dlfcn.h>

#include "sim/core/guid_text.h"

namespace story {

namespace {

const char *ModuleName(sim::ModuleKind kind) {
  return kind == sim::ModuleKind::kPlatformHookDxe ? "PlatformHookDxe" : "PlatformMemDataPei";
}

const char *CopyName(const sim::LoadedModule &copy) {
  if (copy.kind == sim::ModuleKind::kPlatformMemDataPei) return "PEI";
  return copy.mode == sim::CpuMode::kSmm ? "SMM" : "DXE";
}

// The copy whose image holds `address`; a host build's copy is the library that holds it.
const sim::LoadedModule *CopyHolding(sim::Board &board, uint64_t address) {
  Dl_info info{};
  const bool host = dladdr(reinterpret_cast<void *>(address), &info) != 0;
  for (const sim::LoadedModule &copy : board.Modules()) {
    if (copy.image_size != 0 && address >= copy.image_base && address - copy.image_base < copy.image_size)
      return &copy;
    if (copy.image_size == 0 && host && copy.image_base == reinterpret_cast<uint64_t>(info.dli_fbase))
      return &copy;
  }
  return nullptr;
}

}  // namespace

TracingBackend::TracingBackend(std::unique_ptr<sim::Backend> inner, Report &report,
                               std::function<std::string(uint64_t)> routine_at)
    : inner_(std::move(inner)), report_(report), routine_at_(std::move(routine_at)) {}

std::string TracingBackend::RoutineOf(sim::Board &board, uint64_t function) const {
  if (routine_at_) return routine_at_(function);
  (void)board;
  return Hex(function);
}

uint64_t TracingBackend::Call(sim::Board &board, uint64_t function, const std::vector<uint64_t> &args) {
  if (depth_ > 0) return inner_->Call(board, function, args);  // listed with the outer call
  const size_t first_access = board.log().Entries().size();
  const size_t first_call = board.ServiceCalls().size();
  ++depth_;
  uint64_t result = inner_->Call(board, function, args);
  --depth_;

  const sim::LoadedModule *copy = CopyHolding(board, function);
  // An IA-32 routine answers in EAX alone.
  if (copy != nullptr && copy->pointer_size == 4) result &= 0xFFFFFFFF;
  const std::string module = copy ? ModuleName(copy->kind) : "?";
  const std::string copy_name = copy ? CopyName(*copy) : (board.mode() == sim::CpuMode::kSmm ? "SMM" : "DXE");
  const std::string routine = RoutineOf(board, function);
  const std::string who = module + "/" + copy_name + " " + routine;
  auto event = [&](const char *kind) {
    return Obj(
        {{"kind", Str(kind)}, {"module", Str(module)}, {"copy", Str(copy_name)}, {"routine", Str(routine)}});
  };

  std::string arguments;
  for (uint64_t arg : args) arguments += (arguments.empty() ? "" : ", ") + Hex(arg);
  Json call = event("call");
  Json argument_list = Json::Array();
  for (uint64_t arg : args) argument_list.Add(Num(arg));
  call.Set("arguments", argument_list);
  call.Set("result", Num(result));
  report_.Item("trace", who + "(" + arguments + ") -> " + Hex(result), call);
  const auto &log = board.log().Entries();
  for (size_t i = first_access; i < log.size(); ++i) {
    Json access = event("access");
    access.Set("access", Str(AccessKindName(log[i].kind)));
    access.Set("address", Num(log[i].address));
    access.Set("width", Num(log[i].width));
    access.Set("value", Num(log[i].value));
    report_.Item("trace", who + ": " + sim::Describe(log[i]), access);
  }
  const auto &calls = board.ServiceCalls();
  for (size_t i = first_call; i < calls.size(); ++i) {
    Json service = event("service");
    service.Set("service", Str(calls[i].name));
    service.Set("mode", Str(calls[i].mode == sim::CpuMode::kSmm ? "SMM" : "normal"));
    if (calls[i].subject) service.Set("subject", Str(sim::GuidText(*calls[i].subject)));
    service.Set("result", Num(calls[i].result));
    report_.Item("trace",
                 who + ": service " + calls[i].name +
                     (calls[i].subject ? " " + sim::GuidText(*calls[i].subject) : "") + " -> " +
                     Hex(calls[i].result),
                 service);
  }
  return result;
}

std::string HostRoutineAt(uint64_t address) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(address), &info) != 0 && info.dli_sname != nullptr)
    return info.dli_sname;
  return Hex(address) + " (host code; only exported routines have names)";
}

}  // namespace story
