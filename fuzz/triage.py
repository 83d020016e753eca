"""Sorts the fuzzer's crashing, hanging and out-of-memory inputs by where they
fail: in the project's own code or inside the HDF4 library.

    python3 fuzz/triage.py [BUILD_DIR]     default: build-fuzz

Reruns each input in build-fuzz/artifacts/ once, takes the first stack frame
that is not the C library or a sanitizer's runtime, and prints one line per
distinct (kind, place) with its count and one example input.
"""
import collections
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

build = sys.argv[1] if len(sys.argv) > 1 else "build-fuzz"
harness = os.path.join(build, "fuzz_listing")
artifacts = os.path.join(build, "artifacts")
source = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))

FRAME = re.compile(r"^\s*#\d+ 0x[0-9a-f]+ in (\S+) (.*)$")
RUNTIME = ("libc.so", "libstdc++", "libgcc_s", "compiler-rt", "sanitizer_common", "asan_",
           "ubsan_", "csu/", "sysdeps/", "stdlib/", "string/", "nptl/", "libio/", "malloc/",
           "debug/", "assert/", "signal/")
KINDS = [
    (re.compile(r"AddressSanitizer: ([\w-]+)"), None),
    (re.compile(r"runtime error: ([^:]+?)(?: of| at|$)"), "undefined behaviour: "),
    (re.compile(r"libFuzzer: (timeout)"), None),
    (re.compile(r"libFuzzer: (out-of-memory \(malloc\()"), None),
    (re.compile(r"libFuzzer: (out-of-memory)"), None),
    (re.compile(r"libFuzzer: (deadly signal)"), None),
]


def kind_of(report):
    for pattern, prefix in KINDS:
        match = pattern.search(report)
        if match:
            return (prefix or "") + match.group(1).rstrip("(")
    return "unknown"


def place_of(report):
    """The first frame outside the runtime: (side, function)."""
    for line in report.splitlines():
        match = FRAME.match(line)
        if not match:
            continue
        function, where = match.groups()
        if (function.startswith(("__interceptor_", "__asan", "__ubsan", "__sanitizer", "fuzzer::",
                                 "__libc", "__GI_", "__fortify", "__stack_chk", "raise", "abort",
                                 "malloc", "calloc", "realloc", "free", "operator new"))
                or any(r in where for r in RUNTIME)):
            continue
        if "libdf.so" in where or "libmfhdf.so" in where:
            return "HDF4 library", function
        if source in where or "fuzz_listing" in where:
            return "project", function
        return "other", f"{function} {where}"
    return "unknown", "no frames"


def triage(name):
    path = os.path.join(artifacts, name)
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0", UBSAN_OPTIONS="print_stacktrace=1")
    try:
        result = subprocess.run([harness, "-timeout=10", "-rss_limit_mb=2048", path],
                                capture_output=True, text=True, errors="replace", timeout=60,
                                env=env)
        report = result.stderr
    except subprocess.TimeoutExpired:
        return name, "hang (no report in 60 s)", ("unknown", "")
    return name, kind_of(report), place_of(report)


def main():
    names = sorted(os.listdir(artifacts))
    groups = collections.defaultdict(list)
    with ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
        for name, kind, place in pool.map(triage, names):
            groups[(name.split("-")[0], kind) + place].append(name)
    print(f"{len(names)} inputs in {artifacts}")
    print(f"{'count':>6}  {'artifact':<8} {'side':<13} {'kind':<26} place, example")
    for (artifact, kind, side, function), members in sorted(
            groups.items(), key=lambda item: (item[0][2], -len(item[1]))):
        print(f"{len(members):>6}  {artifact:<8} {side:<13} {kind:<26} {function}, {members[0]}")


main()
