"""image_coverage --check on records and lists of its own: a place left out of the list, a listed
place that ran or is no more, a list that does not read, one copy running what the other did not,
and no place in the PEI images' constants. The shipped images of the build folder are the images
checked."""
import os
import re
import subprocess
import sys
import tempfile

tool, build = sys.argv[1], sys.argv[2]
PEI, DXE = "PlatformMemDataPei.efi", "PlatformHookDxe.efi"
EVERYTHING = "0 1048576"  # a block over every instruction of the image
ENTRY = re.compile(r"^((?:clang|gcc) \S+ \S+ \S+)( #.*)?$")


def check(records, gaps, shipped=()):
    """Runs the check on `records` (lines of a block record), `gaps` (the list's text) and the
    `shipped` images it must check whether or not a record names them."""
    with tempfile.TemporaryDirectory() as folder:
        os.mkdir(os.path.join(folder, "records"))
        with open(os.path.join(folder, "records", "blocks-1.txt"), "w") as file:
            file.write("".join(line + "\n" for line in records))
        with open(os.path.join(folder, "allowed_gaps.txt"), "w") as file:
            file.write(gaps)
        return subprocess.run([tool, "--check", os.path.join(folder, "allowed_gaps.txt"),
                               os.path.join(folder, "records"), build, *shipped], capture_output=True,
                              text=True)


def places(output):
    return [m.group(1) for m in map(ENTRY.match, output.splitlines()) if m]


# A record of the PEI image in which nothing ran: every place of it is a gap to list.
nothing_ran = [f"{PEI} pei 0 0"]
every_place = places(check(nothing_ran, "").stdout)
if len(every_place) < 2:
    sys.exit(f"FAIL: a PEI image in which nothing ran gave {every_place} as its places")
# The constants the PEI links merge into their code section are not instructions: no place lies in
# them, in either image set.
DATA = {"MemoryDataTable", "MemoryDataPpi", "MemoryDataPpiGuid", "StallPpiGuid", "StallNotifyDescriptor"}
pei_images = [PEI] + ([f"gcc/{PEI}"] if os.path.exists(os.path.join(build, "gcc", PEI)) else [])
for image in pei_images:
    found = places(check([f"{image} pei 0 0"], "").stdout)
    in_data = [p for p in found if p.split()[2].lstrip("_") in DATA]
    if not found or in_data:
        sys.exit(f"FAIL: {image}'s places are {found}; in its constants: {in_data}")

listed = "because: the test's own reason\n" + "".join(p + "\n" for p in every_place)
left_out = "because: the test's own reason\n" + "".join(p + "\n" for p in every_place[1:])
one_place = "because: the test's own reason\n" + every_place[0] + "\n"
routine = every_place[0].split()[2]

cases = [
    # name, records, list, exit status, lines the output must hold[, shipped images]
    ("every place listed", nothing_ran, listed, 0, ["every instruction not executed is in"]),
    ("a place left out", nothing_ran, left_out, 1, ["not in", every_place[0]]),
    ("a listed place that ran", [f"{PEI} pei {EVERYTHING}"], one_place, 1,
     ["remove", f"line 2: {every_place[0]} # every instruction ran"]),
    ("a listed place that is no more", [f"{PEI} pei {EVERYTHING}"],
     f"because: gone\nclang {PEI} {routine} nowhere.cpp:1\n", 1, ["# no such place any more"]),
    ("an entry without a reason", nothing_ran, every_place[0] + "\n", 2, ["line 1", "because:"]),
    ("an entry of three fields", nothing_ran, f"because: x\nclang {PEI} {routine}\n", 2,
     ["line 2", "SET IMAGE ROUTINE PLACE"]),
    ("a set of no compiler", nothing_ran, f"because: x\nmsvc {PEI} {routine} +0x0\n", 2, ["line 2", "msvc"]),
    ("an entry listed twice", nothing_ran, listed + every_place[0] + "\n", 2, ["listed twice"]),
    # The SMM copy ran everything, the DXE copy nothing: executed, since a copy ran it.
    ("one copy ran it", [f"{DXE} dxe 0 0", f"{DXE} smm {EVERYTHING}"], "", 0, ["(0 places)"]),
    ("neither copy ran it", [f"{DXE} dxe 0 0", f"{DXE} smm 0 0"], "", 1, ["not in"]),
    # No test ran the DXE image at all: it is checked all the same, being shipped.
    ("a shipped image no test ran", [f"{PEI} pei {EVERYTHING}"], "", 1, [f"{DXE}: 0 of", "not in"], [DXE]),
]
failures = []
for name, records, gaps, status, expected, *shipped in cases:
    result = check(records, gaps, *shipped)
    if result.returncode != status:
        failures.append(f"{name}: exit status {result.returncode}, not {status}:\n{result.stdout}{result.stderr}")
    for text in expected:
        if text not in result.stdout:
            failures.append(f"{name}: the output does not say {text!r}:\n{result.stdout}")
for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
