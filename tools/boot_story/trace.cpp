#include "tools/boot_story/trace.h"

#include <dlfcn.h>

#include <algorithm>
#include <vector>

#include "hostlib/guid_text.h"
#include "sim/core/symbol_name.h"
#include "tools/report/story_source.h"

namespace story {

using hostlib::LowerHex;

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

// Who made an event: the module, the copy and the routine, and where in the sources when the
// back-end knows it.
struct Maker {
  std::string module, copy, routine;
  symbolizer::SourcePlace place;
  std::string Text() const { return module + "/" + copy + " " + (place.Known() ? place.Text() : routine); }
};

}  // namespace

TracingBackend::TracingBackend(std::unique_ptr<sim::Backend> inner, Report &report,
                               std::function<std::string(uint64_t)> routine_at)
    : inner_(std::move(inner)), report_(report), routine_at_(std::move(routine_at)) {}

std::string TracingBackend::RoutineOf(sim::Board &board, uint64_t function) const {
  if (routine_at_) return sim::UndecoratedSymbol(routine_at_(function));
  (void)board;
  return LowerHex(function);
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
  const std::string mode_copy = board.mode() == sim::CpuMode::kSmm ? "SMM" : "DXE";
  const Maker called{copy ? ModuleName(copy->kind) : "?", copy ? CopyName(*copy) : mode_copy,
                     RoutineOf(board, function), inner_->SourceAt(function)};
  // The code that made an event, where the back-end knows it; the routine called otherwise.
  auto maker = [&](uint64_t code) {
    if (code == 0) return called;
    const sim::LoadedModule *holder = CopyHolding(board, code);
    return Maker{holder ? ModuleName(holder->kind) : called.module, holder ? CopyName(*holder) : called.copy,
                 RoutineOf(board, code), inner_->SourceAt(code)};
  };
  auto event = [&](const char *kind, const Maker &who) {
    Json entry = Obj({{"kind", Str(kind)},
                      {"module", Str(who.module)},
                      {"copy", Str(who.copy)},
                      {"routine", Str(who.routine)},
                      {"in_call_of", Str(called.routine)}});
    AddSource(entry, who.place);
    return entry;
  };

  std::string arguments;
  for (uint64_t arg : args) arguments += (arguments.empty() ? "" : ", ") + LowerHex(arg);
  Json call = event("call", called);
  Json argument_list = Json::Array();
  for (uint64_t arg : args) argument_list.Add(Num(arg));
  call.Set("arguments", argument_list);
  call.Set("result", Num(result));
  // A call begins its routine, which no caller's code is inlined into: its name and where it begins.
  report_.Item("trace",
               called.module + "/" + called.copy + " " + called.routine + "(" + arguments + ") -> " +
                   LowerHex(result) + (called.place.Known() ? " at " + called.place.Source() : ""),
               call);

  const auto &log = board.log().Entries();
  auto tell_access = [&](const sim::Access &access) {
    const Maker who = maker(access.pc);
    Json entry = event("access", who);
    entry.Set("access", Str(AccessKindName(access.kind)));
    entry.Set("address", Num(access.address));
    entry.Set("width", Num(access.width));
    entry.Set("value", Num(access.value));
    report_.Item("trace", who.Text() + ": " + sim::Describe(access), entry);
  };
  auto tell_service = [&](const sim::ServiceCall &service) {
    // The return address follows the call instruction: the byte before it is the caller's own.
    const Maker who = maker(service.caller ? service.caller - 1 : 0);
    Json entry = event("service", who);
    entry.Set("service", Str(service.name));
    entry.Set("mode", Str(service.mode == sim::CpuMode::kSmm ? "SMM" : "normal"));
    if (service.subject) entry.Set("subject", Str(hostlib::GuidText(*service.subject)));
    entry.Set("result", Num(service.result));
    report_.Item("trace",
                 who.Text() + ": service " + service.name +
                     (service.subject ? " " + hostlib::GuidText(*service.subject) : "") + " -> " +
                     LowerHex(service.result),
                 entry);
  };
  // A service call is logged when it returns, so one made inside another's service (a
  // notification) is logged first: they are put in the order they were made, by their place
  // among the accesses.
  const auto &calls = board.ServiceCalls();
  std::vector<size_t> made;
  for (size_t i = first_call; i < calls.size(); ++i) made.push_back(i);
  std::stable_sort(made.begin(), made.end(),
                   [&](size_t a, size_t b) { return calls[a].access_position < calls[b].access_position; });
  auto next_call = made.begin();
  for (size_t i = first_access; i < log.size(); ++i) {
    for (; next_call != made.end() && calls[*next_call].access_position <= i; ++next_call)
      tell_service(calls[*next_call]);
    tell_access(log[i]);
  }
  for (; next_call != made.end(); ++next_call) tell_service(calls[*next_call]);
  return result;
}

std::string HostRoutineAt(uint64_t address) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(address), &info) != 0 && info.dli_sname != nullptr)
    return info.dli_sname;
  return LowerHex(address) + " (host code; only exported routines have names)";
}

}  // namespace story
