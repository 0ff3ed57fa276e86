// The vault's traffic and the resume path's restores as one line of text each, for reports and
// test messages.
#pragma once

#include <cstdint>
#include <string>

#include "sim/components/vault.h"

namespace sim {

const char *VaultCommandName(uint32_t command);
// A command's fields as the describer prints them: "buffer 0x1000 length 16"; empty for a
// command the table does not know.
std::string DescribeVaultFields(uint32_t command, const uint64_t *fields);
std::string DescribeVaultMessage(const VaultMessageRecord &message);
// "restored <GUID>: 16 bytes at 0x...", or "not restored ...".
std::string DescribeVaultRestore(const VaultRestore &restore);

}  // namespace sim
