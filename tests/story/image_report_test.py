"""The shipped images' coverage report in a real browser (headless Chromium): the boot story runs
on each image set with its blocks recorded into a scratch folder, image_coverage writes the lcov
tracefile and genhtml the report; its index and the index of each source folder load with no
console message, and together they name every module source file that has code in the images.
Skipped (exit 77) with the reason where Chromium or genhtml is missing."""
import glob
import os
import re
import shutil
import sys
import tempfile

from story_check import fail, run

boot_story, image_coverage, build, repo = sys.argv[1:5]
browser = shutil.which("chromium") or shutil.which("chromium-browser")
if browser is None:
    print("SKIP: no chromium on PATH (Debian package chromium; scripts/setup.sh installs it)")
    sys.exit(77)
genhtml = shutil.which("genhtml")
if genhtml is None:
    print("SKIP: no genhtml on PATH (Debian package lcov; scripts/setup.sh installs it)")
    sys.exit(77)

MODULE_FOLDERS = ["firmware", "drivercore", "scriptstore", "hookdxe", "memdatapei"]
# Module sources that put no instruction into a shipped image, so the report has no line of them.
NO_CODE_IN_THE_IMAGES = {
    "firmware/host_seam.cpp": "the host build's binding to the board",
    "firmware/layout_check.cpp": "pins the IA-32 layouts in an image of its own, never shipped",
    "firmware/runtime.cpp": "memcpy and memset for calls a compiler may emit; no shipped image calls them, so the links drop them",
    "memdatapei/memory_data_table.cpp": "the memory data table's rows: constants only",
}

failures = []
scratch = tempfile.mkdtemp()
try:
    records = os.path.join(scratch, "records")
    os.mkdir(records)
    compilers = ["clang"] + (["gcc"] if os.path.isdir(os.path.join(build, "gcc")) else [])
    for compiler in compilers:
        story = run([boot_story, "--compiler", compiler], env={**os.environ, "BOARD_IMAGE_COVERAGE": records})
        if story.returncode != 0:
            failures.append(f"the boot story on the {compiler} images exits {story.returncode}")
    tracefile = os.path.join(scratch, "image.info")
    tool = run([image_coverage, records, build, "--lcov", tracefile])
    if tool.returncode != 0:
        fail(failures + [f"image_coverage exits {tool.returncode}: {tool.stderr.strip()}"])
    tests = set(re.findall(r"^TN:(\S+)$", open(tracefile).read(), re.M))
    for compiler in compilers:
        for copy in ["pei", "dxe", "smm"]:
            if f"{compiler}_{copy}" not in tests:
                failures.append(f"the tracefile has no test {compiler}_{copy}")
    traced = set(re.findall(r"^SF:(\S+)$", open(tracefile).read(), re.M))
    for name in sorted(traced):
        if os.path.isabs(name) or not os.path.exists(os.path.join(repo, name)):
            failures.append(f"the tracefile names {name}, which is no file of the repository")
    html = os.path.join(scratch, "html")
    # The tracefile names sources relative to the repository.
    made = run([genhtml, "--quiet", "--show-details", "--function-coverage", "--output-directory", html, tracefile],
               cwd=repo)
    if made.returncode != 0:
        fail(failures + [f"genhtml exits {made.returncode}: {made.stderr.strip()}"])

    def browse(page):
        profile = tempfile.mkdtemp(dir=scratch)
        argv = [browser, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                f"--user-data-dir={profile}", "--enable-logging=stderr", "--v=0", "--dump-dom",
                "file://" + page]
        if os.geteuid() == 0:
            argv.insert(1, "--no-sandbox")  # Chromium refuses to run its sandbox as root
        result = run(argv)
        name = os.path.relpath(page, html)
        if result.returncode != 0:
            failures.append(f"chromium exits {result.returncode} on {name}")
        failures.extend(f"console on {name}: {line}" for line in result.stderr.splitlines()
                        if "CONSOLE" in line or "Uncaught" in line)
        return result.stdout

    index = browse(os.path.join(html, "index.html"))
    expected = {name for name in traced if name.split("/")[0] in MODULE_FOLDERS}
    for folder in MODULE_FOLDERS:
        expected |= {os.path.relpath(path, repo) for path in glob.glob(os.path.join(repo, folder, "*.cpp"))}
    expected -= set(NO_CODE_IN_THE_IMAGES)
    for folder in sorted({name.split("/")[0] for name in expected}):
        if f">{folder}</a>" not in index:
            failures.append(f"the index names no folder {folder}")
            continue
        listing = browse(os.path.join(html, folder, "index.html"))
        for name in sorted(name for name in expected if name.startswith(folder + "/")):
            if f">{os.path.basename(name)}</a>" not in listing:
                failures.append(f"the report names no {name}")
    for name, reason in NO_CODE_IN_THE_IMAGES.items():
        if not os.path.exists(os.path.join(repo, name)):
            failures.append(f"{name} is gone ({reason}): drop it from NO_CODE_IN_THE_IMAGES")
finally:
    shutil.rmtree(scratch, ignore_errors=True)
fail(failures)
