// Compiled for IA-32 only to evaluate the 32-bit static_asserts of every declaration header.
#include "firmware/boot_services.h"
#include "firmware/dependency_expression.h"
#include "firmware/ffs_file.h"
#include "firmware/firmware_volume.h"
#include "firmware/guid.h"
#include "firmware/hardware_io.h"
#include "firmware/memory.h"
#include "firmware/module_export.h"
#include "firmware/pcd_protocol.h"
#include "firmware/pci.h"
#include "firmware/pei_services.h"
#include "firmware/smm_access.h"
#include "firmware/smm_communication.h"
#include "firmware/smm_services.h"
#include "firmware/status.h"
#include "firmware/te_image.h"

MODULE_EXPORT EFI_STATUS EFIAPI LayoutCheckEntry() { return EFI_SUCCESS; }
