/*
 * Brings the board's parts to their power-on state and keeps the one pointer through which service
 * calls and hardware accesses find their board. Construction claims that pointer, builds the DXE
 * tables and then installs what the description asks for; destruction unloads the modules and
 * gives the pointer up, so boards can follow one another but not overlap. The remaining functions
 * forward to the board's parts.
 */
#include "sim/board.h"

#include "sim/components/default_devices.h"
#include "sim/core/fatal.h"

namespace sim {

namespace {
Board *g_active = nullptr;
}  // namespace

uint64_t InvokeOnActiveBoard(const ServiceEntry &entry, ArgReader &reader) {
  return Board::Active().Invoke(entry, reader);
}

Board &Board::Active() {
  if (g_active == nullptr) Fatal("board", "a service was called with no active board");
  return *g_active;
}

Board::Board(std::unique_ptr<Backend> backend, BoardDescription description)
    : description_(std::move(description)), backend_(std::move(backend)) {
  if (g_active != nullptr) Fatal("board", "a second board was created while one is active");
  // Set before the parts are built, so Active() already answers while they install.
  g_active = this;
  // The order is the board's power-on order: it fixes where each table lies and each service's index.
  dxe_.Build();
  // Read the member from here on: the parameter was moved from.
  if (description_.pcd_protocol) pcd_.Install(dxe_);
  smm_.Install();
  if (description_.vault) vault_.Install();
  smm_.InstallAccess();
  if (!description_.devices.empty()) InstallPciFunctions(pci_, description_.devices);
  for (const auto &[token, value] : description_.pcd) pcd_.Set(token, value);
}

Board::~Board() {
  backend_.reset();  // unloads module copies before the memory they live in goes
  g_active = nullptr;
}

uint64_t InstallExternalHook(Board &board, uint64_t status) { return board.external_hook().Install(status); }

uint64_t InstallRegisterAccess(Board &board, std::vector<RegisterMapping> map) {
  return board.register_access().Install(std::move(map));
}

uint64_t InstallDxeSmmReadyToLock(Board &board) { return InstallDxeSmmReadyToLock(board.dxe()); }

uint64_t InstallSmmReadyToLock(Board &board) { return InstallSmmReadyToLock(board.smm()); }

}  // namespace sim
