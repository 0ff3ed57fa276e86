// The shared resume script record and table as the application finds them: through token 62 of
// the PCD stand-in, as any other module of the firmware would.
#pragma once

#include "sim/formats/pcd_tokens.h"
#include "sim/formats/script_table.h"
#include "tests/uboot/stand_ins.h"

inline const formats::ScriptTableRecord *ScriptRecord() {
  return reinterpret_cast<const formats::ScriptTableRecord *>(UINTN(PcdValue(formats::kScriptRecordToken)));
}

// The table's bytes, or NULL while there is no record or no table.
inline const UINT8 *ScriptTable() {
  const formats::ScriptTableRecord *record = ScriptRecord();
  return record != nullptr && record->Base != 0 ? reinterpret_cast<const UINT8 *>(UINTN(record->Base))
                                                : nullptr;
}

inline UINT32 ScriptLength() { return ScriptRecord() != nullptr ? ScriptRecord()->Length : 0; }
