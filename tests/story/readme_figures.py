"""README's figures and where each comes from, for readme_test.py.

CLAIMS are README's own text with each figure written as {source:key}; readme_test.py fills them
from what the tools print and expects the filled text in README (its line breaks aside):
  file:NAME                 bytes of build/default/NAME (`stat -c %s`)
  volume:te, volume:free, volume:attributes, volume:alignment, volume:image_base, volume:pei_alignment
                            the TE image's bytes, the bytes after the last file, the volume's
                            attributes and alignment, the TE image's ImageBase and the PEI file's
                            data alignment (`fv_pack --show build/default/PlatformModules.fv`)
  image:NAME:file_alignment / image:NAME:section_alignment, section:NAME:SECTION (its virtual
  size), raw:NAME:SECTION (its bytes on disk, "none" for 0), instructions:ROUTINE,
  stack:ROUTINE, symbol:NAME:SYMBOL:bytes|section|object
                            `image_costs --json`; ROUTINE as image_costs names it, several joined
                            by "+" when README gives them one figure (they must agree)
  budget:CONSTANT, before:ROUTINE
                            the budgets of tests/image_budget_test.cpp, tests/volume_te_test.cpp and
                            tests/image_sets_test.cpp (a constant, or a routine's entry in
                            kInstructionBudgets)
  sweep:calls|runs|lost|stopped
                            the fault sweep's `[ sweep ]` line
  isolation:rows|left_out   `smm_isolation`'s rows and its count of accesses left out
  race:sites|findings|runs|slack
                            the race sweep's sites raced, its findings, its raced runs, and what its
                            bound allows above four times the honest run (its `[ sweep ]` lines on
                            the Image back-end)
  scale:mib|files           the volume reader's scale test's volume (its `[ scale ]` lines)
  gcc_file, gcc_volume, gcc_image, gcc_section, gcc_raw, gcc_instructions, gcc_stack, gcc_symbol,
  gcc_before, gcc_race, gcc_isolation
                            the same on the GCC images: the files in build/default/gcc/, its
                            volume, `image_costs --compiler gcc --json`, kGccInstructionBudgets,
                            the race sweep on ImageGcc, `smm_isolation --compiler gcc`

In FIGURE_SECTIONS (the sizes table and the figures section) every number must lie in a claim or
in one of NOT_CHECKED, each of which says why no tool reproduces it; NOT_CHECKED also lists the
figures elsewhere that are not checked. Each NOT_CHECKED fragment must still be in README."""

