#include "tools/boot_story/chapter_table.h"

namespace story {

// The chapters told on their own, each defined in its file in chapters/.
void TellSmmIsolationChapter(const ChapterContext &context);

namespace {

std::vector<StoryChapter> ChapterList() {
  using enum ChapterKind;
  std::vector<StoryChapter> chapters = {
      {"pei", kStep}, {"smm_first", kStep}, {"dxe_startup", kStep}, {"hook_slots", kStep}, {"slot8", kStep},
  };
  for (const formats::RegisterTableSelector &table : formats::kRegisterTableSelectors)
    chapters.push_back({RegisterTableChapterKey(table), kStep});
  const StoryChapter rest[] = {
      {"smm_copy", kStep},
      {"boot_time_appends", kStep},
      {"dxe_smm_ready_to_lock", kLockPoint},
      {"smm_ready_to_lock", kLockPoint},
      {"run_time_appends", kStep},
      {"script_table", kView},
      {"vault_entries", kView},
      {"s3_resume", kStep},
      {"smm_isolation", kView, TellSmmIsolationChapter},
      {"image_costs", kView},
  };
  chapters.insert(chapters.end(), std::begin(rest), std::end(rest));
  return chapters;
}

}  // namespace

const std::vector<StoryChapter> &StoryChapters() {
  static const std::vector<StoryChapter> chapters = ChapterList();
  return chapters;
}

const StoryChapter *FindChapter(const std::string &key) {
  for (const StoryChapter &chapter : StoryChapters()) {
    if (chapter.key == key) return &chapter;
  }
  return nullptr;
}

std::string RegisterTableChapterKey(const formats::RegisterTableSelector &table) {
  return "slot9_" + Key(table.Name);
}

std::vector<TimelineStep> TimelineSteps() {
  std::vector<TimelineStep> steps;
  for (const StoryChapter &chapter : StoryChapters()) {
    if (chapter.kind != ChapterKind::kView)
      steps.push_back({chapter.key, chapter.kind == ChapterKind::kLockPoint});
  }
  return steps;
}

void TellChaptersAfterResume(const ChapterContext &context) {
  for (const StoryChapter &chapter : StoryChapters()) {
    if (chapter.tell != nullptr) chapter.tell(context);
  }
}

std::string ChapterOrderProblem(const Report &report) {
  const std::vector<StoryChapter> &list = StoryChapters();
  size_t next = 0;
  for (const Report::Chapter &told : report.chapters()) {
    size_t at = next;
    while (at < list.size() && list[at].key != told.key) ++at;
    if (at == list.size())
      return FindChapter(told.key) ? "chapter " + told.key + " told out of the list's order"
                                   : "chapter " + told.key + " is not in the list";
    next = at + 1;
  }
  return "";
}

}  // namespace story
