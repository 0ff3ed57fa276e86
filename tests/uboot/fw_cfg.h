// Reads a named file that QEMU hands in through its firmware configuration device (-fw_cfg), so the
// driver image under test reaches the application without being linked into it.
#pragma once

#include "firmware/base_types.h"

// The size of the file, or 0 when QEMU offers no file of that name.
UINT32 FwCfgFileSize(const char *name);
// Copies the first Length bytes of the file to Destination; FALSE when there is no such file.
bool FwCfgReadFile(const char *name, UINT8 *Destination, UINT32 Length);