CLAIMS = [
    # Sizes
    "| `PlatformMemDataPei.efi` (PE32) | {file:PlatformMemDataPei.efi} |",
    "| its TE image (budget {budget:kTeBudget}, `tests/volume_te_test.cpp`) | {volume:te} |",
    "| `PlatformMemDataPei.ffs` | {file:PlatformMemDataPei.ffs} |",
    "| `PlatformHookDxe.efi` (PE32+) | {file:PlatformHookDxe.efi} |",
    "| `PlatformHookDxe.ffs` | {file:PlatformHookDxe.ffs} |",
    "| `PlatformModules.fv` ({volume:free} bytes free after the last file) | {file:PlatformModules.fv} |",
    # The volume
    "data aligned to {volume:pei_alignment} bytes: PEI depex",
    "**Volume attributes** {volume:attributes}:",
    "and alignment {volume:alignment} (bits 16-20",
    "(its RVA 0 is {volume:image_base}, below the volume",
    # Figures: the images, clang's and GCC's
    "| `PlatformHookDxe.efi` | {file:PlatformHookDxe.efi} (`.text` {section:PlatformHookDxe.efi:.text}, `.rdata`"
    " {section:PlatformHookDxe.efi:.rdata}, `.data` {section:PlatformHookDxe.efi:.data} of which"
    " {raw:PlatformHookDxe.efi:.data} on disk, `.reloc` {section:PlatformHookDxe.efi:.reloc}) |"
    " {budget:kDxeFileBudget} | {gcc_file:PlatformHookDxe.efi} (`.text` {gcc_section:PlatformHookDxe.efi:.text},"
    " `.rdata` {gcc_section:PlatformHookDxe.efi:.rdata}, `.bss` {gcc_section:PlatformHookDxe.efi:.bss},"
    " `.reloc` {gcc_section:PlatformHookDxe.efi:.reloc}) | {budget:kGccDxeFileBudget} |",
    "| `PlatformHookDxeUnits.efi`, the same sources linked object by object, not shipped |"
    " {file:test-images/PlatformHookDxeUnits.efi} (`.text` {section:PlatformHookDxeUnits.efi:.text}, `.rdata`"
    " {section:PlatformHookDxeUnits.efi:.rdata}) | | {gcc_file:test-images/PlatformHookDxeUnits.efi} (`.text`"
    " {gcc_section:PlatformHookDxeUnits.efi:.text}, `.rdata` {gcc_section:PlatformHookDxeUnits.efi:.rdata}) | |",
    "| `PlatformMemDataPei.efi` (no writable section) | {file:PlatformMemDataPei.efi} (`.text`"
    " {section:PlatformMemDataPei.efi:.text}, `.reloc` {section:PlatformMemDataPei.efi:.reloc}) |"
    " {budget:kPeiFileBudget} | {gcc_file:PlatformMemDataPei.efi} (`.text` {gcc_section:PlatformMemDataPei.efi:.text},"
    " `.reloc` {gcc_section:PlatformMemDataPei.efi:.reloc}) | {budget:kGccPeiFileBudget} |",
    "| its TE in the volume | {volume:te} | {budget:kTeBudget} | {gcc_volume:te} | {budget:kGccTeBudget} |",
    # Figures: the routines, clang's with their budgets, then GCC's
    "| `PlatformHookDxeEntry` (outside SMM / in SMM) | {instructions:PlatformHookDxeEntry} /"
    " {instructions:PlatformHookDxeEntry in SMM} | {before:PlatformHookDxeEntry} /"
    " {before:PlatformHookDxeEntry in SMM} | {stack:PlatformHookDxeEntry} /"
    " {stack:PlatformHookDxeEntry in SMM} | {budget:kDxeEntryStackBudget} |"
    " {gcc_instructions:PlatformHookDxeEntry} / {gcc_instructions:PlatformHookDxeEntry in SMM} |"
    " {gcc_stack:PlatformHookDxeEntry} / {gcc_stack:PlatformHookDxeEntry in SMM} |",
    "| slots 0, 1, 2, 5, 6 | {instructions:slot 0+slot 1+slot 2+slot 5+slot 6} |"
    " {before:slot 0+slot 1+slot 2+slot 5+slot 6} | {stack:slot 0+slot 1+slot 2+slot 5+slot 6} | |"
    " {gcc_instructions:slot 0+slot 1+slot 2+slot 5+slot 6} | {gcc_stack:slot 0+slot 1+slot 2+slot 5+slot 6} |",
    "| slot 3 | {instructions:slot 3} | {before:slot 3} | {stack:slot 3} | | {gcc_instructions:slot 3} |"
    " {gcc_stack:slot 3} |",
    "| slot 4 | {instructions:slot 4} | {before:slot 4} | {stack:slot 4} | | {gcc_instructions:slot 4} |"
    " {gcc_stack:slot 4} |",
    "| slot 8 | {instructions:slot 8} | {before:slot 8} | {stack:slot 8} | {budget:kPortPolicyStackBudget} |"
    " {gcc_instructions:slot 8} | {gcc_stack:slot 8} |",
    "| slot 9, selector 0 / 1 | {instructions:slot 9 selector 0} / {instructions:slot 9 selector 1} |"
    " {before:slot 9 selector 0} / {before:slot 9 selector 1} | {stack:slot 9 selector 0} /"
    " {stack:slot 9 selector 1} | {budget:kRegisterTableStackBudget} | {gcc_instructions:slot 9 selector 0} /"
    " {gcc_instructions:slot 9 selector 1} | {gcc_stack:slot 9 selector 0} / {gcc_stack:slot 9 selector 1} |",
    "| slot 9 selector 0 in the SMM copy after both lock points (run-time appends) |"
    " {instructions:slot 9 selector 0 in SMM, run time} | {before:slot 9 selector 0 in SMM, run time} |"
    " {stack:slot 9 selector 0 in SMM, run time} | {budget:kRunTimeAppendStackBudget} |"
    " {gcc_instructions:slot 9 selector 0 in SMM, run time} | {gcc_stack:slot 9 selector 0 in SMM, run time} |",
    "| slot 10 | {instructions:slot 10} | {before:slot 10} | {stack:slot 10} | | {gcc_instructions:slot 10} |"
    " {gcc_stack:slot 10} |",
    "| `PlatformMemDataPeiEntry` | {instructions:PlatformMemDataPeiEntry} |"
    " {before:PlatformMemDataPeiEntry} | {stack:PlatformMemDataPeiEntry} |"
    " {budget:kPeiEntryStackBudget} | {gcc_instructions:PlatformMemDataPeiEntry} |"
    " {gcc_stack:PlatformMemDataPeiEntry} |",
    "slot 8's is {before:slot 8}, what a plain C build of the same behaviour runs",
]

