#!/usr/bin/env python3
"""The fuzz targets as a continuous-fuzzing service builds and runs them.

Runs .clusterfuzzlite/build.sh as the service does (its copy at $SRC/build.sh, run from the
checkout, with the service's compilers, one sanitizer's flags and libFuzzer as the engine), then
removes the build tree, since the service's runner has $OUT alone, and runs every target there a
few seconds: its seed corpus unzipped, its options file read as an ini file, as the services read it.

Usage: service_build_test.py REPO SCRATCH SECONDS [--image-backend] [--sanitizer address|undefined]
(address by default)
Exits 77 (skipped) when a tool the build needs is missing.
"""
import concurrent.futures
import configparser
import glob
import os
import shutil
import subprocess
import sys
import time
import zipfile

SKIPPED = 77
# The services' flags for each sanitizer, the sanitizer's options when a target runs, and a name its
# runtime puts into every program built with it.
_UNDEFINED = ("array-bounds,bool,builtin,enum,float-divide-by-zero,function,integer-divide-by-zero,null,"
              "object-size,return,returns-nonnull-attribute,shift,signed-integer-overflow,{}unreachable,"
              "vla-bound,vptr")
SANITIZERS = {
    "address": ("-O1 -fno-omit-frame-pointer -gline-tables-only -fsanitize=address "
                "-fsanitize-address-use-after-scope -fsanitize=fuzzer-no-link", {}, b"__asan_init"),
    "undefined": ("-O1 -fno-omit-frame-pointer -gline-tables-only "
                  f"-fsanitize={_UNDEFINED.format('unsigned-integer-overflow,')} "
                  f"-fno-sanitize-recover={_UNDEFINED.format('')} -fsanitize=fuzzer-no-link",
                  {"UBSAN_OPTIONS": "halt_on_error=1:print_stacktrace=1:silence_unsigned_overflow=1"},
                  b"__ubsan_handle_"),
}
# The build shares the machine with the rest of the suite.
BUILD_JOBS = str(max(2, (os.cpu_count() or 4) // 2))


def missing_tool():
    for tool in ("clang-14", "clang++-14", "cmake", "ninja"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed"
    runtime = subprocess.run(["clang++-14", "--print-runtime-dir"], capture_output=True,
                             text=True).stdout.strip()
    if not os.path.exists(os.path.join(runtime, "libclang_rt.fuzzer-x86_64.a")):
        return "clang 14's libFuzzer runtime (libclang-rt-14-dev) is not installed"
    return None


def expected_targets(repo, image_backend):
    names = []
    for source in sorted(glob.glob(os.path.join(repo, "tests", "fuzz", "*_fuzz.cpp"))):
        name = os.path.basename(source)[:-len(".cpp")]
        if image_backend or not name.startswith("image_"):
            names.append(name)
    return names


def build(repo, scratch, flags):
    folders = {name: os.path.join(scratch, name.lower()) for name in ("SRC", "WORK", "OUT")}
    shutil.rmtree(scratch, ignore_errors=True)
    for folder in folders.values():
        os.makedirs(folder)
    script = os.path.join(folders["SRC"], "build.sh")
    shutil.copy(os.path.join(repo, ".clusterfuzzlite", "build.sh"), script)
    env = dict(os.environ, CC="clang-14", CXX="clang++-14", CFLAGS=flags, CXXFLAGS=flags,
               LIB_FUZZING_ENGINE="-fsanitize=fuzzer", CMAKE_BUILD_PARALLEL_LEVEL=BUILD_JOBS, **folders)
    started = time.monotonic()
    done = subprocess.run(["bash", "-eu", script], cwd=repo, env=env, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"build.sh failed ({done.returncode}):\n{done.stdout[-4000:]}\n{done.stderr[-4000:]}")
    print(f"build.sh: {time.monotonic() - started:.0f} s with {BUILD_JOBS} build jobs")
    # The runner has no build tree: what a target reads must be in $OUT.
    shutil.rmtree(folders["WORK"])
    return folders["OUT"]


def options_of(path, sanitizer):
    """libFuzzer's arguments and the sanitizer's environment from a target's options file."""
    parser = configparser.ConfigParser()
    parser.optionxform = str
    if not parser.read(path):
        sys.exit(f"{path}: missing or unreadable")
    arguments = []
    if parser.has_section("libfuzzer"):
        arguments = [f"-{key}={value}" for key, value in parser.items("libfuzzer")]
    env = {}
    section, variable = {"address": ("asan", "ASAN_OPTIONS"),
                         "undefined": ("ubsan", "UBSAN_OPTIONS")}[sanitizer]
    if parser.has_section(section):
        env[variable] = ":".join(f"{key}={value}" for key, value in parser.items(section))
    return arguments, env


def run(out, scratch, target, seconds, sanitizer, sanitizer_env):
    """(passed, what to print) for one target's run."""
    program = os.path.join(out, target)
    corpus = os.path.join(scratch, "corpus", target)
    os.makedirs(corpus)
    seeds = program + "_seed_corpus.zip"
    with zipfile.ZipFile(seeds) as archive:
        if not archive.namelist():
            sys.exit(f"{target}: {os.path.basename(seeds)} holds no input")
        archive.extractall(corpus)
        seeds_given = len(archive.namelist())
    arguments, env = options_of(program + ".options", sanitizer)
    env = {**sanitizer_env, **env}  # the file's options over the service's
    findings = os.path.join(scratch, "findings")
    os.makedirs(findings, exist_ok=True)
    command = [program, *arguments, f"-max_total_time={seconds}", f"-artifact_prefix={findings}/{target}-",
               corpus]
    done = subprocess.run(command, cwd=scratch, env=dict(os.environ, **env), capture_output=True, text=True,
                          timeout=seconds + 240)
    log = done.stdout + done.stderr
    if done.returncode != 0 or "Done " not in log:
        return False, f"{target} ({' '.join(command[1:])}) ended with {done.returncode}:\n{log[-6000:]}"
    executions = [line for line in log.splitlines() if line.startswith("Done ")][-1]
    return True, (f"{target}: {executions} from {seeds_given} seeds, options {' '.join(arguments)}"
                  f"{' ' + ' '.join(f'{k}={v}' for k, v in env.items()) if env else ''}")


def main():
    repo, scratch, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3])
    image_backend = "--image-backend" in sys.argv[4:]
    sanitizer = sys.argv[sys.argv.index("--sanitizer") + 1] if "--sanitizer" in sys.argv else "address"
    flags, sanitizer_env, runtime = SANITIZERS[sanitizer]
    reason = missing_tool()
    if reason:
        print(f"skipped: {reason}")
        return SKIPPED
    out = build(repo, scratch, flags)
    targets = expected_targets(repo, image_backend)
    built = sorted(name for name in os.listdir(out) if name.endswith("_fuzz"))
    if built != targets:
        sys.exit(f"$OUT holds the targets {built}, the build has {targets}")
    for target in targets:
        for companion in (".options", "_seed_corpus.zip"):
            if not os.path.isfile(os.path.join(out, target + companion)):
                sys.exit(f"{target}: no {target}{companion} in $OUT")
        with open(os.path.join(out, target), "rb") as program:
            if runtime not in program.read():
                sys.exit(f"{target} was built without the service's {sanitizer} sanitizer: "
                         "CXXFLAGS went unused")
    # Side by side, as a service runs them: each in its own process and folders.
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(targets)) as runs:
        reports = list(runs.map(lambda target: run(out, scratch, target, seconds, sanitizer, sanitizer_env),
                                targets))
    failed = [report for ok, report in reports if not ok]
    for ok, report in reports:
        print(report)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
