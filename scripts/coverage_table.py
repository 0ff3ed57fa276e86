"""Coverage per module file, for scripts/coverage.sh: the shipped images' lines from the lcov
tracefile (a line an image set has instructions for, hit when one ran in any copy) and, when
given, the host build's lines and regions from `llvm-cov export -summary-only`.
  coverage_table.py TRACEFILE [HOST_SUMMARY_JSON REPO]   prints the table (Markdown)"""
import json
import os
import sys

MODULE_FOLDERS = ("firmware/", "drivercore/", "scriptstore/", "hookdxe/", "memdatapei/")
SETS = (("clang", "clang images: lines"), ("gcc", "GCC images: lines"))


def image_lines(path):
    """{(set, file): (found, hit)}, copies of a set merged line by line."""
    lines = {}  # (set, file) -> {line: hit}
    image_set = source = None
    for text in open(path):
        text = text.strip()
        if text.startswith("TN:"):
            image_set = text[3:].split("_")[0]
        elif text.startswith("SF:"):
            source = lines.setdefault((image_set, text[3:]), {})
        elif text.startswith("DA:"):
            number, count = text[3:].split(",")[:2]
            source[number] = source.get(number, False) or int(count) > 0
    return {key: (len(hits), sum(hits.values())) for key, hits in lines.items()}


def host_summary(path, repo):
    """{file: ((lines found, hit), (regions found, hit))} of the module files."""
    files = {}
    for data in json.load(open(path))["data"]:
        for entry in data["files"]:
            name = os.path.relpath(entry["filename"], repo)
            summary = entry["summary"]
            files[name] = tuple((summary[kind]["count"], summary[kind]["covered"]) for kind in ("lines", "regions"))
    return files


def cell(found_hit):
    if found_hit is None:
        return "-"
    found, hit = found_hit
    # Rounded down: 100% only when every line ran.
    return f"{hit} of {found} ({100 * hit // found}%)" if found else "0 of 0"


def main():
    images = image_lines(sys.argv[1])
    host = host_summary(sys.argv[2], sys.argv[3]) if len(sys.argv) > 3 else {}
    files = sorted({name for _, name in images} | set(host))
    files = [name for name in files if name.startswith(MODULE_FOLDERS)]
    headers = ["module file"] + [title for _, title in SETS] + (["host: lines", "host: regions"] if host else [])
    rows = []
    totals = [[0, 0] for _ in headers[1:]]
    for name in files:
        values = [images.get((image_set, name)) for image_set, _ in SETS]
        if host:
            values += list(host.get(name, (None, None)))
        for total, value in zip(totals, values):
            if value is not None:
                total[0] += value[0]
                total[1] += value[1]
        rows.append([f"`{name}`"] + [cell(value) for value in values])
    rows.append(["all module files"] + [cell(tuple(total)) for total in totals])
    print("| " + " | ".join(headers) + " |")
    print("|" + "---|" * len(headers))
    for row in rows:
        print("| " + " | ".join(row) + " |")


main()
