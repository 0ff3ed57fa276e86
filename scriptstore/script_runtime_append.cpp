// Until the run-time path lands: no room after the lock, nothing mirrored.
#include "scriptstore/script_table.h"

UINT8 *ScriptReserveRunTime(SCRIPT_TABLE_RECORD &, UINT8) { return nullptr; }
EFIAPI void ScriptSyncEntry(const UINT8 *) {}
