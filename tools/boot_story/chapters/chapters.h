// The chapters the boot's steps tell as they happen, each in its file in this folder (the chapter
// table lists their keys, in report order; boot_steps.cpp tells them in that order).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "sim/board.h"
#include "tools/boot_story/module_loading.h"
#include "tools/boot_story/options.h"
#include "tools/boot_story/script_record.h"
#include "tools/report/story_report.h"

namespace story {

// The SMM copy when it has started already: by --smm-first with the images, before the DXE copy,
// or by the SMM dispatcher in the DXE start-up.
struct StoryCopies {
  const sim::LoadedModule *smm = nullptr;
  uint64_t smm_status = 0;  // what its entry returned
  bool smm_first = false;   // started before the DXE copy (its start is told already)
};

// What the store's chapters share, from the SMM copy's start to the resume.
struct StoreRun {
  sim::LoadedModule dxe{}, smm{};
  // Each copy installs a PLATFORM_HOOK_PROTOCOL; which instance is whose follows the order the
  // copies started in.
  size_t dxe_instance = 0, smm_instance = 1;
  std::vector<std::pair<uint32_t, uint32_t>> programmed;  // what the story wrote and the board held
  TablePlaces places;
};

// pei.cpp: PlatformMemDataPei started, its MEMORY_DATA_PPI's slots called, the table it gives.
void TellPei(sim::Board &board, Report &report, const Options &options);

// smm_first.cpp: --smm-first with the images: starts the SMM copy before the DXE copy. The attempt
// is made in a child process first, so that a board that stops the run (a strict SMM faulting the
// copy) is reported instead of ending the story; only a copy that starts there is started on this
// board.
StoryCopies StartSmmCopyFirst(sim::Board &board, Report &report, const Options &options);

// dxe_startup.cpp: the DXE start-up, then the hook slots' chapters once PLATFORM_HOOK_PROTOCOL is
// installed. Returns the SMM copy when the SMM dispatcher started it in the DXE start-up.
StartedCopy TellDxeStartup(sim::Board &board, Report &report, const Options &options);

// hook_slots.cpp: PLATFORM_HOOK_PROTOCOL's slots but 8 and 9, called once each (`interface` is the
// installed protocol); installs EXTERNAL_HOOK_PROTOCOL before slot 10 when the board has it.
void TellHookSlots(sim::Board &board, Report &report, uint64_t interface);

// port_policy.cpp: slot 8 on a policy record, and what it changed, by field.
void TellPortPolicy(sim::Board &board, Report &report, uint64_t interface);

// register_tables.cpp: slot 9 for every register table, a chapter each, with the register writes
// and the resume script nodes they left. Installs REGISTER_ACCESS_PROTOCOL first when the board
// has it.
void TellRegisterTables(sim::Board &board, Report &report, uint64_t interface);

// smm_copy.cpp: the SMM copy's start as the story reports it, whichever copy went first.
void TellSmmStart(sim::Board &board, Report &report, const sim::LoadedModule &smm, uint64_t status);
// The SMM copy's chapter when the DXE copy went first: starts the SMM copy from its image when
// none has started yet. False when no SMM copy started.
bool TellSmmCopy(sim::Board &board, Report &report, const Options &options, StoryCopies &copies);

// boot_time_appends.cpp, dxe_smm_ready_to_lock.cpp, smm_ready_to_lock.cpp, run_time_appends.cpp:
// the store's phases, in the order the boot goes through them.
void TellBootTimeAppends(sim::Board &board, Report &report, StoreRun &run);
void TellDxeSmmReadyToLock(sim::Board &board, Report &report, StoreRun &run);
void TellSmmReadyToLock(sim::Board &board, Report &report, const StoreRun &run);
void TellRunTimeAppends(sim::Board &board, Report &report, StoreRun &run);

// script_table.cpp: the table as the resume path reads it. Returns its bytes up to its
// TotalLength (all of it when the parser rejects it).
std::vector<uint8_t> TellScriptTable(sim::Board &board, Report &report);

// vault_entries.cpp: what the vault keeps.
void TellVaultEntries(sim::Board &board, Report &report);

// s3_resume.cpp: the resume from S3 and its verdict; true when every register the story programmed
// came back.
bool TellS3Resume(sim::Board &board, Report &report,
                  const std::vector<std::pair<uint32_t, uint32_t>> &programmed);

#if defined(BOARD_HAVE_IMAGE_BACKEND)
// image_costs.cpp: what the built images cost, measured on a board of its own.
void TellImageCosts(Report &report, const Options &options);
#endif

}  // namespace story
