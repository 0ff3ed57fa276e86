"""Every line the boot story prints has its counterpart in --json, and every member of the JSON
has its line: a fact under the chapter's key, a list entry per line of its label."""
import collections
import json
import os
import sys
import tempfile

from story_check import LABEL, fail, key, run

boot_story = sys.argv[1]
variants = [
    ("default", []),
    ("trace", ["--trace"]),
    ("smm first", ["--smm-first"]),
    ("from images", ["--from-images"]),
    ("from images, smm first", ["--from-images", "--smm-first"]),
    ("from images, trace", ["--from-images", "--trace"]),
    ("devices absent", ["--devices-absent"]),
    ("no register access", ["--no-register-access", "--no-outside-hook"]),
    ("config token", ["--config-token", "0xFFFFFFFF"]),
    ("native", ["--backend", "native"]),
]


def scalar_texts(value):
    """The ways a JSON scalar can be printed in the text."""
    if isinstance(value, bool):
        return None  # TRUE/FALSE, enabled/disabled, NULL: not checked by spelling
    if isinstance(value, int):
        return {str(value), f"0x{value:x}", f"0x{value:08x}", f"0x{value:X}", f"0x{value:02X}"}
    if isinstance(value, str):
        return {value}
    return None


def value_shown(value, text):
    """A fact's JSON value agrees with its text: a scalar is printed in it; of an object, every
    scalar member that the text names ("length 706") is. The JSON may hold more than the text
    (decoded fields, sizes), but never a different value for what the text shows."""
    if isinstance(value, dict):
        lowered = text.lower()
        members = [v for k, v in value.items() if k.replace("_", " ").lower() in lowered]
    else:
        members = [value]
    for member in members:
        forms = scalar_texts(member)
        if forms is not None and not any(form in text for form in forms):
            return False
    return True


def check(name, argv):
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "story.json")
        result = run([boot_story, *argv, "--json", path])
        if result.returncode not in (0, 1):
            return [f"{name}: exit status {result.returncode}: {result.stderr.strip()}"]
        with open(path) as f:
            report = json.load(f)
    chapters = list(report["chapters"].items())
    lines = result.stdout.splitlines()
    if lines[0] != f"Boot story on the {report['board']['backend']} back-end":
        failures.append(f"{name}: first line {lines[0]!r} does not name board.backend")
    notes = [line[len("note: "):] for line in lines if line.startswith("note: ")]
    if notes != report["notes"]:
        failures.append(f"{name}: notes {notes} != JSON notes {report['notes']}")

    chapter = None
    seen = collections.Counter()
    last_item = None

    def close(chapter_key, chapter_json):
        for member, value in chapter_json.items():
            if member == "title":
                continue
            count = seen[member]
            expected = len(value) if isinstance(value, list) and member in lists else 1
            if count != expected:
                failures.append(f"{name}: {chapter_key}.{member}: {count} line(s) for {expected} JSON entr(ies)")

    lists = set()
    index = -1
    for line in lines[1:]:
        if not line or line.startswith("note: "):
            continue
        if line.startswith("== "):
            if chapter is not None:
                close(*chapters[index])
            index += 1
            if index >= len(chapters):
                failures.append(f"{name}: chapter {line!r} not in the JSON")
                break
            chapter = chapters[index][1]
            if chapter["title"] != line[3:]:
                failures.append(f"{name}: chapter {line[3:]!r} is {chapter['title']!r} in the JSON")
            seen.clear()
            lists = {m for m, v in chapter.items() if isinstance(v, list)}
            last_item = None
            continue
        if line.startswith("      "):
            if last_item is None:
                failures.append(f"{name}: continuation line without an entry: {line!r}")
            continue
        match = LABEL.match(line)
        if match is None or chapter is None:
            failures.append(f"{name}: line outside the label: text form: {line!r}")
            continue
        label, text = match.groups()
        member = key(label)
        if member not in chapter:
            failures.append(f"{name}: {chapters[index][0]}: no JSON member {member!r} for {line!r}")
            continue
        value = chapter[member]
        if member in lists and not (isinstance(value, list) and not all(isinstance(v, int) for v in value)):
            lists.discard(member)  # a fact whose value is a list of numbers
        if member in lists:
            entry = value[seen[member]] if seen[member] < len(value) else None
            last_item = entry
            if isinstance(entry, dict) and not value_shown(entry, text):
                failures.append(f"{name}: {member}[{seen[member]}] = {entry} is not what {line!r} says")
        elif not value_shown(value, text):
            failures.append(f"{name}: {member} = {value!r} is not what {line!r} says")
        seen[member] += 1
    else:
        if chapter is not None:
            close(*chapters[index])
        if index + 1 != len(chapters):
            failures.append(f"{name}: {len(chapters) - index - 1} JSON chapter(s) never printed")
    return failures


failures = []
image_backend = "image|native" in run([boot_story, "--help"]).stdout
for name, argv in variants:
    if name != "native" and not image_backend:
        argv = [*argv, "--backend", "native"]
    failures += check(name, argv)
fail(failures)
