#include "tools/resume_script/script_node_view.h"

#include <cstdio>

#include "firmware/pci.h"
#include "tools/report/story_report.h"

namespace story {

std::string NodeText(const sim::ScriptNode &node) {
  std::string text = sim::DescribeScriptNode(node);
  if (!node.mem_write || !InPcieConfigSpace(node.mem_write->address)) return text;
  const auto address = uint32_t(node.mem_write->address);
  char where[64];
  std::snprintf(where, sizeof where, "  [PCI Express %02x:%02x.%x offset 0x%03x]", PcieBus(address),
                PcieDevice(address), PcieFunction(address), PcieRegister(address));
  return text + where;
}

Json NodeJson(const sim::ScriptNode &node) {
  Json json = Obj({{"offset", Num(node.offset)}, {"opcode", Num(node.opcode)}, {"length", Num(node.length)}});
  if (!node.mem_write) return json;
  json.Set("width_bits", Num(8u * node.mem_write->value_bytes()));
  json.Set("address", Num(node.mem_write->address));
  Json values = Json::Array();
  for (uint64_t value : node.mem_write->values) values.Add(Num(value));
  json.Set("values", values);
  if (InPcieConfigSpace(node.mem_write->address)) {
    const auto address = uint32_t(node.mem_write->address);
    json.Set("pcie", Obj({{"bus", Num(PcieBus(address))},
                          {"device", Num(PcieDevice(address))},
                          {"function", Num(PcieFunction(address))},
                          {"offset", Num(PcieRegister(address))}}));
  }
  return json;
}

}  // namespace story
