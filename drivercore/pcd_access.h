// The cached accessor through which every PCD access of the driver goes.
#pragma once

#include "firmware/module_export.h"
#include "firmware/pcd_protocol.h"

MODULE_EXPORT PCD_PROTOCOL *PcdProtocolCache;

// Returns the PCD protocol, locating it through StartupTables on first use. The status of the
// lookup is not examined: the driver requires the PCD protocol to be installed before it starts.
// When it cannot be found, a stand-in whose tokens all read 0 takes its place for good: never NULL.
MODULE_EXPORT PCD_PROTOCOL *EFIAPI GetPcdProtocol();
