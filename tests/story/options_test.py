"""The tools' options: --help lists every option; a wrong option or value gets one line naming it
and exit status 2; the files the options ask for are written."""
import json
import os
import sys
import tempfile

from story_check import fail, run, source_line

boot_story, script_decode = sys.argv[1], sys.argv[2]
failures = []

# --help lists every option the story takes, each with what it does.
help_text = run([boot_story, "--help"]).stdout
for option in ["--backend", "--compiler", "--from-volume", "--from-images", "--config-token", "--no-register-access",
               "--no-outside-hook", "--devices-absent", "--smm-first", "--trace", "--save-script", "--json",
               "--json-stable", "--html", "--gdb", "--gdb-module", "--gdb-each-call", "--help"]:
    if f"  {option} " not in help_text:
        failures.append(f"boot_story --help does not list {option}")
for option in ["--run", "--save", "--json", "--help"]:
    if f"  {option} " not in run([script_decode, "--help"]).stdout:
        failures.append(f"script_decode --help does not list {option}")

wrong = [
    ("unknown option", [boot_story, "--verbose"], "--verbose"),
    ("unknown back-end", [boot_story, "--backend", "qemu"], "qemu"),
    ("unknown compiler", [boot_story, "--compiler", "msvc"], "msvc"),
    ("token not a number", [boot_story, "--config-token", "eight"], "eight"),
    ("token past 32 bits", [boot_story, "--config-token", "0x100000000"], "0x100000000"),
    ("negative token", [boot_story, "--config-token", "-1"], "-1"),
    ("missing value", [boot_story, "--json"], "--json"),
    ("gdb port 0", [boot_story, "--gdb", "0"], "--gdb"),
    ("gdb port past 16 bits", [boot_story, "--gdb", "65536"], "65536"),
    ("gdb module unknown", [boot_story, "--gdb-module", "PlatformHook"], "PlatformHook"),
    ("gdb on the native back-end", [boot_story, "--backend", "native", "--gdb", "1234"], "--gdb"),
    ("decoder: unknown option", [script_decode, "--verbose"], "--verbose"),
    ("decoder: no table", [script_decode], "no table file"),
    ("decoder: save without run", [script_decode, "--save", "x", "table.bin"], "--save"),
    ("decoder: missing value", [script_decode, "--run", "--json"], "--json"),
]
have_gcc = run([boot_story, "--compiler", "gcc", "--help"]).returncode == 0
for name, argv, named in wrong:
    result = run(argv)
    lines = result.stderr.strip().splitlines()
    if result.returncode != 2 or len(lines) != 1 or named not in lines[0] or result.stdout:
        failures.append(f"{name}: status {result.returncode}, stderr {result.stderr!r}")

with tempfile.TemporaryDirectory() as scratch:
    script = os.path.join(scratch, "script.bin")
    story_json = os.path.join(scratch, "story.json")
    decoded_json = os.path.join(scratch, "decoded.json")
    result = run([boot_story, "--save-script", script, "--json", story_json])
    if result.returncode != 0:
        failures.append(f"the default story exits {result.returncode}")
    with open(story_json) as f:
        table = json.load(f)["chapters"]["script_table"]
    # The saved bytes are the table the story told: the decoder reads the same nodes from them.
    if os.path.getsize(script) != table["total_length"]:
        failures.append(f"--save-script wrote {os.path.getsize(script)} bytes of a {table['total_length']}-byte table")
    result = run([script_decode, "--json", decoded_json, script])
    with open(decoded_json) as f:
        decoded = json.load(f)
    if result.returncode != 0 or decoded["nodes"] != table["node"]:
        failures.append("script_decode does not read back the nodes the story saved")
    # An address in the PCI Express window is shown with its bus, device, function and offset.
    pcie = [n for n in decoded["nodes"] if 0x80000000 <= n["address"] <= 0x8FFFFFFF]
    for node in pcie:
        a = node["address"]
        want = {"bus": a >> 20 & 0xFF, "device": a >> 15 & 0x1F, "function": a >> 12 & 7, "offset": a & 0xFFF}
        if node.get("pcie") != want:
            failures.append(f"node at +{node['offset']}: pcie {node.get('pcie')} for 0x{a:x}")
    if not pcie or any("pcie" in n for n in decoded["nodes"] if n not in pcie):
        failures.append("the PCI Express location is missing, or given outside the window")
    if "[PCI Express 00:08.0 offset 0xa80]" not in result.stdout:
        failures.append("script_decode's text does not place 0x80040a80 at 00:08.0 offset 0xa80")

