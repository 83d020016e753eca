"""Sorts what a fuzzing run found by where it failed: in the project's own
code or inside the HDF4 library.

    python3 fuzz/triage.py [BUILD_DIR]     default: build-fuzz

Reads the sanitizers' reports in BUILD_DIR/reports/, one per failing process:
the kind of failure and the first stack frame outside the C library, the
sanitizers' runtime and the fuzzer itself. Some inputs fail only after the
library has read other files in the same process, so the reports written at
the time, not reruns of the saved inputs, are what is sorted. Prints the
fuzzer's totals, then one line per distinct (side, kind, place), then what
the table says and what a good result looks like.
"""
import collections
import glob
import os
import re
import sys

build = sys.argv[1] if len(sys.argv) > 1 else "build-fuzz"
source = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))

# "#3 0x7f.. in FUNCTION PLACE" or "#3 0x7f.. PLACE", PLACE being
# "(module+offset)" or a source path; both a function (its arguments) and a
# path may hold spaces.
FRAME = re.compile(r"^\s*#\d+ 0x[0-9a-f]+\s+(.*)$")
PLACE_START = re.compile(r"\(|/|[\w.-]+/")
RUNTIME_FUNCTIONS = ("__interceptor_", "__asan", "__ubsan", "__sanitizer", "fuzzer::", "__libc",
                     "__GI_", "__fortify", "__stack_chk", "__chk_fail", "raise", "abort", "malloc",
                     "calloc", "realloc", "free", "operator new", "operator delete")
RUNTIME_PLACES = ("libc.so", "libstdc++", "libgcc_s", "compiler-rt", "sanitizer_common", "csu/",
                  "sysdeps/", "stdlib/", "string/", "nptl/", "libio/", "malloc/", "debug/",
                  "assert/", "signal/")
STATUS = re.compile(r"^#(\d+): .*oom/timeout/crash: (\d+)/(\d+)/(\d+)")


def frame_of(line):
    """(function or None, place) of a line of a stack, or None for another
    line. The function ends at the first space outside its parentheses that
    a place follows, so that neither its arguments nor a path are cut."""
    match = FRAME.match(line)
    if not match:
        return None
    rest = re.sub(r" \(BuildId: [0-9a-f]+\)$", "", match.group(1))
    if not rest.startswith("in "):
        return (None, rest) if PLACE_START.match(rest) else None
    text, depth = rest[3:], 0
    for i, c in enumerate(text):
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
        elif c == " " and depth <= 0 and PLACE_START.match(text, i + 1):
            return text[:i], text[i + 1:]
    return text, ""


def kind_of(report, frames):
    functions = " ".join(f or "" for f, _ in frames)
    if "AlarmCallback" in functions:
        return "hang (10 s)"
    if ("RssLimitCallback" in functions or "HandleMalloc" in functions
            or "Live Heap Allocations" in report):
        return "out of memory"
    if "CrashCallback" in functions:
        return "deadly signal (abort, stack smashing)"
    if "CHECK failed" in report:
        return "stack corrupted: no report"
    match = re.search(r"runtime error: (.{0,40})", report)
    if match:
        return "undefined behaviour: " + match.group(1)
    match = re.search(r"ERROR: \w+: (.+?)(?: on | \(|:| in thread|$)", report, re.M)
    if match:
        return re.sub(r" 0x[0-9a-f]+", "", match.group(1))  # sizes and addresses vary
    return "unknown"


def side_of(where):
    if "libdf.so" in where or "libmfhdf.so" in where:
        return "HDF4 library"
    if where.startswith(source):
        return "project"  # a source line of ours
    if "fuzz_listing+" in where or "fuzz_reader+" in where:
        return "unknown"  # an unnamed place in the harness binary: the sanitizers' runtime
    return "other"


def place_of(frames, anywhere):
    """The first frame outside the runtime. With `anywhere` (a hang, where the
    alarm struck within a loop is chance; a heap profile of memory in use; a
    report the sanitizer could not finish, which shows its own frames first),
    the first in the library if there is one."""
    useful = [(f or w.replace(source + "/", ""), w) for f, w in frames
              if not (f or "").startswith(RUNTIME_FUNCTIONS)
              and not any(r in w for r in RUNTIME_PLACES) and f != "main"]
    if anywhere:
        for function, where in useful:
            if side_of(where) == "HDF4 library":
                return "HDF4 library", function
    if not useful:
        return "unknown", "no stack"
    function, where = useful[0]
    return side_of(where), function


def first_stack(report):
    frames, started = [], False
    for line in report.splitlines():
        frame = frame_of(line)
        if frame:
            frames.append(frame)
            started = True
        elif started and "Live Heap Allocations" not in report:
            break  # a heap profile has one stack per allocation site: read them all
    return frames


def main():
    status = None
    log = os.path.join(build, "fuzz.log")
    if os.path.exists(log):
        for line in open(log, errors="replace"):
            match = STATUS.match(line)
            if match:
                status = match.groups()
    if status:
        runs, ooms, hangs, crashes = status
        print(f"fuzzer: {runs} inputs run; {crashes} crashes, {hangs} hangs, {ooms} out of memory")

    groups = collections.defaultdict(int)
    reports = sorted(glob.glob(os.path.join(build, "reports", "report.*")))
    for path in reports:
        report = open(path, errors="replace").read()
        frames = first_stack(report)
        kind = kind_of(report, frames)
        anywhere = kind.startswith(("hang", "out of memory", "stack corrupted"))
        side, place = place_of(frames, anywhere)
        groups[(side, kind, place)] += 1
    by_side = collections.Counter()
    for (side, _, _), count in groups.items():
        by_side[side] += count
    if not reports:
        print("no sanitizer reports")
    else:
        print(f"{len(reports)} sanitizer reports: " +
              ", ".join(f"{count} in {side}" for side, count in sorted(by_side.items())))
        print()
        print(f"{'count':>6}  {'side':<13} {'kind':<38} place")
        for (side, kind, place), count in sorted(groups.items(), key=lambda g: (g[0][0], -g[1])):
            print(f"{count:>6}  {side:<13} {kind:<38} {place}")
    print(LEGEND)


LEGEND = """
Each line is one kind of failure at one place, with how many failing
processes reported it (the reports are in reports/, the inputs in artifacts/):
  side   project: in emberly's own code, a fault to mend;
         HDF4 library: inside the library, on a damaged file; emberly reads
         such a file in a worker process of its own, so it costs that file's
         error line (a hang: the worker's minute of CPU time) and no more;
         unknown, other: neither; read the report.
  kind   what the sanitizer or the fuzzer reported (a hang: no answer in 10 s);
  place  the function of the first frame outside the C library, the
         sanitizers and the fuzzer (or its module and offset where it has no
         name); for a hang, running out of memory or a report cut short, the
         first frame in the library, if any.
A good result: no line of side "project", whatever the library's lines. For
the reader harness (build-fuzz-reader), which runs the own reader alone, a
good result is no report at all: that reader must never fail."""


main()
