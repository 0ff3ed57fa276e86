// The main job: the whole boot story on the simulated board, told step by step (--help lists the
// options: board variants, the back-end, the trace and the files it writes).
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "sim/board.h"
#if defined(BOARD_HAVE_IMAGE_BACKEND)
#include "sim/backends/image/image_backend.h"
#endif
#include "tools/boot_story/board_setup.h"
#include "tools/boot_story/boot_steps.h"
#include "tools/boot_story/chapter_table.h"
#include "tools/boot_story/chapters/chapters.h"
#include "tools/boot_story/module_loading.h"
#include "tools/boot_story/options.h"
#include "tools/boot_story/requested_files.h"
#include "tools/report/story_report.h"

int main(int argc, char **argv) {
  const story::ParsedOptions parsed = story::ParseOptions(argc, argv);
  if (parsed.exit_status) return *parsed.exit_status;
  const story::Options &options = parsed.options;
  story::Report report;

  std::unique_ptr<sim::Backend> backend = story::MakeBackend(options);
  sim::ImageBackend *image = nullptr;
#if defined(BOARD_HAVE_IMAGE_BACKEND)
  // Only the emulator sees every access the SMM copy makes, and knows the routines of the images.
  if (options.backend == "image") image = static_cast<sim::ImageBackend *>(backend.get());
  // The stub speaks on stderr only: the story's output is the same with and without it.
  if (image != nullptr && options.gdb_port != 0) {
    sim::image::DebugOptions debug;
    debug.port = options.gdb_port;
    debug.module = options.gdb_module == "PlatformMemDataPei" ? sim::ModuleKind::kPlatformMemDataPei
                                                              : sim::ModuleKind::kPlatformHookDxe;
    debug.each_call = options.gdb_each_call;
    if (std::string error; !image->Debug(debug, error)) {
      std::fprintf(stderr, "boot_story: %s\n", error.c_str());
      return 2;
    }
  }
#endif
  report.Print("Boot story on the " + std::string(backend->Name()) + " back-end");
  report.Top("board", story::BoardJson(options, backend->Name()));
  story::NoteModuleSource(report, options);
  backend = story::TracedBackend(std::move(backend), report, options, image);
  story::StoryResult result;
  {
    sim::Board board(std::move(backend), story::StoryBoardDescription(options));
    result = story::TellBoot(board, report, options);
    story::ChapterContext context{board, report, options, image, result.smm_copy_started};
    story::TellChaptersAfterResume(context);
  }
#if defined(BOARD_HAVE_IMAGE_BACKEND)
  // Measured on a board of its own, after the story's board is gone: one board at a time.
  if (image != nullptr) story::TellImageCosts(report, options);
#endif
  if (!story::WriteRequestedFiles(options, result.script, report)) return 1;
  if (const std::string problem = story::ChapterOrderProblem(report); !problem.empty()) {
    std::fprintf(stderr, "boot_story: %s\n", problem.c_str());
    return 1;
  }
  return result.registers_back ? 0 : 1;
}
