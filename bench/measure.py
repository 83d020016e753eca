"""Measures emberly beside the HDF4 floor, cat and the tools users would pick
instead, on the benchmark day in both of its structures, and prints the
figures and their ratios to the targets. Prints only; never fails on a slow
machine.

    measure.py BUILD_DIR PRODUCT_DAY_DIR COMPACT_DAY_DIR
"""
import glob
import json
import os
import statistics
import subprocess
import sys
import time

build, product_dir, compact_dir = sys.argv[1:4]
runs = int(os.environ.get("BENCH_RUNS", "11"))
peer_runs = int(os.environ.get("BENCH_PEER_RUNS", "3"))
cold_runs = int(os.environ.get("BENCH_COLD_RUNS", "5"))
here = os.path.dirname(os.path.abspath(__file__))

emberly = os.path.join(build, "emberly")
floor = os.path.join(build, "bench", "floor")
in_process = os.path.join(build, "bench", "in_process")
reader_stats = os.path.join(build, "bench", "reader_stats")
columns = "FP_line,FP_latitude,FP_longitude,FP_T21,FP_sample,FP_confidence,FP_power"
BIG = "MOD14.A2026355.big.061.hdf"


def day_files(folder):
    """All 289 files of a day, the large granule last: the day in one call."""
    return sorted(glob.glob(os.path.join(folder, "MOD14.A2026355.[0-9]*.hdf"))) + [
        os.path.join(folder, BIG)]


product = day_files(product_dir)
compact = day_files(compact_dir)
big = [product[-1]]
# Paths that do not exist, as `emberly *` meets sidecar files it cannot read:
# each costs an error line, never the HDF4 library.
missing = [os.path.join(product_dir, "missing", f"MOD14.{i:05d}.hdf") for i in range(20000)]


def run(argv):
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def output_of(argv):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout


def peak_memory(argv):
    """Peak resident memory in KiB of a command and the processes it waits for.

    Measured through GNU time, which forks a small process for the command:
    a child spawned straight from this script would count Python's own memory,
    which it shares until its exec."""
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    return int(result.stderr.strip().splitlines()[-1])


def measure(commands, repeats, memory=True, before=None):
    """Median wall time and peak memory of each command, runs interleaved.

    `before`, when given, runs before every timed run (dropping the cache);
    without it a first untimed round warms the page cache."""
    times = {name: [] for name in commands}
    if before is None:
        for argv in commands.values():
            run(argv)
    for _ in range(repeats):
        for name, argv in commands.items():
            if before is not None:
                before()
            start = time.perf_counter()
            run(argv)
            times[name].append(time.perf_counter() - start)
    peaks = {name: peak_memory(argv) for name, argv in commands.items()} if memory else {}
    return {n: statistics.median(t) for n, t in times.items()}, peaks


def drop_page_cache():
    """Writes back and drops the page cache; False where that is not allowed."""
    try:
        os.sync()
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        return True
    except OSError:
        return False


def cat(files):
    return ["cat"] + files


def format_line_figures():
    line = json.loads(subprocess.run(
        [os.path.join(build, "bench", "format_line_bench"), "--benchmark_format=json",
         "--benchmark_min_time=0.5", "--benchmark_repetitions=5",
         "--benchmark_report_aggregates_only=true"],
        capture_output=True, text=True, check=True).stdout)
    return {b["run_name"]: b["real_time"] for b in line["benchmarks"]
            if b.get("aggregate_name") == "median"}


def own_reader_figures():
    """The share of files the own reader declined on both days, and the bytes
    it read per granule of the product day against the file's size; None when
    the program is not built."""
    if not os.path.exists(reader_stats):
        return None
    figures = {}
    for name, files in (("product", product), ("compact", compact)):
        stats = json.loads(output_of([reader_stats] + files).decode().strip().splitlines()[-1])
        figures[name] = stats
    stats = figures["product"]
    shares = [read / size for read, size in zip(stats["read_bytes"], stats["file_bytes"]) if size]
    # What the reader reads beyond the columns' own values: what it takes to
    # find them, which a granule of many fires does not change.
    overhead = [(read - values) / size for read, values, size in
                zip(stats["read_bytes"], stats["column_bytes"], stats["file_bytes"]) if size]
    return {
        "declined": sum(f["declined"] for f in figures.values()),
        "files": sum(f["files"] for f in figures.values()),
        "median share": statistics.median(shares),
        "max share": max(shares),
        "max overhead": max(overhead),
        "median read": statistics.median(stats["read_bytes"]),
        "median size": statistics.median(stats["file_bytes"]),
    }


