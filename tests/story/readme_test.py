"""README checked against what the tools print.

Excerpts of the boot story: each ```text block that starts with "$ build/default/tools/boot_story
[OPTION]..." is run with those options, and each run of lines between "..." lines must appear in
its output, one run after the other. Routine offsets ("+0x4a") and source line numbers
("register_walker.cpp:67") are not compared: they move with every change to the code, and the tests
of each report hold the lines to the sources. Nor are the routines code was inlined into (", inlined
into HookProgramRegisterTable"): what the optimiser folds is not the excerpt's to fix; the file and
the routine the source names are compared.

A block that starts with "$ build/default/tools/boot_story --gdb PORT" is a debugging session: the
story runs with --gdb on a free port, gdb-multiarch runs the "(gdb) " lines in batch mode on the
command line the story prints, and the other lines after the first command must appear in gdb's
output in their order, "..." inside a line standing for any text (addresses and values move with
the build). Skipped when gdb-multiarch is missing.

Figures: each of readme_figures.CLAIMS, filled from the tools' output (image_costs --json, fv_pack
--show, the files' sizes, the budget tests' constants, the fault sweep's line, smm_isolation; the
gcc_ sources from the same tools on the GCC images), must be in README; see readme_figures.py for
what is measured where and what is not checked. Where the build made no GCC images, the claims of
the gcc_ sources are only found in README, their figures unchecked."""
import argparse
import json
import os
import re
import shlex
import shutil
import socket
import subprocess
import tempfile

import readme_figures
from story_check import fail, run

parser = argparse.ArgumentParser()
parser.add_argument("boot_story")
parser.add_argument("readme")
parser.add_argument("--image-costs", required=True)
parser.add_argument("--fv-pack", required=True)
parser.add_argument("--smm-isolation", required=True)
parser.add_argument("--board-tests", required=True)
parser.add_argument("--build", required=True, help="the build tree that holds the images")
args = parser.parse_args()
boot_story, readme = args.boot_story, args.readme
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


def check_gdb_sessions(text):
    """The failures of README's debugging sessions."""
    blocks = [b.splitlines() for b in re.findall(r"```text\n(.*?)```", text, re.S)]
    failures = []
    for block in [b for b in blocks if b and b[0].startswith(GDB_COMMAND)]:
        if shutil.which("gdb-multiarch") is None:
            print(f"skipped without gdb-multiarch: {block[0]}")
            continue
        failures += gdb_session(block)
    return failures


def check_excerpts(text):
    """The failures of README's boot story excerpts."""
    blocks = [b.splitlines() for b in re.findall(r"```text\n(.*?)```", text, re.S)]
    excerpts = [b for b in blocks if b and b[0].startswith(COMMAND) and not b[0].startswith(GDB_COMMAND)]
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
    return failures


# Figures -------------------------------------------------------------------------------------------

FIELD = re.compile(r"\{([a-z_]+):([^{}]+)\}")
NUMBER = re.compile(r"(?<![\w.])\d+(?:,\d{3})*(?:\.\d+)?")
CONSTANT = re.compile(r"constexpr uint64_t (k\w+) = (\d+);")
BUDGET_ENTRY = re.compile(r"\{\"([^\"]+)\", (\d+)\}|\{measure::kRunTimeAppendRoutine, (\d+)\}")
RUN_TIME_APPEND = "slot 9 selector 0 in SMM, run time"  # measure::kRunTimeAppendRoutine
SWEEP = re.compile(r"\[ sweep +\] (\d+) service calls in the story, (\d+) runs with one of them failing;"
                   r" in (\d+) a lost .*; in (\d+) SMM code was called outside SMM")
RACE_SCENARIO = re.compile(r"^\[ sweep +\] [^:]+: \d+ read sites, honest run (\d+) instructions, bound (\d+)$", re.M)
RACE_SITE = re.compile(r"^\[ sweep +\]   .*: (ok|FINDING)$", re.M)
RACE_RUNS = re.compile(r"^\[ sweep +\] .*: (\d+) raced runs$", re.M)
SCALE = re.compile(r"\[ scale +\] .*, (\d+) MiB volume of (\d+) files:")


def flat(text):
    """Text with every run of white space as one space: README wraps its paragraphs."""
    return re.sub(r"\s+", " ", text)


def symbol_name(names):
    """The routine's own name in an lld-link map name ("?Send@?A0x9D@@YA_N..." -> "Send")."""
    first = names.split(" = ")[0]
    return first[1:].split("@")[0] if first.startswith("?") else first.lstrip("_")


