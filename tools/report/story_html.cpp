#include "tools/report/story_html.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace story {

namespace {

// Vault messages shown on a step of the timeline; the chapter lists them all.
constexpr size_t kMessagesShown = 6;
// Regions drawn in this order; a region's scale is its own.
constexpr const char *kRegions[] = {"flash", "memory", "SMRAM", "device", "host", "vault"};

std::string Escape(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

const Json *Member(const Json &object, const std::string &key) {
  for (const auto &[name, value] : object.members()) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::string Text(const Json &object, const std::string &key) {
  const Json *value = Member(object, key);
  if (value == nullptr) return "";
  return value->kind() == Json::Kind::kNumber ? std::to_string(value->number()) : value->text();
}

std::string Percent(double value) {
  char text[24];
  std::snprintf(text, sizeof text, "%.3f%%", value);
  return text;
}

std::string SizeText(uint64_t bytes) {
  char text[32];
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
    std::snprintf(text, sizeof text, "%llu MiB", static_cast<unsigned long long>(bytes >> 20));
  else if (bytes >= 4096 && bytes % 1024 == 0)
    std::snprintf(text, sizeof text, "%llu KiB", static_cast<unsigned long long>(bytes >> 10));
  else
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  return text;
}

const char *kStyle = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:24px;color:#1d232a;background:#fafbfc;max-width:1200px}
h1{font-size:22px;margin:0 0 4px}h2{font-size:18px;margin:28px 0 8px;border-bottom:1px solid #d5dae0}
h3{font-size:15px;margin:14px 0 4px}.sub{color:#5b6570;margin-bottom:16px}
.region{background:#fff;border:1px solid #d5dae0;border-radius:6px;padding:8px 12px;margin:8px 0}
.region h3 span{font-weight:normal;color:#5b6570;font-family:monospace}
.row{display:flex;align-items:center;margin:3px 0}
.label{width:360px;flex:none;font-size:12px;overflow:hidden;white-space:nowrap;text-overflow:ellipsis}
.label code{color:#5b6570}
.track{position:relative;flex:1;height:16px;background:#eef1f4;border-radius:3px}
.block{position:absolute;top:0;height:16px;min-width:3px;border-radius:3px;background:#3d7cc9}
.block.image{background:#7a52c7}.block.table{background:#2e9e6a}.block.record{background:#d98c1f}
.block.smram{background:#c94b4b;opacity:.35}.block.vault{background:#1f8fa6}
.timeline{display:flex;flex-wrap:wrap;gap:6px;align-items:flex-start}
.step{background:#fff;border:1px solid #d5dae0;border-radius:6px;padding:6px 8px;width:170px;font-size:12px}
.step.lock{border:2px solid #c94b4b}.step b{display:block;font-size:12px;margin-bottom:2px}
.msg{font-family:monospace;font-size:11px;color:#145c6b;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
table{border-collapse:collapse;width:100%;background:#fff;font-size:12px}
td{border-bottom:1px solid #eef1f4;padding:2px 6px;vertical-align:top}
td.k{width:280px;color:#5b6570}td.v{font-family:monospace;white-space:pre-wrap;word-break:break-all}
.pass{color:#1b7f4b;font-weight:bold}.fail{color:#b3261e;font-weight:bold}
)";

// The page checks itself once drawn: every block of the map must take room on its track. The
// browser test reads the mark it leaves; a block that is not drawn is a console error.
const char *kSelfCheck = R"(<script>
(function () {
  var blocks = document.querySelectorAll('[data-block]'), missing = [];
  blocks.forEach(function (b) { if (!(b.getBoundingClientRect().width > 0)) missing.push(b.dataset.block); });
  if (blocks.length === 0 || missing.length) console.error('memory map: blocks not drawn: ' + missing.join(', '));
  else document.body.dataset.mapChecked = 'yes';
})();
</script>
)";

const char *BlockClass(Report::BlockKind kind) {
  switch (kind) {
    case Report::BlockKind::kImage:
      return "block image";
    case Report::BlockKind::kScriptTable:
      return "block table";
    case Report::BlockKind::kRecord:
      return "block record";
    case Report::BlockKind::kSmram:
      return "block smram";
    case Report::BlockKind::kVaultEntry:
      return "block vault";
    case Report::BlockKind::kOther:
      break;
  }
  return "block";
}

std::string MemoryMap(const std::vector<Report::Block> &map) {
  std::string out =
      "<h2 id=\"memory-map\">Memory map</h2>\n<div class=\"sub\">Each region is drawn to its own "
      "scale, from its lowest to its highest block; one row per block.</div>\n";
  for (const char *region : kRegions) {
    std::vector<const Report::Block *> blocks;
    for (const Report::Block &block : map) {
      if (block.region == region) blocks.push_back(&block);
    }
    if (blocks.empty()) continue;
    uint64_t low = ~0ull, high = 0;
    for (const Report::Block *block : blocks) {
      low = std::min(low, block->base);
      high = std::max(high, block->base + block->size);
    }
    low &= ~0xFFFull;
    high = (high + 0xFFF) & ~0xFFFull;
    const double span = double(high - low ? high - low : 1);
    char range[64];
    std::snprintf(range, sizeof range, "0x%llx - 0x%llx", static_cast<unsigned long long>(low),
                  static_cast<unsigned long long>(high));
    out += "<div class=\"region\" data-region=\"" + Escape(region) + "\"><h3>" + Escape(region) + " <span>" +
           (std::string(region) == "vault" ? "the vault's own store, offsets"
            : std::string(region) == "host"
                ? std::string("the host build's libraries, not board memory: ") + range
                : range) +
           ", " + SizeText(high - low) + "</span></h3>\n";
    for (const Report::Block *block : blocks) {
      const uint64_t base = block->base, size = block->size;
      char where[48];
      std::snprintf(where, sizeof where, "0x%llx", static_cast<unsigned long long>(base));
      const std::string &name = block->name;
      out += "<div class=\"row\"><div class=\"label\">" + Escape(name) + " <code>" + where + ", " +
             SizeText(size) + "</code></div><div class=\"track\"><div class=\"" + BlockClass(block->kind) +
             "\" data-block=\"" + Escape(name) + "\" title=\"" + Escape(name) +
             "\" style=\"left:" + Percent(100.0 * double(base - low) / span) +
             ";width:" + Percent(100.0 * double(size) / span) + "\"></div></div></div>\n";
    }
    out += "</div>\n";
  }
  return out;
}

std::string Timeline(const Report &report, const std::vector<TimelineStep> &steps) {
  std::string out = "<h2 id=\"timeline\">Timeline of the boot</h2>\n<div class=\"timeline\">\n";
  for (const TimelineStep &step : steps) {
    const Report::Chapter *chapter = nullptr;
    for (const Report::Chapter &candidate : report.chapters()) {
      if (candidate.key == step.key) chapter = &candidate;
    }
    if (chapter == nullptr) continue;
    out += std::string("<div class=\"step") + (step.lock_point ? " lock" : "") + "\" data-step=\"" +
           chapter->key + "\"><b><a href=\"#" + chapter->key + "\">" + Escape(chapter->title) + "</a></b>";
    size_t messages = 0;
    if (const Json *list = Member(chapter->json, "vault_message")) {
      for (const Json &message : list->items()) {
        if (++messages > kMessagesShown) continue;
        out += "<div class=\"msg\" title=\"" + Escape(Text(message, "entry")) + "\">" +
               Escape(Text(message, "command") + " " + Text(message, "entry_name")) + "</div>";
      }
    }
    if (messages == 0) out += "<div>no vault message</div>";
    if (messages > kMessagesShown)
      out += "<div class=\"msg\">and " + std::to_string(messages - kMessagesShown) + " more</div>";
    if (const Json *verdict = Member(chapter->json, "verdict")) {
      out += std::string("<div class=\"") + (verdict->text() == "PASS" ? "pass" : "fail") + "\">" +
             (verdict->text() == "PASS" ? "registers back" : "registers not back") + "</div>";
    }
    out += "</div>\n";
  }
  return out + "</div>\n";
}

std::string Chapters(const Report &report) {
  std::string out;
  for (const Report::Chapter &chapter : report.chapters()) {
    out += "<h2 id=\"" + chapter.key + "\">" + Escape(chapter.title) + "</h2>\n<table>\n";
    for (const Report::Line &line : chapter.lines) {
      std::string value = Escape(line.text);
      for (const std::string &more : line.more) value += "\n" + Escape(more);
      const bool verdict = line.label == "verdict";
      out += "<tr><td class=\"k\">" + Escape(line.label) + "</td><td class=\"v" +
             (verdict ? line.text.rfind("PASS", 0) == 0 ? " pass" : " fail" : std::string()) + "\">" + value +
             "</td></tr>\n";
    }
    out += "</table>\n";
  }
  return out;
}

}  // namespace

std::string HtmlPage(const Report &report, const std::vector<TimelineStep> &steps) {
  std::string board;
  if (const Json *settings = Member(report.root(), "board")) {
    for (const auto &[name, value] : settings->members()) {
      const std::string shown = value.kind() == Json::Kind::kNull     ? "default"
                                : value.kind() == Json::Kind::kBool   ? (value.number() ? "yes" : "no")
                                : value.kind() == Json::Kind::kNumber ? std::to_string(value.number())
                                                                      : value.text();
      board += (board.empty() ? "" : " &middot; ") + Escape(name) + ": " + Escape(shown);
    }
  }
  std::string notes;
  if (const Json *list = Member(report.root(), "notes")) {
    for (const Json &note : list->items())
      notes += "<div class=\"sub\">note: " + Escape(note.text()) + "</div>\n";
  }
  return std::string(
             "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>Boot "
             "story</title>\n") +
         "<style>" + kStyle + "</style></head>\n<body>\n<h1>Boot story</h1>\n<div class=\"sub\">" + board +
         "</div>\n" + notes + MemoryMap(report.memory_map()) + Timeline(report, steps) + Chapters(report) +
         kSelfCheck + "</body></html>\n";
}

}  // namespace story