# --trace names the module, the copy and the routine of every call, and lists what it did under
# it in the order it was made: the DXE entry's ACPI decode writes, the SMM entry's service calls
# made in SMM, and slot 9's walker asking for a register's address, checking that its function is
# present, then reading and writing it. The image back-end names the inner routine that made each
# access or service call, on either compiler's images; the native one the routine called.
backends = ["image", "native"] if "image|native" in help_text else ["native"]
if "image" in backends and have_gcc:
    backends.append("image --compiler gcc")
for backend in backends:
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "trace.json")
        run([boot_story, "--trace", "--backend", *backend.split(), "--json", path])
        with open(path) as f:
            events = [e for c in json.load(f)["chapters"].values() for e in c.get("trace", [])]
    calls = {(e["module"], e["copy"], e["routine"]) for e in events if e["kind"] == "call"}
    for copy in ["DXE", "SMM"]:
        if ("PlatformHookDxe", copy, "PlatformHookDxeEntry") not in calls:
            failures.append(f"{backend}: the trace has no call of the {copy} copy's PlatformHookDxeEntry")
    entry_writes = [e for e in events if e["kind"] == "access" and e["in_call_of"] == "PlatformHookDxeEntry"
                    and e["copy"] == "DXE" and e["access"] == "mem write"]
    if [(e["address"], e["value"]) for e in entry_writes[:2]] != [(0x800F8040, 0x400), (0x800F8044, 0x80)]:
        failures.append(f"{backend}: the DXE entry's ACPI writes are not traced under it: {entry_writes[:2]}")
    smm_services = [e for e in events if e["kind"] == "service" and e["copy"] == "SMM"]
    if not smm_services or any(e["mode"] != "SMM" for e in smm_services if e["in_call_of"] == "PlatformHookDxeEntry"):
        failures.append(f"{backend}: the SMM entry's service calls are missing or not made in SMM")
    first_slot9 = events.index(next(e for e in events if e["kind"] == "call" and e["routine"] == "HookProgramRegisterTable"))
    made = []
    for e in events[first_slot9 + 1:]:
        if e["kind"] == "call":
            break
        made.append(e)
    first = next((i for i, e in enumerate(made) if e.get("service") == "RegisterAddress"), None)
    steps = [e.get("service") or f"{e['access']} 0x{e['address']:x}" for e in made[first:first + 4]] if first is not None else []
    if steps != ["RegisterAddress", "mem read 0x80040000", "RegisterRead", "RegisterWrite"]:
        failures.append(f"{backend}: slot 9's first register is not traced in the order made: {steps}")
    presence = next((e for e in made if e["kind"] == "access"), None)
    if backend == "native":
        if presence is None or presence["routine"] != "HookProgramRegisterTable":
            failures.append(f"native: slot 9's presence read is not named by the routine called: {presence}")
        continue
    # The image back-end, on either compiler's images, names the walker's own lines from the debug
    # twin, whatever routine the optimiser folded the walker into: the service asked where its call
    # is, the read (an inlined MMIO accessor) through the walker's line that makes it.
    walker = "hookdxe/register_walker.cpp"
    asked = {"routine": "ApplyRegisterTable", "file": walker, "line": source_line(walker, "access->RegisterAddress(")}
    read = {"routine": "ApplyRegisterTable", "file": walker, "line": source_line(walker, "MmioRead32(PcieFunctionBase(")}
    address = made[first] if first is not None else {}

    def placed(frame, expected):
        # GCC's link-time optimisation on PE/COFF writes all the DWARF when linking, where the
        # routines inlined into others lose their names: on its images the file and line place them.
        if backend != "image" and frame and frame.get("routine") == "":
            frame = {**frame, "routine": expected["routine"]}
        return frame == expected

    if not placed(address.get("source"), asked):
        failures.append(f"{backend}: slot 9's RegisterAddress call is not placed at {asked}: {address.get('source')}")
    frames = [presence.get("source")] + presence.get("inlined", []) if presence else []
    if not any(placed(frame, read) for frame in frames):
        failures.append(f"{backend}: slot 9's presence read is not placed at {read}: {frames}")
fail(failures)
