"""The story under the real GDB: boot_story --gdb on a free port, gdb-multiarch -batch with a command
file, run the way the story's printed command line says. Checks what gdb prints at each stop (the
routines and source lines from the debug twins, memory, the value returned, a watchpoint) and
that the story's output is the same as without --gdb, on each compiler's images. Skipped (exit 77) without gdb-multiarch."""
import json
import os
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile

from story_check import fail, run

boot_story, repo = sys.argv[1], sys.argv[2]
gdb = shutil.which("gdb-multiarch")
if gdb is None:
    print("SKIP: no gdb-multiarch on PATH (Debian package gdb-multiarch; scripts/setup.sh installs it)")
    sys.exit(77)
SESSION_SECONDS = 60


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def source_line(path, text):
    """The number of the line of `path` that holds `text`: the test follows the source."""
    with open(os.path.join(repo, path)) as source:
        for number, line in enumerate(source, 1):
            if text in line:
                return number
    raise SystemExit(f"FAIL: no line of {path} holds {text!r}")


def session(story_args, commands):
    """Runs the story with --gdb and gdb with `commands`; returns gdb's output, the story's output
    and its exit status, and the failures met on the way."""
    failures = []
    port = free_port()
    story = subprocess.Popen([boot_story, "--gdb", str(port)] + story_args, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    command_line = None
    stub_lines = []
    for line in story.stderr:  # the stub prints the command line at its first stop
        stub_lines.append(line.rstrip())
        if "connect with: " in line:
            command_line = line.split("connect with: ", 1)[1].strip()
            break
    if command_line is None:
        story.kill()
        return "", "", None, [f"the story printed no gdb command line: {stub_lines}"]
    if f"target remote 127.0.0.1:{port}" not in command_line:
        failures.append(f"the command line does not name the port: {command_line}")
    with tempfile.NamedTemporaryFile("w", suffix=".gdb", delete=False) as script:
        script.write("set pagination off\nset confirm off\n" + commands)
    argv = shlex.split(command_line)
    argv[0] = gdb
    try:
        debugger = subprocess.run(argv + ["-nx", "-batch", "-x", script.name], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, timeout=SESSION_SECONDS, cwd=repo)
        gdb_output = debugger.stdout
    except subprocess.TimeoutExpired as timeout:
        gdb_output = (timeout.stdout or b"").decode() if isinstance(timeout.stdout, bytes) else (timeout.stdout or "")
        failures.append("gdb did not finish in time")
    finally:
        os.unlink(script.name)
    try:
        story_output, _ = story.communicate(timeout=SESSION_SECONDS)
    except subprocess.TimeoutExpired:
        story.kill()
        story_output, _ = story.communicate()
        failures.append("the story did not run to its end after gdb left")
    return gdb_output, story_output, story.returncode, failures


def expect_in_order(output, expected, what):
    """Each expected text after the one before in gdb's output."""
    at = 0
    for text in expected:
        found = output.find(text, at)
        if found < 0:
            return [f"{what}: gdb printed no {text!r} after what came before; gdb's output was:\n{output}"]
        at = found + len(text)
    return []


failures = []
# Each compiler's images through their own debug twins: GCC's where the build made them.
compilers = [[]]
if run([boot_story, "--compiler", "gcc", "--help"]).returncode == 0:
    compilers.append(["--compiler", "gcc"])
for compiler in compilers:
    images = " ".join(compiler) or "clang"
    with tempfile.TemporaryDirectory() as scratch:
        report = os.path.join(scratch, "story.json")
        plain = run([boot_story, *compiler, "--json", report])
        blocks = json.load(open(report))["memory_map"]
    # The SMM copy's headers ("MZ"), which code outside SMM cannot see.
    smm_copy = [block["base"] for block in blocks if block["name"] == "PlatformHookDxe (SMM copy)"]
    if not smm_copy:
        fail([f"{images}: the story maps no SMM copy"])
    smm_copy = hex(smm_copy[0])

    # The DXE copy: the slot 8 record, the slot 9 routine, a line of the walker (whatever routine the
    # optimiser folded it into), what it returns, and the DXE lock point closing the table.
    walker_line = source_line("hookdxe/register_walker.cpp", "access->RegisterWrite(")
    slot9_line = source_line("hookdxe/register_tables.cpp", "EFIAPI HookProgramRegisterTable(")
    dxe_commands = f"""
break HookApplyPortPolicyDefaults
continue
x/4xb $rcx
x/2xb {smm_copy}
delete
break *HookProgramRegisterTable
continue
info line *$pc
finish
delete
break hookdxe/register_walker.cpp:{walker_line}
continue
info line *$pc
delete
watch -l ((SCRIPT_TABLE_RECORD *)ActiveRecord)->Frozen
continue
delete
continue
"""
    output, story_output, status, met = session(compiler, dxe_commands)
    failures += met
    failures += expect_in_order(output, [
        "PlatformHookDxeEntry",  # the first stop: before the entry point's first instruction
        "HookApplyPortPolicyDefaults (Record=",
        ":\t0xff\t0xff\t0xff\t0xff",  # the record as the story hands it over: every setting unset
        f"{smm_copy}:\t0xff\t0xff",  # SMRAM read outside SMM: all ones, not the SMM copy's "MZ"
        "Breakpoint 2, HookProgramRegisterTable",
        f'Line {slot9_line} of "hookdxe/register_tables.cpp"',
        "Value returned is $1 = 0",
        # The next call, selector 1's: clang's line table names the walker's inlined frame; in GCC's
        # the walker's line lies in the routine it is inlined into.
        "ApplyRegisterTable (Selector=1" if not compiler else f"at hookdxe/register_walker.cpp:{walker_line}",
        f'Line {walker_line} of "hookdxe/register_walker.cpp" starts at address',
        "watchpoint 4: -location",
        "Old value = 0 '\\000'",
        "New value = 1 '\\001'",
        "OnDxeSmmReadyToLock () at scriptstore/store_phases.cpp",
        "exited normally",  # the stop reply when the story ends
    ], f"{images}: the DXE copy")
    if status != 0:
        failures.append(f"{images}: the story under gdb exits {status}")
    if story_output != run([boot_story, *compiler]).stdout:
        failures.append(f"{images}: the story's output differs with --gdb")

    # The PEI module's TE, running in place from flash: slot 5's routine with the IA-32 registers.
    pei_commands = """
break MemDataGetTable
continue
info registers eip
p $eip >= 0xfff00000
info registers esp
delete
continue
"""
    output, story_output, status, met = session(compiler + ["--gdb-module", "PlatformMemDataPei"], pei_commands)
    failures += met
    failures += expect_in_order(output, [
        "PlatformMemDataPeiEntry",
        "Breakpoint 1, ",
        "MemDataGetTable (",  # GCC stops inside the first line, and gdb names the address first
        "memdatapei/memory_data_slots.cpp",
        "eip            0xfff",
        "= true",  # $eip inside the flash the volume lies in
        "esp            0x",
        "exited normally",
    ], f"{images}: the PEI module")
    if story_output != run([boot_story, *compiler]).stdout:
        failures.append(f"{images}: the story's output differs with --gdb --gdb-module PlatformMemDataPei")
fail(failures)
