"""README's excerpts of the boot story: each ```text block that starts with "$ build/default/tools/
boot_story [OPTION]..." is run with those options, and each run of lines between "..." lines must
appear in its output, one run after the other. Routine offsets ("+0x4a") are not compared: they
move with every change to the code."""
import re
import shlex
import sys

from story_check import fail, run

boot_story, readme = sys.argv[1], sys.argv[2]
COMMAND = "$ build/default/tools/boot_story"
OFFSET = re.compile(r"\+0x[0-9a-f]+(?=[:(])")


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
    want = [OFFSET.sub("", line) for line in run_lines]
    have = [OFFSET.sub("", line) for line in output]
    for i in range(start, len(have) - len(want) + 1):
        if have[i:i + len(want)] == want:
            return i + len(want)
    return -1


text = open(readme).read()
blocks = [b.splitlines() for b in re.findall(r"```text\n(.*?)```", text, re.S)]
excerpts = [b for b in blocks if b and b[0].startswith(COMMAND)]
failures = [] if excerpts else ["README has no boot story excerpt"]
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
