// The board the story boots, from its options: the back-end that runs the modules (traced with
// --trace) and the board's description.
#pragma once

#include <memory>
#include <vector>

#include "sim/board.h"
#include "sim/board_description.h"
#include "sim/components/default_devices.h"
#include "tools/boot_story/options.h"
#include "tools/report/story_report.h"

namespace sim {
class ImageBackend;
}

namespace story {

// The back-end the options name: "native", or "image" (on the images of --compiler) where it is
// built; nullptr for another.
std::unique_ptr<sim::Backend> MakeBackend(const Options &options);

// With --trace: says in the report what the trace shows and wraps `backend` in a TracingBackend;
// `image` is the emulator when the images run on it. Else `backend` as it is.
std::unique_ptr<sim::Backend> TracedBackend(std::unique_ptr<sim::Backend> backend, Report &report,
                                            const Options &options, sim::ImageBackend *image);

// The board's PCI functions for the options: --devices-absent leaves out the bridge at 0:1:0 and
// the network device behind it.
std::vector<sim::PciFunction> BoardFunctions(const sim::DefaultDevices &devices, const Options &options);

// The options' board with its devices.
sim::BoardDescription StoryBoardDescription(const Options &options);

}  // namespace story
