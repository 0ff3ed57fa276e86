// The image costs chapter: the built images' sizes and what each routine costs under emulation
// (see tools/measure/image_measure.h).
#if defined(BOARD_HAVE_IMAGE_BACKEND)
#include <string>

#include "tools/boot_story/chapters/chapters.h"
#include "tools/measure/image_measure.h"
#include "tools/report/story_source.h"

namespace story {

void TellImageCosts(Report &report, const Options &options) {
  // Sizes and costs change with every footprint change: the golden file leaves them out.
  report.Section("image_costs", "What the images cost (measured under emulation)");
  const measure::ImageCosts costs = measure::MeasureImageCosts(ImageCompilerOf(options));
  for (const auto &image : costs.images) {
    report.Item("image", image.file + ": " + std::to_string(image.file_size) + " bytes",
                Obj({{"file", Str(image.file)}, {"bytes", Num(image.file_size)}}).Volatile());
  }
  for (const auto &routine : costs.routines) {
    Json entry = Obj({{"module", Str(routine.module)},
                      {"routine", Str(routine.routine)},
                      {"instructions", Num(routine.instructions)},
                      {"stack_bytes", Num(routine.stack_bytes)}});
    AddSource(entry, routine.source);
    report.Item("routine",
                routine.module + " " + routine.routine + ": " + std::to_string(routine.instructions) +
                    " instructions, " + std::to_string(routine.stack_bytes) + " bytes of stack" +
                    (routine.source.Known() ? " (" + routine.source.Text() + ")" : ""),
                entry.Volatile());
  }
}

}  // namespace story
#endif
