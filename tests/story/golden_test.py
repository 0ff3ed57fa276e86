"""The default board's story against its golden file: the stable facts (no allocation addresses,
image sizes or measured costs). After a change that is meant to alter the story, regenerate it with
  build/default/tools/boot_story --json-stable tests/story/boot_story.golden.json
and read the diff before committing it."""
import difflib
import sys
import tempfile

from story_check import run

boot_story, golden = sys.argv[1], sys.argv[2]
with tempfile.NamedTemporaryFile(suffix=".json") as out:
    result = run([boot_story, "--json-stable", out.name])
    now = open(out.name).read().splitlines(keepends=True)
want = open(golden).read().splitlines(keepends=True)
if result.returncode != 0:
    print(f"FAIL: the story exits {result.returncode}: {result.stderr}")
    sys.exit(1)
if now != want:
    sys.stdout.writelines(difflib.unified_diff(want, now, "golden", "now"))
    print(f"FAIL: the story differs from {golden}; regenerate it with the command in this test's head")
    sys.exit(1)