def budgets(source_dir, table_name):
    """The budget tests' constants, and the instruction budget of each routine in table_name."""
    constants, before = {}, {}
    for name in ("image_budget_test.cpp", "volume_te_test.cpp", "image_sets_test.cpp"):
        source = open(os.path.join(source_dir, "tests", name)).read()
        constants.update((k, int(v)) for k, v in CONSTANT.findall(source))
        if f" {table_name}[]" in source:
            table = source[source.index(f" {table_name}[]"):]
            table = table[:table.index("};")]
            for routine, count, run_time in BUDGET_ENTRY.findall(table):
                before[routine or RUN_TIME_APPEND] = int(count or run_time)
    return constants, before


def image_costs(compiler, failures):
    """The figures of `image_costs --compiler COMPILER --json`, by source; None where it fails."""
    costs = run([args.image_costs, "--compiler", compiler, "--json"])
    if costs.returncode != 0:
        if compiler == "clang":
            failures.append(f"image_costs --json: exit status {costs.returncode}")
        return None
    costs = json.loads(costs.stdout)
    out = {"image": {}}
    for image in costs["images"]:
        out["image"][image["file"] + ":file_alignment"] = image["file_alignment"]
        out["image"][image["file"] + ":section_alignment"] = image["section_alignment"]
    out["section"] = {f'{i["file"]}:{s["name"]}': s["virtual_size"] for i in costs["images"] for s in i["sections"]}
    out["raw"] = {f'{i["file"]}:{s["name"]}': s["raw_size"] or "none" for i in costs["images"] for s in i["sections"]}
    out["instructions"] = {r["routine"]: r["instructions"] for r in costs["routines"]}
    out["stack"] = {r["routine"]: r["stack_bytes"] for r in costs["routines"]}
    out["symbol"] = {}
    for symbol in costs["symbols"]:
        prefix = f'{symbol["image"]}:{symbol_name(symbol["names"])}:'
        for field in ("bytes", "section", "object"):
            out["symbol"].setdefault(prefix + field, symbol[field])
    return out


def volume_figures(path):
    """What `fv_pack --show` says of the volume at path."""
    shown = run([args.fv_pack, "--show", path]).stdout
    te, free = re.search(r"TE image (\d+) bytes", shown), re.search(r"(\d+) bytes after the last", shown)
    out = {"te": te and int(te[1]), "free": free and int(free[1])}
    for key, pattern in (("attributes", r"attributes (0x[0-9A-F]+)"), ("alignment", r"\(alignment (\d+)\)"),
                         ("image_base", r"ImageBase (0x[0-9A-F]+)"),
                         ("pei_alignment", r"PEIM .* data aligned to (\d+)")):
        found = re.search(pattern, shown)
        out[key] = found and found[1]
    return out


def race_figures(output):
    """The race sweep's figures from the [ sweep ] lines of one back-end's runs."""
    sites = RACE_SITE.findall(output)
    slack = {int(bound) - 4 * int(honest) for honest, bound in RACE_SCENARIO.findall(output)}
    return {"sites": len(sites), "findings": sites.count("FINDING"),
            "runs": sum(map(int, RACE_RUNS.findall(output))),
            "slack": f"{slack.pop():,}" if len(slack) == 1 else f"<{len(slack)} different bounds>"}


def by_backend(output):
    """The output of each gtest back-end (the parameter after the last "/" of a test's name)."""
    parts = {}
    for block in re.split(r"^\[ RUN +\] ", output, flags=re.M)[1:]:
        name = block.split("\n", 1)[0].strip()
        parts.setdefault(name.rsplit("/", 1)[-1], []).append(block)
    return {backend: "".join(blocks) for backend, blocks in parts.items()}


def isolation_figures(compiler):
    """smm_isolation's rows and its count of accesses left out, on one compiler's image."""
    isolation = run([args.smm_isolation, "--compiler", compiler]).stdout
    left_out = re.search(r"\(not listed\): (\d+)", isolation)
    return {"rows": len(re.findall(r"^  reach: ", isolation, re.M)), "left_out": left_out and int(left_out[1])}