# Figures: the largest symbols of PlatformHookDxe.efi, as README names them.
SYMBOLS = [
    ("PlatformHookDxeEntry",
     "`PlatformHookDxeEntry` (with the store's start-up: the record's opening, the SMRAM map's loading and the"
     " SMM record's opening)"),
    ("ScriptReserveEntry", "`ScriptReserveEntry` (with the boot-time and run-time appends)"),
    ("HookProgramRegisterTable", "`HookProgramRegisterTable` (with the walker, `ApplyRegisterTable`)"),
    ("HookApplyPortPolicyDefaults", "`HookApplyPortPolicyDefaults` (with `SetPortFlagGroup`)"),
    ("SmramMap", "`SmramMap` (no file bytes)"),
    ("AbsentPcdProtocol", "`AbsentPcdProtocol` (no file bytes)"),
    ("OnDxeSmmReadyToLock", "`OnDxeSmmReadyToLock`"),
    ("ReadFunctionStationAddress", "`ReadFunctionStationAddress`"),
    ("Send", "`Send` (the vault client's)"),
    ("ScriptCopyTrustedRecord", "`ScriptCopyTrustedRecord`"),
    ("MapAnswer", "`MapAnswer` (the SMRAM map's walk)"),
    ("SELECTOR_ZERO_TABLE",
     "slot 9's table in compact form (seven settings and twelve groups, expanded on the stack)"),
]
CLAIMS += [
    f"| {{symbol:PlatformHookDxe.efi:{name}:bytes}} | `{{symbol:PlatformHookDxe.efi:{name}:section}}` |"
    f" {shown} | `{{symbol:PlatformHookDxe.efi:{name}:object}}` |" for name, shown in SYMBOLS
]

CLAIMS += [
    # Figures: link options and what they cost
    "{image:PlatformHookDxe.efi:file_alignment}-byte file alignment for the DXE image and"
    " {image:PlatformMemDataPei.efi:file_alignment}-byte for the PEI image.",
    "0 or 1 as it is: 354 -> {instructions:slot 8} instructions and 5312 -> 5264 bytes (GCC: 270 ->"
    " {gcc_instructions:slot 8}, 5888 -> 5840).",
    "`ScriptOpenRecord`, then `ArrangeDxeReadyToLock` and `StartSmmSide` into `ScriptStoreInit`: 5184 ->"
    " 5152 -> 5136 -> {file:PlatformHookDxe.efi}), which they were kept apart from for the entry's stack: it"
    " went from 152 / 168 to {stack:PlatformHookDxeEntry} / {stack:PlatformHookDxeEntry in SMM} bytes"
    " outside / in SMM, within its budget.",
    "GCC's image, from the same sources: 5840 -> {gcc_file:PlatformHookDxe.efi}. Not done:",
    "took the image from 1216 to {file:PlatformMemDataPei.efi} bytes and its TE from 888 to {volume:te}.",
    "the file staying at {gcc_file:PlatformMemDataPei.efi} bytes with"
    " {gcc_image:PlatformMemDataPei.efi:section_alignment}-byte alignment.",
    "It also has {image:PlatformMemDataPei.efi:section_alignment}-byte section alignment",
    "a {scale:mib} MiB volume of {scale:files} bare 24-byte files",
    # Security notes: the fault sweep and the SMM copy's reach
    "that call failing: {sweep:runs} runs for the story's {sweep:calls} calls (its `[ sweep ]` line)",
    "The fault sweep finds {sweep:lost} such runs among its {sweep:runs}.",
    "token 62 not set): {sweep:stopped} of its {sweep:runs} runs stop",
    "within four times the honest run's instructions plus {race:slack}",
    "it finds nothing ({race:sites} read sites raced, {race:findings} findings;",
    "The {race:runs} raced runs of the ten scenarios",
    "list the same {isolation:rows} rows and the same {isolation:left_out} accesses left out",
    "where it finds nothing either ({gcc_race:sites} read sites raced, {gcc_race:findings} findings,"
    " {gcc_race:runs} raced runs)",
    "as they do on the GCC image ({gcc_isolation:rows} rows, {gcc_isolation:left_out} left out;",
]

# Where every number must be checked: from the first marker up to the second.
FIGURE_SECTIONS = [
    ("Sizes, measured with", "## Layout"),
    ("## Figures", "## Security notes"),
]

