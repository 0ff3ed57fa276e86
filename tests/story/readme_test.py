"""README's excerpts of the boot story: each ```text block that starts with "$ build/default/tools/
boot_story [OPTION]..." is run with those options, and each run of lines between "..." lines must
appear in its output, one run after the other. Routine offsets ("+0x4a") and source line numbers
("register_walker.cpp:67") are not compared: they move with every change to the code, and the tests
of each report hold the lines to the sources. Nor are the routines code was inlined into (", inlined
into HookProgramRegisterTable"): what the optimiser folds is not the excerpt's to fix; the file and
the routine the source names are compared.

A block that starts with "$ build/default/tools/boot_story --gdb PORT" is a debugging session: the
story runs with --gdb on a free port, gdb-multiarch runs the "(gdb) " lines in batch mode on the
command line the story prints, and the other lines after the first command must appear in gdb's
output in their order, "..." inside a line standing for any text (addresses and values move with
the build). Skipped when gdb-multiarch is missing."""
import os
import re
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile

from story_check import fail, run

boot_story, readme = sys.argv[1], sys.argv[2]
COMMAND = "$ build/default/tools/boot_story"
OFFSET = re.compile(r"\+0x[0-9a-f]+(?=[:(])")
LINE = re.compile(r"(\.cpp|\.h):[0-9]+\b")
INLINED = re.compile(r", inlined into [^,:()]+")


def comparable(line):
    return INLINED.sub("", LINE.sub(r"\1:N", OFFSET.sub("", line)))


def runs(lines):
    """The block's lines split at "..." lines, empty runs dropped."""
    out, current = [], []
    for line in lines:
        if line == "...":
            out.append(current)
            current = []
        else:
            current.append(line)
    out.append(current)
    return [r for r in out if r]


def find(run_lines, output, start):
    """Where run_lines lies in output from start on, or -1."""
    want = [comparable(line) for line in run_lines]
    have = [comparable(line) for line in output]
    for i in range(start, len(have) - len(want) + 1):
        if have[i:i + len(want)] == want:
            return i + len(want)
    return -1


GDB_COMMAND = COMMAND + " --gdb PORT"


def gdb_session(block):
    """The failures of one debugging session in the README."""
    commands = [line[len("(gdb) "):] for line in block if line.startswith("(gdb) ")]
    first = next(i for i, line in enumerate(block) if line.startswith("(gdb) "))
    wanted = [line for line in block[first:] if not line.startswith("(gdb) ") and line != "..."]
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    story = subprocess.Popen([boot_story, "--gdb", str(port), *shlex.split(block[0][len(GDB_COMMAND):])],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    command_line = next((line.split("connect with: ", 1)[1] for line in story.stderr if "connect with: " in line), None)
    if command_line is None:
        story.kill()
        return [f"{block[0]}: the story printed no gdb command line"]
    with tempfile.NamedTemporaryFile("w", suffix=".gdb", delete=False) as script:
        script.write("set pagination off\nset confirm off\n" + "\n".join(commands) + "\n")
    argv = shlex.split(command_line)
    try:
        output = subprocess.run([shutil.which("gdb-multiarch"), "-nx", "-batch", *argv[1:], "-x", script.name],
                                capture_output=True, text=True, timeout=60).stdout.splitlines()
    finally:
        os.unlink(script.name)
        story.communicate(timeout=60)
    at = 0
    for line in wanted:
        pattern = re.compile(".*".join(re.escape(part) for part in comparable(line).split("...")) + "$")
        at = next((i + 1 for i in range(at, len(output)) if pattern.match(comparable(output[i]))), -1)
        if at < 0:
            return [f"{block[0]}: gdb did not print (in this order) {line!r}; it printed:\n" + "\n".join(output)]
    return []


text = open(readme).read()
blocks = [b.splitlines() for b in re.findall(r"```text\n(.*?)```", text, re.S)]
excerpts = [b for b in blocks if b and b[0].startswith(COMMAND) and not b[0].startswith(GDB_COMMAND)]
failures = [] if excerpts else ["README has no boot story excerpt"]
for block in [b for b in blocks if b and b[0].startswith(GDB_COMMAND)]:
    if shutil.which("gdb-multiarch") is None:
        print(f"skipped without gdb-multiarch: {block[0]}")
        continue
    failures += gdb_session(block)
for block in excerpts:
    options = shlex.split(block[0][len(COMMAND):])
    result = run([boot_story, *options])
    if result.returncode != 0:
        failures.append(f"{block[0]}: exit status {result.returncode}")
        continue
    output, at = result.stdout.splitlines(), 0
    for lines in runs(block[1:]):
        at = find(lines, output, at)
        if at < 0:
            failures.append(f"{block[0]}: not printed (in this order): {lines[0]!r} ... {lines[-1]!r}")
            break
fail(failures)
