"""README's option table lists the options boot_story --help gives (which come from the one option
table in tools/story_options.cpp): the same names with the same value names, in the same order."""
import re
import sys

from story_check import fail, run

boot_story, readme = sys.argv[1], sys.argv[2]

# --help: "  --name VALUE   what it does"; a value name is upper case or lists choices with "|".
HELP_LINE = re.compile(r"^  (--[a-z-]+)(?: ([A-Z]+|\S+\|\S+))?(?:\s|$)")
in_help = [m.groups() for m in map(HELP_LINE.match, run([boot_story, "--help"]).stdout.splitlines()) if m]

# README: the table under "| option (default) | what it does |"; each `--name VALUE` code span of a
# row's first column is an option.
lines = open(readme).read().splitlines()
start = lines.index("| option (default) | what it does |") + 2
in_readme = []
for line in lines[start:]:
    if not line.startswith("|"):
        break
    first = re.split(r"(?<!\\)\|", line)[1]
    for span in re.findall(r"`(--[^`]+)`", first):
        name, _, value = span.replace("\\|", "|").partition(" ")
        in_readme.append((name, value or None))

failures = []
if not in_help:
    failures.append("boot_story --help lists no option")
if in_readme != in_help:
    failures.append(f"README's option table lists {in_readme}, but boot_story --help lists {in_help}")
fail(failures)