def measure(failures):
    """Every figure the claims name, by source, from the tools' output."""
    out = image_costs("clang", failures)
    if out is None:
        return None
    gcc = image_costs("gcc", failures)
    out["file"] = {}
    for root, _, files in os.walk(args.build):
        for name in files:
            if name.endswith((".efi", ".ffs", ".fv")):
                path = os.path.join(root, name)
                out["file"][os.path.relpath(path, args.build)] = os.path.getsize(path)
    out["volume"] = volume_figures(os.path.join(args.build, "PlatformModules.fv"))
    source_dir = os.path.dirname(os.path.abspath(readme))
    out["budget"], out["before"] = budgets(source_dir, "kInstructionBudgets")
    # Both back-ends, which must agree.
    sweep = SWEEP.findall(sweep_run.communicate(timeout=150)[0])
    if len(set(sweep)) != 1:
        failures.append(f"the fault sweep printed {len(sweep)} [ sweep ] lines that agree on {len(set(sweep))}")
    out["sweep"] = dict(zip(("calls", "runs", "lost", "stopped"), map(int, sweep[0]))) if sweep else {}
    scale = set(SCALE.findall(run([args.board_tests, "--gtest_filter=VolumeReaderScaleTest.*"]).stdout))
    if len(scale) != 1:
        failures.append(f"the volume reader's scale test printed {len(scale)} different volumes")
    mib, files = next(iter(scale)) if scale else (None, None)
    out["scale"] = {"mib": mib, "files": files and f"{int(files):,}"}
    race = by_backend(race_run.communicate(timeout=250)[0])
    out["race"] = race_figures(race.get("Image", ""))
    out["isolation"] = isolation_figures("clang")
    if gcc is not None:
        out["gcc_file"] = {k[len("gcc/"):]: v for k, v in out["file"].items() if k.startswith("gcc/")}
        for source, figures in gcc.items():
            out["gcc_" + source] = figures
        out["gcc_volume"] = volume_figures(os.path.join(args.build, "gcc", "PlatformModules.fv"))
        out["gcc_before"] = budgets(source_dir, "kGccInstructionBudgets")[1]
        out["gcc_race"] = race_figures(race.get("ImageGcc", ""))
        out["gcc_isolation"] = isolation_figures("gcc")
    return out


def fill(claim, figures):
    """The claim with its figures filled in; several routines for one figure must agree."""
    def value(field):
        source, key = field[1], field[2]
        keys = key.split("+") if source.replace("gcc_", "") in ("instructions", "stack", "before") else [key]
        values = {str(figures[source].get(k, f"<no {source} {k}>")) for k in keys}
        return values.pop() if len(values) == 1 else "<" + " / ".join(sorted(values)) + " disagree>"
    return FIELD.sub(value, claim)


def check_figures(text):
    """The failures of README's figures: claims not in README, and unchecked numbers."""
    failures = []
    figures = measure(failures)
    if figures is None:
        return failures
    text = flat(text)
    covered = []  # spans of the flat text whose numbers are checked or set aside
    for claim in readme_figures.CLAIMS:
        if "{gcc_" in claim and "gcc_image" not in figures:
            # No GCC images: the claim's text and its other figures are still README's, GCC's
            # figures whatever they are.
            pieces = FIELD.split(claim)
            pattern = ""
            for i in range(0, len(pieces), 3):
                pattern += re.escape(flat(pieces[i]))
                if i + 2 < len(pieces):
                    field = "{" + pieces[i + 1] + ":" + pieces[i + 2] + "}"
                    pattern += r"\S+?" if pieces[i + 1].startswith("gcc_") else re.escape(fill(field, figures))
            found = re.search(pattern, text)
            if found:
                covered.append(found.span())
            else:
                said = flat(fill(claim, figures))
                failures.append(f"README should say (GCC's figures unchecked, no GCC images): {said!r}")
            continue
        filled = flat(fill(claim, figures))
        at = text.find(filled)
        if at < 0:
            # Where README says it now: around the claim's longest piece of plain text.
            anchor = max(FIELD.split(claim)[::3], key=len)
            said = text.find(flat(anchor)) if len(anchor) > 8 else -1
            now = f"; README has: ...{text[max(said - 40, 0):said + len(anchor) + 40]}..." if said >= 0 else ""
            failures.append(f"README should say: {filled!r}{now}")
            if said >= 0:  # its numbers are reported above
                covered.append((max(said - len(filled), 0), said + len(filled)))
        else:
            covered.append((at, at + len(filled)))
    for fragment, reason in readme_figures.NOT_CHECKED:
        at = text.find(flat(fragment))
        if at < 0:
            failures.append(f"README no longer says {fragment!r} ({reason}): drop it from NOT_CHECKED")
        else:
            covered.append((at, at + len(flat(fragment))))
    for first, last in readme_figures.FIGURE_SECTIONS:
        start = text.find(first)
        end = text.find(last, start) if start >= 0 else -1
        if end < 0:
            failures.append(f"README has no figures from {first!r} to {last!r}")
            continue
        for number in NUMBER.finditer(text, start, end):
            if not any(a <= number.start() and number.end() <= b for a, b in covered):
                context = text[max(number.start() - 40, 0):number.end() + 20]
                failures.append(f"README figure {number[0]} is not checked: ...{context}...")
    return failures


readme_text = open(readme).read()
# The longest runs, started first so that they run beside the others, as README gives them.
sweep_run, race_run = (subprocess.Popen([args.board_tests, f"--gtest_filter={tests}"], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
                       for tests in ("*FaultSweep*", "*SmmRaceSweep*"))
fail(check_excerpts(readme_text) + check_gdb_sessions(readme_text) + check_figures(readme_text))
