#include "sim/components/register_access.h"

#include "firmware/status.h"
#include "sim/core/service_table.h"
#include "sim/formats/guids.h"
#include "sim/formats/register_table.h"

namespace sim {

namespace {

constexpr uint8_t kAttributeAnswer = 0xEE;

struct GroupFunction {
  uint8_t group;
  PciLocation at;
};
// Groups not listed here, such as 4, get neither entries nor a rule in the default map, so their
// ids resolve to kUnmappedFunction.
constexpr GroupFunction kDefaultGroups[] = {
    {1, {0, 8, 0}},  {2, kChipsetFilteredFunction}, {3, {0, 8, 1}},
    {7, {0, 9, 0}},  {8, kChipsetFilteredFunction}, {9, kChipsetAbsentFunction},
    {10, {0, 9, 1}},
};

uint64_t RegisterAddress(RegisterAccess &access, uint8_t selector, uint8_t group, uint32_t register_id,
                         Addr attribute) {
  const uint8_t byte = Raw(attribute) == 0 ? 0 : access.memory().Read<uint8_t>(Raw(attribute));
  access.calls.push_back({RegisterAccessCall::kAddress, selector, group, register_id, byte});
  // The chipset answers through the byte too, so a caller that sets it once and relies on it
  // staying put is caught.
  if (Raw(attribute) != 0) access.memory().Write<uint8_t>(Raw(attribute), kAttributeAnswer);
  const RegisterMapping where = access.Find(group, register_id);
  return uint64_t(where.address_high) << 32 | PcieAddress(where.at, where.offset);
}

uint64_t RegisterRead(RegisterAccess &access, uint8_t selector, uint8_t group, uint32_t register_id) {
  const RegisterMapping where = access.Find(group, register_id);
  const uint32_t value = access.pci().ConfigRead(where.at, where.offset, 4);
  access.calls.push_back({RegisterAccessCall::kRead, selector, group, register_id, value});
  return value;
}

uint64_t RegisterWrite(RegisterAccess &access, uint8_t selector, uint8_t group, uint32_t register_id,
                       uint32_t value) {
  access.calls.push_back({RegisterAccessCall::kWrite, selector, group, register_id, value});
  const RegisterMapping where = access.Find(group, register_id);
  access.pci().ConfigWrite(where.at, where.offset, 4, value);
  return EFI_SUCCESS;
}

}  // namespace

// Two passes let an entry for one register win over its group's rule wherever the two stand in the
// map. The rule's own offset is ignored: id 0x12004A84 lands at offset 0xA84.
RegisterMapping RegisterAccess::Find(uint8_t group, uint32_t register_id) const {
  for (const RegisterMapping &mapping : map) {
    if (mapping.group == group && !mapping.any_register && mapping.register_id == register_id) return mapping;
  }
  for (const RegisterMapping &rule : map) {
    if (rule.group == group && rule.any_register)
      return {group, register_id, rule.at, RegisterOffsetOf(register_id), rule.address_high};
  }
  return {group, register_id, kUnmappedFunction, 0, 0};
}

size_t RegisterAccess::Count(RegisterAccessCall::Kind kind) const {
  size_t count = 0;
  for (const RegisterAccessCall &call : calls) count += call.kind == kind;
  return count;
}

// Seven groups with four reset registers each give 28 entries, followed by seven group rules. Both
// kinds take the offset from the id, so they agree on where a register lies.
std::vector<RegisterMapping> DefaultRegisterMap() {
  std::vector<RegisterMapping> map;
  for (const GroupFunction &g : kDefaultGroups) {
    for (uint32_t id : kChipsetResetRegisters) map.push_back({g.group, id, g.at, RegisterOffsetOf(id)});
  }
  for (const GroupFunction &g : kDefaultGroups)
    map.push_back({.group = g.group, .at = g.at, .any_register = true});
  return map;
}

uint64_t RegisterAccess::Install(std::vector<RegisterMapping> register_map) {
  map = std::move(register_map);
  interface = dxe_.data().Allocate(formats::kRegisterAccessMemberCount * 8);
  ServiceTable(dxe_.services(), memory_, interface, *this)
      .Bind<&RegisterAddress>(formats::kRegisterAddressMember, "RegisterAddress")
      .Bind<&RegisterRead>(formats::kRegisterReadMember, "RegisterRead")
      .Bind<&RegisterWrite>(formats::kRegisterWriteMember, "RegisterWrite");
  dxe_.InstallProtocol(0, formats::kRegisterAccessProtocolGuid, interface);
  return interface;
}

}  // namespace sim
