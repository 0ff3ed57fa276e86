// Source places in the reports: the JSON fields every entry made by module code carries when the
// back-end knows where in the sources that code lies.
#pragma once

#include "symbolizer/source_place.h"
#include "tools/report/story_json.h"

namespace story {

// Sets `source` {file, line, routine} and `inlined`, the routines the code was inlined into
// (innermost first, each with the line of the inlined call), when `place` is known.
void AddSource(Json &entry, const symbolizer::SourcePlace &place);

}  // namespace story
