// The vault as the store's chapters tell it: the messages the copies sent, and the names of the
// entries they keep there.
#pragma once

#include <cstddef>

#include "firmware/guid.h"
#include "sim/board.h"
#include "tools/report/story_report.h"

namespace story {

// The name of a vault entry the store keeps: "SCRIPT_DATA_GUID", ...; "entry" for any other.
const char *EntryName(const EFI_GUID &guid);

// The vault's messages from index `from` on, after their count.
void TellVaultTraffic(sim::Board &board, Report &report, size_t from);

}  // namespace story
