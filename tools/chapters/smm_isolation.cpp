// The SMM isolation chapter in the boot story: measured on the built image only, once the SMM copy
// has started (see tools/isolation/smm_isolation_report.h).
#include "tools/story_chapters.h"
#if defined(BOARD_HAVE_IMAGE_BACKEND)
#include "tools/isolation/smm_isolation_report.h"
#endif

namespace story {

void TellSmmIsolationChapter(const ChapterContext &context) {
#if defined(BOARD_HAVE_IMAGE_BACKEND)
  if (context.image != nullptr && context.smm_copy_started)
    TellSmmIsolation(context.board, *context.image, context.report);
#else
  (void)context;
#endif
}

}  // namespace story
