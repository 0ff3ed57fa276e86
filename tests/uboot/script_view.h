// The shared resume script record and table as the application finds them: through token 62 of
// the PCD stand-in, as any other module of the firmware would.
#pragma once

#include "firmware/pcd_protocol.h"
#include "scriptstore/script_table.h"
#include "tests/uboot/stand_ins.h"

inline const SCRIPT_TABLE_RECORD *ScriptRecord() {
  return reinterpret_cast<const SCRIPT_TABLE_RECORD *>(UINTN(PcdValue(ScriptRecordToken)));
}

// The table's bytes, or NULL while there is no record or no table.
inline const UINT8 *ScriptTable() {
  const SCRIPT_TABLE_RECORD *record = ScriptRecord();
  return record != nullptr && record->Base != 0 ? reinterpret_cast<const UINT8 *>(UINTN(record->Base))
                                                : nullptr;
}

inline UINT32 ScriptLength() { return ScriptRecord() != nullptr ? ScriptRecord()->Length : 0; }
