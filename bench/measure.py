"""Measures emberly beside the HDF4 floor and the tools users would pick
instead, on one generated day of granules, and prints the figures as ratios.
Prints only; never fails on a slow machine.

    measure.py BUILD_DIR DATA_DIR
"""
import glob
import json
import os
import statistics
import subprocess
import sys
import time

build, data = sys.argv[1], sys.argv[2]
runs = int(os.environ.get("BENCH_RUNS", "11"))
peer_runs = int(os.environ.get("BENCH_PEER_RUNS", "3"))
here = os.path.dirname(os.path.abspath(__file__))

emberly = os.path.join(build, "emberly")
floor = os.path.join(build, "bench", "floor")
in_process = os.path.join(build, "bench", "in_process")
day = sorted(glob.glob(os.path.join(data, "MOD14.A2026355.[0-9]*.hdf")))
big = os.path.join(data, "MOD14.A2026355.big.061.hdf")
day.append(big)  # the day is all 289 files in one call
columns = "FP_line,FP_latitude,FP_longitude,FP_T21,FP_sample,FP_confidence,FP_power"


def peak_memory(argv):
    """Peak resident memory in KiB of a command and the processes it waits for.

    Measured through GNU time, which forks a small process for the command:
    a child spawned straight from this script would count Python's own memory,
    which it shares until its exec."""
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    return int(result.stderr.strip().splitlines()[-1])


def measure(commands, repeats, memory=True):
    """Median wall time and peak memory of each command, runs interleaved."""
    times = {name: [] for name in commands}
    for argv in commands.values():  # warm the page cache
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(repeats):
        for name, argv in commands.items():
            start = time.perf_counter()
            subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            times[name].append(time.perf_counter() - start)
    peaks = {name: peak_memory(argv) for name, argv in commands.items()} if memory else {}
    return {n: statistics.median(t) for n, t in times.items()}, peaks


def output_of(argv):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout


def main():
    fires = sum(1 for _ in output_of([emberly, big]).splitlines())
    print(f"data: {len(day)} granules in {data}, {len(output_of([emberly] + day).splitlines())} "
          f"fire lines in the day, {fires} in the large granule")

    core, peak = measure({
        "floor day": [floor] + day,
        "open only day": [floor, "--open-only"] + day,
        "emberly day": [emberly] + day,
        "one process day": [in_process] + day,
        "floor big": [floor, big],
        "emberly big": [emberly, big],
    }, runs)

    peers = {}
    python = "/usr/bin/python3"
    if subprocess.run([python, "-c", "import pyhdf.SD"], capture_output=True).returncode == 0:
        peers["pyhdf script day"] = [python, os.path.join(here, "peer_pyhdf.py")] + day
    if subprocess.run(["sh", "-c", "command -v hdp"], capture_output=True).returncode == 0:
        peers["hdp dumpsds day"] = ["hdp", "dumpsds", "-n", columns, "-d"] + day
    peer_times, _ = measure(dict(peers, **{"emberly day": [emberly] + day}), peer_runs,
                            memory=False)

    line = json.loads(subprocess.run(
        [os.path.join(build, "bench", "format_line_bench"), "--benchmark_format=json",
         "--benchmark_min_time=0.5", "--benchmark_repetitions=5",
         "--benchmark_report_aggregates_only=true"],
        capture_output=True, text=True, check=True).stdout)
    medians = {b["run_name"]: b["real_time"] for b in line["benchmarks"]
               if b.get("aggregate_name") == "median"}

    print()
    print(f"median of {runs} runs (peers: {peer_runs}), wall time, output to /dev/null")
    print(f"{'command':<22}{'time':>12}{'peak memory':>14}")
    for name in core:
        print(f"{name:<22}{core[name] * 1000:>10.1f}ms{peak[name] / 1024:>11.1f}MiB")
    for name in peers:
        print(f"{name:<22}{peer_times[name] * 1000:>10.1f}ms")
    print(f"{'format one line':<22}{medians['BM_FormatFireLine']:>10.1f}ns")
    print(f"{'snprintf one line':<22}{medians['BM_Snprintf']:>10.1f}ns")

    rows = [
        ("emberly / floor, the day", core["emberly day"] / core["floor day"], "<= 1.15"),
        ("emberly / one process, the day", core["emberly day"] / core["one process day"],
         "< 1.02"),
        ("emberly / floor, 100,000 fires", core["emberly big"] / core["floor big"], "<= 3"),
        ("snprintf / emberly, one line",
         medians["BM_Snprintf"] / medians["BM_FormatFireLine"], ">= 8"),
    ]
    for name in peers:
        target = ">= 3.5" if name.startswith("pyhdf") else ">= 2.5"
        rows.append((f"{name.rsplit(' ', 1)[0]} / emberly, the day",
                     peer_times[name] / peer_times["emberly day"], target))
    print()
    print(f"{'ratio':<36}{'measured':>10}{'target':>10}")
    for name, value, target in rows:
        print(f"{name:<36}{value:>10.2f}{target:>10}")
    extra = max(peak["emberly day"] - peak["floor day"], peak["emberly big"] - peak["floor big"])
    print(f"{'emberly peak memory above floor':<36}{extra / 1024:>7.1f}MiB{'<= 8 MiB':>10}")

    if "pyhdf script day" in peers:
        same = output_of([emberly] + day) == output_of(peers["pyhdf script day"])
        print()
        print("emberly and the pyhdf script print the same bytes for the day:",
              "yes" if same else "NO")


main()
