"""What image_coverage's lcov tracefile counts as run, from records made by hand: one block that
holds a single instruction, on one copy of one image. The lines run must be exactly the lines the
debug twin gives that instruction, the line it lies on and the line of every call it was inlined
through, under the test of that image set and copy alone, with the one routine that holds it run.
Instruction starts come from llvm-objdump, places from llvm-symbolizer, both asked here."""
import os
import re
import struct
import subprocess
import sys
import tempfile

from story_check import fail, run

image_coverage, build, symbolizer, objdump = sys.argv[1:5]


def layout(path):
    """(image base, first section's RVA) from the PE headers."""
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    base = struct.unpack_from("<Q", data, optional + 24)[0] if magic == 0x20B else \
        struct.unpack_from("<I", data, optional + 28)[0]
    first_section = optional + sections_size
    return base, struct.unpack_from("<I", data, first_section + 12)[0]


def instruction_starts(path):
    base, _ = layout(path)
    listing = run([objdump, "-d", "--no-show-raw-insn", path]).stdout
    return [int(address, 16) - base for address in re.findall(r"^\s*([0-9a-f]+):\s", listing, re.M)]


def places(image, rvas):
    """For each RVA of the shipped image, the (file, line) of every frame its twin gives."""
    folder, name = os.path.split(image)
    twin = os.path.join(build, folder, "debug", name)
    shift = layout(twin)[1] - layout(os.path.join(build, image))[1]
    answer = subprocess.run([symbolizer, "--inlines", "--relative-address", "--relativenames",
                             "--functions=short", "--output-style=LLVM", f"--obj={twin}"],
                            input="".join(f"0x{rva + shift:x}\n" for rva in rvas), capture_output=True, text=True,
                            timeout=60).stdout
    result = []
    for block in answer.split("\n\n")[:len(rvas)]:
        frames = set()
        for place in block.splitlines()[1::2]:
            file, line = place.rsplit(":", 2)[:2]
            if file != "??" and line != "0":
                frames.add((file, int(line)))
        result.append(frames)
    return result


def traced(path):
    """{test: ({(file, line) run}, routines run)} of a tracefile."""
    tests = {}
    for text in open(path).read().splitlines():
        if text.startswith("TN:"):
            run_lines, routines = tests.setdefault(text[3:], (set(), []))
        elif text.startswith("SF:"):
            source = text[3:]
        elif text.startswith("DA:"):
            line, count = text[3:].split(",")
            if int(count) > 0:
                run_lines.add((source, int(line)))
        elif text.startswith("FNDA:"):
            count, name = text[5:].split(",", 1)
            if int(count) > 0:
                routines.append(name)
    return tests


def first_instruction(image, inlined):
    """The entry's first instruction, or the first whose place has a call inlined through."""
    starts = instruction_starts(os.path.join(build, image))
    if not inlined:
        data = open(os.path.join(build, image), "rb").read()
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        return struct.unpack_from("<I", data, pe + 24 + 16)[0], None
    for rva, frames in zip(starts, places(image, starts)):
        if len(frames) >= 2:
            return rva, frames
    return None, None


CASES = [
    # name, image, copy, test, whether the instruction is to lie in inlined code
    ("the PEI entry's first instruction", "PlatformMemDataPei.efi", "pei", "clang_pei", False),
    ("inlined code on the SMM copy alone", "PlatformHookDxe.efi", "smm", "clang_smm", True),
    ("inlined code of the GCC image's DXE copy", "gcc/PlatformHookDxe.efi", "dxe", "gcc_dxe", True),
]

failures = []
for name, image, copy, test, inlined in CASES:
    if not os.path.exists(os.path.join(build, image)):
        print(f"{name}: left out, the build made no {image}")
        continue
    rva, frames = first_instruction(image, inlined)
    if rva is None:
        failures.append(f"{name}: no instruction of {image} lies in inlined code")
        continue
    expected = frames if frames is not None else places(image, [rva])[0]
    with tempfile.TemporaryDirectory() as scratch:
        with open(os.path.join(scratch, "blocks-1.txt"), "w") as record:
            record.write(f"{image} {copy} {rva:x} 1\n")
        tracefile = os.path.join(scratch, "image.info")
        tool = run([image_coverage, scratch, build, "--lcov", tracefile])
        if tool.returncode != 0:
            failures.append(f"{name}: image_coverage exits {tool.returncode}: {tool.stderr.strip()}")
            continue
        tests = traced(tracefile)
    print(f"{name}: {image} +0x{rva:x} at {sorted(expected)}")
    if set(tests) != {test}:
        failures.append(f"{name}: the tracefile's tests are {sorted(tests)}, not {test} alone")
        continue
    run_lines, routines = tests[test]
    if not expected or run_lines != expected:
        failures.append(f"{name}: lines run {sorted(run_lines)},"
                        f" the twin places the instruction at {sorted(expected)}")
    if len(routines) != 1:
        failures.append(f"{name}: routines run {routines}, not the one that holds the instruction")
fail(failures)
