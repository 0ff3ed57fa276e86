"""Where the story takes the modules from: by default the board boots from PlatformModules.fv and
its dispatchers start the copies by their depex, so --smm-first cannot put the SMM copy first (the
board lists it first and it waits); --from-images loads the .efi files and tries the SMM copy
first when asked, which the board's strict SMM stops (the copy would leave a notification in SMRAM
for boot services), so the story goes on with the DXE copy first. On both back-ends."""
import json
import os
import sys
import tempfile

from story_check import fail, run

boot_story = sys.argv[1]
VOLUME_BASE, VOLUME_SIZE = 0xFFF00000, 0x10000
DXE, SMM = "PlatformHookDxe (DXE)", "PlatformHookDxe (SMM)"

# (name, options, listed, started in order with what waited then, the SMM copy's start is told in)
cases = [
    ("volume", [], [DXE, SMM], [(DXE, []), (SMM, [])], "smm_copy"),
    ("volume, SMM listed first", ["--smm-first"], [SMM, DXE], [(DXE, [SMM]), (SMM, [])], "smm_copy"),
    ("images", ["--from-images"], None, None, "smm_copy"),
    ("images, SMM first", ["--from-images", "--smm-first"], None, None, "smm_copy"),
]

help_text = run([boot_story, "--help"]).stdout
failures = []
for backend in ["image", "native"] if "image|native" in help_text else ["native"]:
    for name, options, listed, started, smm_chapter in cases:
        label = f"{backend}, {name}"
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, "story.json")
            result = run([boot_story, "--backend", backend, *options, "--json", path])
            if result.returncode != 0:
                failures.append(f"{label}: exit status {result.returncode}: {result.stderr.strip()}")
                continue
            with open(path) as f:
                report = json.load(f)
        chapters = report["chapters"]
        from_volume = listed is not None
        if report["board"]["from_volume"] != from_volume:
            failures.append(f"{label}: board.from_volume is {report['board']['from_volume']}")
        if any("not there yet" in note for note in report["notes"]):
            failures.append(f"{label}: the note that loading from the volume is missing is still printed")
        pei, dxe = chapters["pei"], chapters["dxe_startup"]
        if from_volume:
            if [s["name"] for s in pei.get("started", [])] != ["PlatformMemDataPei"]:
                failures.append(f"{label}: the PEI dispatcher started {pei.get('started')}")
            if dxe.get("listed") != listed:
                failures.append(f"{label}: the board listed {dxe.get('listed')}, not {listed}")
            got = [(s["name"], s["waiting"]) for s in dxe.get("started", [])]
            if got != started:
                failures.append(f"{label}: the dispatchers started {got}, not {started}")
            if "--smm-first" in options and dxe.get("order") != {"dxe_first": True}:
                failures.append(f"{label}: the order the dispatchers chose is not told: {dxe.get('order')}")
            if chapters["smm_copy"].get("started_by") != "SMM dispatcher":
                failures.append(f"{label}: the SMM chapter does not go on with the dispatcher's SMM copy")
        elif "started" in pei or "listed" in dxe:
            failures.append(f"{label}: a dispatch is told though the modules come from their files")
        if smm_chapter not in chapters or "entry_status" not in chapters[smm_chapter]:
            failures.append(f"{label}: the SMM copy's start is not told in {smm_chapter}")
        if "smm_first" in chapters:
            outcome = chapters["smm_first"].get("outcome", {})
            if from_volume or "--smm-first" not in options:
                failures.append(f"{label}: the SMM copy was run ahead of the dispatchers")
            elif not outcome.get("stopped") or "called outside SMM" not in outcome.get("message", ""):
                failures.append(f"{label}: the board's stop of the SMM copy run first is not told: {outcome}")
        # The PEI module runs in place: from the volume on the image back-end, its notify routine
        # lies in the volume's flash.
        notify = pei["notify_registered"][0]["function"]
        in_volume = VOLUME_BASE <= notify < VOLUME_BASE + VOLUME_SIZE
        if backend == "image" and in_volume != from_volume:
            failures.append(f"{label}: the PEI notify routine at 0x{notify:x} is {'' if in_volume else 'not '}in the volume")
fail(failures)
