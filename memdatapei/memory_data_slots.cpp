// The four filled slots of MEMORY_DATA_PPI and the interface table itself. The slots keep no state
// and write only into the buffers their caller hands over.
#include "memdatapei/memory_data_ppi.h"
#include "memdatapei/memory_data_table.h"

MODULE_EXPORT BOOLEAN EFIAPI MemDataAnswerFalse() { return FALSE; }

MODULE_EXPORT BOOLEAN EFIAPI MemDataAnswerTrue() { return TRUE; }

MODULE_EXPORT EFI_STATUS EFIAPI MemDataGetConfig(UINTN, UINTN, UINT8 *Config, UINT8 *Flag) {
  // The caller's buffer is only known to hold bytes, so each goes in as a store of its own and the
  // compiler may not merge them into one wider store.
  // Written out rather than looped, so that each store takes its byte as an immediate and no
  // copy of the bytes, nor a counter, is kept in the image.
  static_assert(sizeof(MEMORY_CONFIG_BYTES) == 4);
  volatile UINT8 *config = Config;
  config[0] = MEMORY_CONFIG_BYTES[0];
  config[1] = MEMORY_CONFIG_BYTES[1];
  config[2] = MEMORY_CONFIG_BYTES[2];
  config[3] = MEMORY_CONFIG_BYTES[3];
  *Flag = MEMORY_CONFIG_FLAG;
  return EFI_SUCCESS;
}

MODULE_EXPORT UINT32 EFIAPI MemDataGetTable(UINTN, UINTN, UINTN, UINT32 *TableSize, UINTN,
                                            const VOID **Table) {
  *TableSize = sizeof(MemoryDataTable);
  *Table = &MemoryDataTable;
  return MEM_DATA_GET_TABLE_RESULT;
}

MODULE_EXPORT constinit const MEMORY_DATA_PPI MemoryDataPpi = {
    MemDataAnswerFalse,  // 0
    nullptr,             // 1
    nullptr,             // 2
    MemDataGetConfig,    // 3
    MemDataAnswerTrue,   // 4
    MemDataGetTable,     // 5
    nullptr,             // 6
    nullptr,             // 7
    nullptr,             // 8
    nullptr,             // 9
};
