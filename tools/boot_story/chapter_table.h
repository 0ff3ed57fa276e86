// The boot story's chapters, in the order the report tells them, each under its key: the one list
// that the story and its page take the keys from. A chapter that looks at what the boot left may
// be told on its own, after the resume: a file of its own in chapters/ that defines its Tell
// function, and its row (with that function) in chapter_table.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/formats/register_table.h"
#include "tools/boot_story/options.h"
#include "tools/report/story_html.h"
#include "tools/report/story_report.h"

namespace sim {
class ImageBackend;
}

namespace story {

enum class ChapterKind : uint8_t {
  kStep,       // a step of the boot, on the page's timeline
  kLockPoint,  // a step that is one of the lock points, marked on the timeline
  kView,       // what the boot left, or what it cost; not on the timeline
};

// What a chapter told on its own is given: the story's board once the resume is done.
struct ChapterContext {
  sim::Board &board;
  Report &report;
  const Options &options;
  sim::ImageBackend *image = nullptr;  // the emulator, when the images run on it
  bool smm_copy_started = false;
};

struct StoryChapter {
  std::string key;
  ChapterKind kind;
  // Tells the chapter after the resume from S3, in the list's order; nullptr for the chapters
  // that the boot's steps tell as they happen.
  void (*tell)(const ChapterContext &) = nullptr;
};

// Every chapter the story can tell, in report order (a chapter the board's options leave out is
// simply not told).
const std::vector<StoryChapter> &StoryChapters();
const StoryChapter *FindChapter(const std::string &key);

// The key of slot 9's chapter for one register table: "slot9_selector_0".
std::string RegisterTableChapterKey(const formats::RegisterTableSelector &table);

// The boot's steps for the page's timeline, in the list's order; the views are not on it.
std::vector<TimelineStep> TimelineSteps();

// Tells, in order, every chapter that has a Tell function of its own.
void TellChaptersAfterResume(const ChapterContext &context);

// Empty when the report told only listed chapters, each once and in the list's order; else what
// is wrong.
std::string ChapterOrderProblem(const Report &report);

}  // namespace story
