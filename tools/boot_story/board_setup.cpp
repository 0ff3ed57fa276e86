#include "tools/boot_story/board_setup.h"

#include <functional>
#include <string>
#include <utility>

#include "sim/backends/native/native_backend.h"
#if defined(BOARD_HAVE_IMAGE_BACKEND)
#include "sim/backends/image/image_backend.h"
#endif
#include "tools/boot_story/trace.h"

namespace story {

std::unique_ptr<sim::Backend> MakeBackend(const Options &options) {
  if (options.backend == "native") return sim::MakeNativeBackend();
#if defined(BOARD_HAVE_IMAGE_BACKEND)
  if (options.backend == "image") return sim::MakeImageBackend(ImageCompilerOf(options));
#endif
  return nullptr;
}

std::unique_ptr<sim::Backend> TracedBackend(std::unique_ptr<sim::Backend> backend, Report &report,
                                            const Options &options, sim::ImageBackend *image) {
  if (!options.trace) return backend;
  std::function<std::string(uint64_t)> routine_at = HostRoutineAt;
#if defined(BOARD_HAVE_IMAGE_BACKEND)
  if (image != nullptr) routine_at = [image](uint64_t pc) { return image->RoutineAt(pc); };
#else
  (void)image;
#endif
  report.Note(std::string("trace: each call into module code, then its accesses and service calls in the "
                          "order made, each with ") +
              (options.backend == "image"
                   ? "the routine that made it (from the linker map)"
                   : "the routine called (the host build's exported names; inner routines not known)"));
  return std::make_unique<TracingBackend>(std::move(backend), report, routine_at);
}

std::vector<sim::PciFunction> BoardFunctions(const sim::DefaultDevices &devices, const Options &options) {
  std::vector<sim::PciFunction> functions = sim::BoardPciFunctions(devices);
  if (!options.devices_absent) return functions;
  std::vector<sim::PciFunction> present;
  for (const sim::PciFunction &function : functions) {
    const bool bridge = function.at.bus == 0 && function.at.device == 1 && function.at.function == 0;
    const bool behind_bridge = function.at.bus == devices.secondary_bus;
    if (!bridge && !behind_bridge) present.push_back(function);
  }
  return present;
}

sim::BoardDescription StoryBoardDescription(const Options &options) {
  sim::BoardDescription description = options.board;
  description.devices = BoardFunctions(sim::DefaultDevices{}, options);
  return description;
}

}  // namespace story
