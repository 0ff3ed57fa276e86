"""What the boot story's tests share: running a tool, and the report's key rule."""
import re
import subprocess
import sys


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=120, **kwargs)


def key(label):
    """The JSON key of a label, as tools/report/story_report.cpp makes it."""
    out = ""
    for i, c in enumerate(label):
        if i > 0 and c.isupper() and label[i - 1].islower():
            out += "_"
        if c.isalnum():
            out += c.lower()
        elif out and out[-1] != "_":
            out += "_"
    return out.rstrip("_")


def fail(failures):
    for failure in failures:
        print("FAIL:", failure)
    sys.exit(1 if failures else 0)


LABEL = re.compile(r"^  (\S[^:]*?): (.*)$")
