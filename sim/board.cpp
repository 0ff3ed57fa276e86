#include "sim/board.h"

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

Board::Board(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {
  if (g_active != nullptr) Fatal("board", "a second board was created while one is active");
  g_active = this;
  // The order is the board's power-on order: it fixes where each table lies and each service's index.
  dxe_.Build();
  pcd_.Install(services_, memory_, board_data_, dxe_);
  smm_.Install(*this);
  vault_.Install(*this);
  InstallSmmAccess(*this);
}

Board::~Board() {
  backend_.reset();  // unloads module copies before the memory they live in goes
  g_active = nullptr;
}

}  // namespace sim