NOT_CHECKED = [
    # Measured on earlier trees: the text says when, and no build of this one reproduces them.
    ("linked: 5296 bytes linked object by object, 4960 so (entry stack 216 -> 136 bytes)",
     "measured before the SMM copy's checks of SMRAM, as the text says"),
    ("which took the image from 4960 to 5312 bytes (5616 linked object by object) and its budget from 5120 to"
     " 5312", "the image and its budget after those checks, before slot 8's stores"),
    ("where it ran 399 before", "slot 8 before the footprint work, measured on an earlier tree"),
    ("354 ->", "slot 8 before its stores, measured on the tree before"),
    ("5312 ->", "the DXE image before slot 8's stores"),
    ("270 ->", "the GCC build's slot 8 before its stores"),
    ("5888 ->", "the GCC DXE image before slot 8's stores"),
    ("with LTO it grew from 1216 to 1248 bytes", "the PEI image with LTO, measured before slot 3's stores"),
    ("12 bytes less code and constants", "slot 3's stores against the loop they replaced, on the tree before"),
    ("from 1216 to", "the PEI image before slot 3's stores"),
    ("from 888 to", "its TE before slot 3's stores"),
    ("Slot 8 then wrote", "a slot's number, not a figure"),
    ("Slot 3 writes its four", "a slot's number, not a figure"),
    ("walk from slot 4 rather than", "a slot's number, not a figure"),
    # GCC's options, each tried by hand: the build makes only the images it ships.
    ("link-time optimisation 432 bytes (6320 linked object by object); the link script 96 bytes against GNU"
     " ld's default one (5984,", "a GCC link made by hand"),
    ("16-byte file alignment 1792 bytes (7680 at 512)", "a GCC link made by hand"),
    ("(64 and 208 bytes object by object:", "GCC links made by hand"),
    ("costs 688 bytes object by object and 704 with LTO", "GCC links made by hand"),
    ("`-O2` costs 912 bytes", "a GCC build made by hand"),
    ("its `.text` grows by 20 bytes, and with `-fdata-sections` by 16,", "GCC PEI links made by hand"),
    ("pads every code section to 16 bytes and `-falign-functions=1`",
     "GNU as's padding and an option's value, not a figure of these images"),
    ("would cost 288 bytes (5040 -> 5328, measured before slot 9's compact table)",
     "an experiment measured before the compact table"),
    ("(1280 bytes and a 952-byte TE before;", "the PEI image before its sections were merged"),
    ("-> 5264 bytes (GCC: 270 ->", "the DXE image after slot 8's stores, before the steps below"),
    ("5888 -> 5840)", "the GCC DXE image after slot 8's stores"),
    ("shed 144 bytes", "the sum of the steps measured on earlier trees, as the text says"),
    ("follow a bare 64-byte DOS header", "the DOS header's size, not a measurement"),
    ("lld-link 14 accepts `/stub:` but leaves the default 120-byte DOS header",
     "linker versions and the linker's fixed DOS header, not a figure of these images"),
    ("(5264 -> 5216;", "the DXE image before and after the DOS header's rewrite, on the tree before"),
    ("(44 bytes of code, 5216 -> 5184)", "the runtime routines' bytes and the image, on the tree before"),
    ("5184 -> 5152 -> 5136 ->", "the image after each fold, on the trees before"),
    ("it went from 152 / 168", "the entry's stack before the folds"),
    ("sources: 5840 ->", "the GCC image before these steps (the figure after it is checked)"),
    ("(2 bytes of code, none on disk)", "the record assignment against CopyBytes, on the tree before"),
    ("would take the image to 5040 bytes, but slot 9's deepest stack from 504 to 520 bytes of its 536 and its"
     " instructions from 1559 to 1612", "an experiment the build does not make (MoveTable folded)"),
    ("would save 48 bytes more (5072)", "an experiment the build does not make (the DXE constants merged into .text)"),
    ("saved 48 bytes (5184 -> 5136) but took slot 4 to 180 instructions, over its 178, and its stack from 88 to 144 bytes",
     "an experiment the build does not make (slot 4 calling the map's walk)"),
    ("it found 15 sites", "the race sweep before the SMM copy read each outside value once"),
    ("the chapter listed 15 of them", "the SMM isolation chapter before the emulator flushed its code"),
    # Timings and memory peaks: ranges over three runs on this machine, which move with its load
    # and would make the check fail on a busy or slower machine; each gives its command.
    ("in 0.04-0.06 s", "boot story wall time"),
    ("0.04-0.05 s with `--trace`", "boot story wall time"),
    ("is read in 0.30-0.36 s", "volume reader wall time"),
    ("in 0.38-0.62 s", "fv_pack --show wall time"),
    ("3.0 and 2.7 s in the sanitize build", "wall time under the sanitizers"),
    ("`fv_pack --show` 14 s on a 4 MiB volume of such files and 881 s",
     "wall time of the pairwise name check this replaced"),
    ("take 6.4-12.3 s one after the other", "race sweep wall time"),
    ("11.8-14.7 s (the filter", "race sweep wall time on both images"),
    ("took 2.8 s before the copy was hardened and 4.8 s", "race sweep scenario wall time"),
    ("and 23.9 s in `BOARD_PRESET=sanitize", "race sweep scenario wall time under the sanitizers"),
    ("peaks at 210 MB (`volume_reader`) and 223 MB (`pe_pack`)", "fuzzer memory peaks, which vary by run"),
    # The image fuzzers' rates and campaigns: timings of libFuzzer runs on a shared machine
    # (scripts/fuzz-speed.sh, scripts/fuzz.sh 300), too long and too loaded to repeat in the suite.
    ("| 182 (11121 in 61 s) | 5.4 (330 in 61 s) | 187 (11390 in 61 s) | 6.2 (380 in 61 s) | 174 (10619 in 61 s) |",
     "fuzzer rates without the sanitizers"),
    ("| 56 (3391 in 61 s) | 4.2 (259 in 61 s) | 57 (3458 in 61 s) | 4.8 (294 in 61 s) | 63 (3860 in 61 s) |",
     "fuzzer rates under the sanitizers"),
    ("load 14-18", "the machine's load during that run"),
    ("The snapshot is 34 and 30 times faster than booting per input without the sanitizers, 13 and 12",
     "ratios of the fuzzer rates above"),
    ("under ASan 30 ms an input, of which 19 ms the\nchild's run, 5 ms from the fork to the run and 6 ms the child's exit; 8 ms",
     "timers added by hand to the prepared board's process"),
    ("(the run takes\n7 ms, an input 21 ms)", "the same timers"),
    ("(1 GiB, 2.2 MB of page tables", "the prepared board's memory, read from /proc by hand"),
    ("resident 41-56 MB after that", "the prepared board's memory, read from /proc by hand"),
    ("from 8.1 to 6.3 ms (the fork to the run from 2.9 to\n1.8 ms)", "the same timers"),
    ("at 2 GiB each", "scripts/fuzz.sh's memory per image fuzzer job, a setting, not a measurement"),
    ("runs of 20-25 s", "the length of the timed runs, a setting"),
    ("made 151,487 executions of `image_store` in 312 s\nand 162,825 of `image_vault` in 301 s",
     "5-minute fuzzing campaigns, too long for the suite"),
    ("reach 259 and 245 block\nstarts", "the corpora those campaigns grew"),
    # The services' build and its test: timings on a shared machine, and the services' own limit.
    ("It took 37 s alone", "the service build test's time, which moves with load"),
    ("29 s of it the build", "the build's share of it, which moves with load"),
    ("took 42 s with it and 21 s without", "the suite's time with and without it"),
    ("in 28 s (`python3 tests/fuzz/service_build_test.py", "the same with the undefined-behaviour flags"),
    ("above the 2560 MB OSS-Fuzz gives by default", "the services' default memory limit, not ours"),
    # The images' coverage: a whole-suite run of scripts/coverage.sh, which the suite cannot repeat inside itself.
    ("793 of 1131 instructions as the DXE copy and 1104 of 1131 as\n  the SMM copy, 1128 of 1131 by some copy, `PlatformMemDataPei.efi` 60 of 60",
     "scripts/coverage.sh on the clang images"),
    ("808 and 1129 of 1181, 1176 by some copy, its `PlatformMemDataPei.efi` 69 of\n  69", "scripts/coverage.sh on the GCC images"),
    ("17.7-21.3 s without it (`-DBOARD_CHECK_IMAGE_COVERAGE=OFF`) and 18.0-18.4 s with it",
     "two timed runs of the whole suite each way, which move with the machine's load"),
    # Its table of lines per module file, of both image sets and the host build: every row is that run's.
    ("| module file | clang images: lines | GCC images: lines | host: lines | host: regions |",
     "the lines of a whole scripts/coverage.sh run per module file, in the rows below it"),
    ("| all module files | 381 of 381 (100%) | 416 of 416 (100%) | 606 of 648 (93%) | 457 of 479 (95%) |",
     "the same run's totals"),
]
