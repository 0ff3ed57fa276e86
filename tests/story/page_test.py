"""The --html page in a real browser (headless Chromium): it loads with no console error, its
script finds every block of the memory map drawn, the DOM holds the map's regions and blocks, and a
screenshot is made. Skipped (exit 77) with the reason where Chromium is missing."""
import os
import re
import shutil
import sys
import tempfile

from story_check import fail, run

boot_story, out_dir = sys.argv[1], sys.argv[2]
browser = shutil.which("chromium") or shutil.which("chromium-browser")
if browser is None:
    print("SKIP: no chromium on PATH (Debian package chromium; scripts/setup.sh installs it)")
    sys.exit(77)

failures = []
page = os.path.join(out_dir, "boot_story.html")
shot = os.path.join(out_dir, "boot_story.png")
result = run([boot_story, "--html", page])
if result.returncode != 0:
    fail([f"the story exits {result.returncode}"])
html = open(page).read()
# Self-contained: nothing is fetched from anywhere.
for outside in re.findall(r'(?:src|href)="(?!#)[^"]*"|url\(|@import|<link', html):
    failures.append(f"the page refers outside itself: {outside}")


def browse(*args):
    profile = tempfile.mkdtemp()
    argv = [browser, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
            "--enable-logging=stderr", "--v=0", *args, "file://" + os.path.abspath(page)]
    if os.geteuid() == 0:
        argv.insert(1, "--no-sandbox")  # Chromium refuses to run its sandbox as root
    try:
        return run(argv)
    finally:
        shutil.rmtree(profile, ignore_errors=True)


dom = browse("--dump-dom")
if dom.returncode != 0:
    failures.append(f"chromium --dump-dom exits {dom.returncode}")
console = [line for line in dom.stderr.splitlines() if "CONSOLE" in line or "Uncaught" in line]
failures += [f"console: {line}" for line in console]
if 'data-map-checked="yes"' not in dom.stdout:
    failures.append("the page's own check of the map did not run or found a block not drawn")
for region in ["flash", "memory", "SMRAM", "vault"]:
    if f'data-region="{region}"' not in dom.stdout:
        failures.append(f"the map has no region {region}")
for block in ["PlatformMemDataPei", "PlatformHookDxe (DXE copy)", "PlatformHookDxe (SMM copy)",
              "ACPI NVS record (token 62)", "SMM record (token 63)", "table pages, boot-time appends",
              "vault entry SCRIPT_DATA_GUID", "MemoryDataTable"]:
    if f'data-block="{block}"' not in dom.stdout:
        failures.append(f"the map has no block {block}")
for step in ["pei", "dxe_smm_ready_to_lock", "smm_ready_to_lock", "run_time_appends", "s3_resume"]:
    if f'data-step="{step}"' not in dom.stdout:
        failures.append(f"the timeline has no step {step}")

browse("--window-size=1280,1800", f"--screenshot={shot}")
if not os.path.exists(shot) or open(shot, "rb").read(8) != b"\x89PNG\r\n\x1a\n":
    failures.append(f"no screenshot at {shot}")
else:
    print(f"screenshot: {shot}")
fail(failures)