def main():
    lines = output_of([emberly] + product)
    same_days = lines == output_of([emberly] + compact)
    size = {name: sum(os.path.getsize(f) for f in files)
            for name, files in (("product", product), ("compact", compact))}
    print(f"data: 289 granules a day, {len(lines.splitlines())} fire lines, "
          f"{len(output_of([emberly] + big).splitlines())} in the large granule; "
          f"product day {size['product'] / 2**20:.1f} MiB, compact day "
          f"{size['compact'] / 2**20:.1f} MiB; both days list the same lines: "
          f"{'yes' if same_days else 'NO'}")

    core, peak = measure({
        "floor, product day": [floor] + product,
        "opening only, product day": [floor, "--open-only"] + product,
        "emberly, product day": [emberly] + product,
        "one process, product day": [in_process] + product,
        "cat, product day": cat(product),
        "floor, compact day": [floor] + compact,
        "opening only, compact day": [floor, "--open-only"] + compact,
        "emberly, compact day": [emberly] + compact,
        "cat, compact day": cat(compact),
        "floor, 100,000 fires": [floor] + big,
        "emberly, 100,000 fires": [emberly] + big,
        "cat, 100,000 fires": cat(big),
        "emberly, 20,000 missing": [emberly] + missing,
        "one process, 20,000 missing": [in_process] + missing,
    }, runs)

    peers = {}
    python = "/usr/bin/python3"
    if subprocess.run([python, "-c", "import pyhdf.SD"], capture_output=True).returncode == 0:
        peers["pyhdf script, product day"] = [python, os.path.join(here, "peer_pyhdf.py")] + product
    if subprocess.run(["sh", "-c", "command -v hdp"], capture_output=True).returncode == 0:
        peers["hdp dumpsds, product day"] = ["hdp", "dumpsds", "-n", columns, "-d"] + product
    peer_times, _ = measure(dict(peers, **{"emberly, product day": [emberly] + product}),
                            peer_runs, memory=False)

    cold = None
    if drop_page_cache():
        cold, _ = measure({
            "emberly, product day, cold": [emberly] + product,
            "floor, product day, cold": [floor] + product,
            "cat, product day, cold": cat(product),
        }, cold_runs, memory=False, before=drop_page_cache)

    line = format_line_figures()
    reader = own_reader_figures()

    print()
    print(f"median of {runs} runs (peers: {peer_runs}, cold: {cold_runs}), wall time, "
          "output to /dev/null, files in the page cache unless cold")
    print(f"{'command':<30}{'time':>12}{'peak memory':>14}")
    for name in core:
        print(f"{name:<30}{core[name] * 1000:>10.1f}ms{peak[name] / 1024:>11.1f}MiB")
    for name in peers:
        print(f"{name:<30}{peer_times[name] * 1000:>10.1f}ms")
    if cold is not None:
        for name in cold:
            print(f"{name:<30}{cold[name] * 1000:>10.1f}ms")
    print(f"{'format one line':<30}{line['BM_FormatFireLine']:>10.1f}ns")
    print(f"{'snprintf one line':<30}{line['BM_Snprintf']:>10.1f}ns")

    print()
    if cold is None:
        print("cold page cache: not measured, /proc/sys/vm/drop_caches cannot be written here")
    else:
        # Dropping may be refused silently (a container), or a disk may be
        # cached below the kernel: only a slower cat shows it took effect.
        slower = cold["cat, product day, cold"] / core["cat, product day"]
        print(f"cold page cache: cat of the product day took {slower:.1f} times as long as warm; "
              + ("the cache was dropped" if slower >= 1.5 else
                 "dropping the cache does NOT seem to have worked: the cold figures are warm"))
    if reader is None:
        print("own reader: bench/reader_stats is not built here; its rows are left out")
    else:
        print(f"own reader: declined {reader['declined']} of {reader['files']} granules of both "
              f"days; read {reader['median read'] / 1024:.1f} KiB of a median "
              f"{reader['median size'] / 1024:.1f} KiB per product granule")

    rows = [
        ("emberly / floor, product day",
         core["emberly, product day"] / core["floor, product day"], "<= 0.2"),
        ("emberly / cat, product day",
         core["emberly, product day"] / core["cat, product day"], "<= 2"),
        ("emberly / floor, compact day",
         core["emberly, compact day"] / core["floor, compact day"], "<= 0.2"),
        ("emberly / floor, 100,000 fires",
         core["emberly, 100,000 fires"] / core["floor, 100,000 fires"], "<= 0.1"),
        ("emberly / one process, product day",
         core["emberly, product day"] / core["one process, product day"], "< 1.02"),
        ("emberly / one process, 20,000 missing",
         core["emberly, 20,000 missing"] / core["one process, 20,000 missing"], "<= 2"),
        ("opening / floor, product day",
         core["opening only, product day"] / core["floor, product day"], ""),
        ("opening / floor, compact day",
         core["opening only, compact day"] / core["floor, compact day"], ""),
    ]
    for name in peers:
        target = ">= 5" if name.startswith("pyhdf") else ""
        rows.append((f"{name.split(',')[0]} / emberly, product day",
                     peer_times[name] / peer_times["emberly, product day"], target))
    if cold is not None:
        rows.append(("emberly / floor, product day, cold",
                     cold["emberly, product day, cold"] / cold["floor, product day, cold"], ""))
    rows.append(("snprintf / emberly, one line", line["BM_Snprintf"] / line["BM_FormatFireLine"],
                 ""))
    print()
    print(f"{'ratio':<40}{'measured':>10}{'target':>10}")
    for name, value, target in rows:
        print(f"{name:<40}{value:>10.2f}{target:>10}")
    print(f"{'format one line':<40}{line['BM_FormatFireLine']:>8.1f}ns{'<= 30 ns':>10}")
    extra = max(peak[f"emberly, {d}"] - peak[f"floor, {d}"]
                for d in ("product day", "compact day", "100,000 fires"))
    print(f"{'emberly peak memory above floor':<40}{extra / 1024:>7.1f}MiB{'<= 8 MiB':>10}")
    if reader is not None:
        print(f"{'own reader declined, both days':<40}{reader['declined']:>10}{'0':>10}")
        print(f"{'own reader bytes / file, median':<40}{reader['median share'] * 100:>9.1f}%"
              f"{'<= 10 %':>10}")
        print(f"{'own reader bytes / file, max':<40}{reader['max share'] * 100:>9.1f}%"
              f"{'':>10}")
        print(f"{'  the same without the columns, max':<40}{reader['max overhead'] * 100:>9.1f}%"
              f"{'<= 10 %':>10}")

    if "pyhdf script, product day" in peers:
        same = lines == output_of(peers["pyhdf script, product day"])
        print()
        print("emberly and the pyhdf script print the same bytes for the product day:",
              "yes" if same else "NO")


main()
