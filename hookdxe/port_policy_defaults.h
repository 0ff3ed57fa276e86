// Slot 8: board defaults for the chipset component's port policy record.
#pragma once

#include "firmware/module_export.h"
#include "firmware/status.h"
#include "hookdxe/port_policy_record.h"

// Writes the flags that one setting chooses into a port's entry of both flag tables: PortFlags2
// gets every flag of the group exactly, PortFlags1 only ever gains flags.
MODULE_EXPORT void EFIAPI SetPortFlagGroup(UINT32 Group, UINT32 Port, UINT8 Setting, UINT8 *PortFlags1,
                                           UINT8 *PortFlags2);
