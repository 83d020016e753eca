"""Measures emberly beside the HDF4 floor, cat and the tools users would pick
instead, on the benchmark day in both of its structures, and prints the
figures and their ratios to the targets. Every emberly figure is taken with
every CPU this process may use and with one (as `taskset -c 0` gives it).
The 1,000,000-fire granule beside the product day, listed among small ones,
shows what the workers hold while a file's lines wait for their turn. The
100,000-fire granule is also set beside the least its call can cost on this
machine with no parsing or formatting at all (bench/worker_floor).
Prints only; never fails on a slow machine. A figure that misses its target
is marked MISSED on its row and added as a line to the file BENCH_MISSED
names, if any; each long phase says so on standard error as it starts.

    measure.py BUILD_DIR PRODUCT_DAY_DIR COMPACT_DAY_DIR
"""
import contextlib
import glob
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

build, product_dir, compact_dir = sys.argv[1:4]
runs = int(os.environ.get("BENCH_RUNS", "11"))
peer_runs = int(os.environ.get("BENCH_PEER_RUNS", "3"))
cold_runs = int(os.environ.get("BENCH_COLD_RUNS", "5"))
start_runs = int(os.environ.get("BENCH_START_RUNS", "300"))
missed_file = os.environ.get("BENCH_MISSED")
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import layout  # noqa: E402  (bench/layout.py, beside this script)

emberly = os.path.join(build, "emberly")
floor = os.path.join(build, "bench", "floor")
in_process = os.path.join(build, "bench", "in_process")
reader_stats = os.path.join(build, "bench", "reader_stats")
peak_memory_tool = os.path.join(build, "bench", "peak_memory")
worker_floor_tool = os.path.join(build, "bench", "worker_floor")
columns = "FP_line,FP_latitude,FP_longitude,FP_T21,FP_sample,FP_confidence,FP_power"
BIG = "MOD14.A2026355.big.061.hdf"
MILLION = "MOD14.A2026355.million.061.hdf"
# The columns emberly prints, which a worker holds while a file's lines wait:
# latitude, longitude, T21 and power of 4 bytes, sample of 2, confidence of 1.
COLUMN_BYTES_PER_FIRE = 19

# The CPUs this process may use, and the one `taskset -c 0` names (or the
# first allowed where CPU 0 is not).
CPUS = sorted(os.sched_getaffinity(0))
ONE = [0] if 0 in CPUS else CPUS[:1]
EVERY = "every CPU"
SINGLE = "taskset -c 0"


def day_files(folder):
    """All 289 files of a day, the large granule last: the day in one call."""
    return sorted(glob.glob(os.path.join(folder, "MOD14.A2026355.[0-9]*.hdf"))) + [
        os.path.join(folder, BIG)]


product = day_files(product_dir)
compact = day_files(compact_dir)
big = [product[-1]]
# The million-fire granule between the day's first 48 granules and the next
# 48: while its worker holds its columns, the others read ahead of it and
# their lines wait behind it. None where the granule was not written.
million = os.path.join(product_dir, MILLION)
among_small = product[:48] + [million] + product[48:96] if os.path.exists(million) else None
MIXED = "1,000,000 fires among small granules"
WORKER_LEAST = "least through a pipe, 100,000 fires"
DIRECT_LEAST = "least, worker writes, 100,000 fires"
PROCESS_LEAST = "least in one process, 100,000 fires"
# Paths that do not exist, as `emberly *` meets sidecar files it cannot read:
# each costs an error line, never the HDF4 library.
missing = [os.path.join(product_dir, "missing", f"MOD14.{i:05d}.hdf") for i in range(20000)]


started = time.monotonic()


def progress(text):
    """A line on standard error as a long phase starts, with the time so far."""
    elapsed = time.monotonic() - started
    print(f"[measure {elapsed // 60:.0f}:{elapsed % 60:02.0f}] {text}", file=sys.stderr,
          flush=True)


def meets(value, target):
    """Whether `value` meets `target` ("<= 0.25", ">= 20", "< 1.02", "0",
    "<= 8 MiB"), as printed to two decimals; None where the target is no
    bound ("reported", "its columns", "") or the figure is missing."""
    match = re.match(r"\s*(<=|>=|<|>)?\s*(-?\d+(?:\.\d+)?)", target)
    if value is None or not match:
        return None
    bound, value = float(match.group(2)), round(value, 2)
    return {"<=": value <= bound, ">=": value >= bound, "<": value < bound, ">": value > bound,
            None: value == bound}[match.group(1)]


def mark(name, every, single, target):
    """"  MISSED" for a row whose figure misses its target (naming the column
    where only one of two does), or ""; each miss noted for the summary.
    Where a target has two parts ("every | one"), the second is the one CPU's;
    a target of one part is every CPU's."""
    parts = [t.strip() for t in target.split("|")]
    checks = [(EVERY, every, parts[0])] + ([(SINGLE, single, parts[1])] if len(parts) > 1 else [])
    failed = [(cpu, value, t) for cpu, value, t in checks if meets(value, t) is False]
    # A figure of one column, such as a line's formatting, needs no CPU named.
    named = single is not None or len(parts) > 1
    if missed_file:
        with open(missed_file, "a") as f:
            for cpu, value, t in failed:
                f.write(f"{name}{', ' + cpu if named else ''}: {value:.2f} (target {t})\n")
    if not failed:
        return ""
    return "  MISSED" if len(failed) == len(checks) else f"  MISSED ({failed[0][0]})"


@contextlib.contextmanager
def pinned(cpus):
    """This process, and so every command it starts, on `cpus` (None: all it
    may use), as `taskset -c` would start them."""
    os.sched_setaffinity(0, cpus or CPUS)
    try:
        yield
    finally:
        os.sched_setaffinity(0, CPUS)


def run(argv):
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def output_of(argv, cpus=None):
    with pinned(cpus):
        return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout


def gnu_time_peak(argv, cpus=None):
    """The largest peak resident memory in KiB of one process of the command:
    GNU time's %M, the command's or that of a process it waited for.

    Measured through GNU time, which forks a small process for the command:
    a child spawned straight from this script would count Python's own memory,
    which it shares until its exec."""
    with pinned(cpus):
        result = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
    try:
        return int(result.stderr.strip().splitlines()[-1])
    except (ValueError, IndexError):
        return None


def all_processes_peak(argv, cpus=None):
    """Each process's peak resident memory, read by bench/peak_memory as it
    exits: {"processes", "max_kib", "sum_kib", ...}; None when not built."""
    if not os.path.exists(peak_memory_tool):
        return None
    with pinned(cpus):
        result = subprocess.run([peak_memory_tool] + argv, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
    try:
        return json.loads(result.stdout.strip().splitlines()[-1])
    except (ValueError, IndexError):
        return None


def measure(commands, repeats, before=None):
    """Median wall time of each command, runs interleaved. `commands` maps a
    name to (argv, cpus), cpus None for every CPU.

    `before`, when given, runs before every timed run (dropping the cache);
    without it a first untimed round warms the page cache."""
    times = {name: [] for name in commands}
    if before is None:
        for argv, cpus in commands.values():
            with pinned(cpus):
                run(argv)
    for _ in range(repeats):
        for name, (argv, cpus) in commands.items():
            with pinned(cpus):
                if before is not None:
                    before()
                start = time.perf_counter()
                run(argv)
                times[name].append(time.perf_counter() - start)
    return {n: statistics.median(t) for n, t in times.items()}


def start_up(commands, repeats):
    """Median wall time of each short command of `commands` (name: (argv,
    cpus)) over many runs: hyperfine without a shell where it is installed,
    otherwise a loop of posix_spawn and wait timed here."""
    medians = {}
    hyperfine = shutil.which("hyperfine")
    for name, (argv, cpus) in commands.items():
        with pinned(cpus):
            if hyperfine:
                with tempfile.NamedTemporaryFile(suffix=".json") as out:
                    subprocess.run([hyperfine, "-N", "-i", "--warmup", "20", "--runs", str(repeats),
                                    "--export-json", out.name, subprocess.list2cmdline(argv)],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    try:
                        medians[name] = json.load(open(out.name))["results"][0]["median"]
                        continue
                    except (ValueError, KeyError, IndexError, OSError):
                        pass
            null = os.open(os.devnull, os.O_WRONLY)
            actions = [(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]
            times = []
            for i in range(repeats + 20):
                start = time.perf_counter()
                pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
                os.waitpid(pid, 0)
                if i >= 20:
                    times.append(time.perf_counter() - start)
            os.close(null)
            medians[name] = statistics.median(times)
    return medians, "hyperfine -N" if hyperfine else "posix_spawn loop"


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


def machine_figures(big_lines_bytes):
    """What this machine charges for fresh memory, a pipe between two
    processes and a copy from the page cache (bench/machine_costs)."""
    tool = os.path.join(build, "bench", "machine_costs")
    if not os.path.exists(tool):
        return None
    result = subprocess.run([tool, str(big_lines_bytes), big[0]], capture_output=True, text=True)
    try:
        return json.loads(result.stdout) if result.returncode == 0 else None
    except ValueError:
        return None


def own_reader_figures():
    """The share of files the own reader declined on both days, the bytes it
    read per granule of the product day against the file's size, and its read
    calls; None when the program is not built."""
    if not os.path.exists(reader_stats):
        return None
    figures = {}
    for name, files in (("product", product), ("compact", compact)):
        figures[name] = json.loads(output_of([reader_stats] + files).decode().strip()
                                   .splitlines()[-1])
    stats = figures["product"]
    shares = [read / size for read, size in zip(stats["read_bytes"], stats["file_bytes"]) if size]
    reads = stats.get("reads", [])
    return {
        "declined": sum(f["declined"] for f in figures.values()),
        "declined product": figures["product"]["declined"],
        "declined compact": figures["compact"]["declined"],
        "files": sum(f["files"] for f in figures.values()),
        "median share": statistics.median(shares),
        "max share": max(shares),
        "median read": statistics.median(stats["read_bytes"]),
        "median size": statistics.median(stats["file_bytes"]),
        # The day's five-minute granules, then the large one alone.
        "reads": reads[:-1],
        "big reads": reads[-1] if reads else None,
        "compact reads": figures["compact"].get("reads", [])[:-1],
    }


def traced_preads(files):
    """The pread calls of every process of one emberly call over `files`, as
    strace counts them; None where strace is not installed or fails."""
    if not shutil.which("strace"):
        return None
    with tempfile.NamedTemporaryFile(suffix=".txt") as out:
        subprocess.run(["strace", "-f", "-c", "-e", "trace=pread64,preadv,preadv2", "-o", out.name,
                        emberly] + files, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        calls = 0
        for line in open(out.name):
            fields = line.split()
            if fields and fields[-1] in ("pread64", "preadv", "preadv2"):
                calls += int(fields[3])  # % time, seconds, usecs/call, calls
        return calls


def layout_figures():
    """How the days' files lay out their descriptors and linked blocks."""
    day = [layout.layout(f) for f in product[:-1]]
    spread = [(info["block_offsets"][1] / info["size"] if len(info["block_offsets"]) > 1 else 0,
               info["block_offsets"][-2] / info["size"] if len(info["block_offsets"]) > 1 else 0)
              for info in day]
    return {
        "day": day,
        "spread": spread,
        "big": layout.layout(product[-1]),
        "compact": [layout.layout(f) for f in compact[:-1]],
    }


def typical_granule(day):
    """A granule as a per-granule job gets one: of those with fires, the one
    of the median count, by the bytes of their columns (linked elements)."""
    with_fires = sorted((info["linked_bytes"], info["file"]) for info in day
                        if info.get("linked_elements", 0) > 2)
    return with_fires[len(with_fires) // 2][1] if with_fires else day[0]["file"]


def load_average():
    try:
        return " ".join(open("/proc/loadavg").read().split()[:3])
    except OSError:
        return "unknown"


def span(values, fmt="{:.0f}"):
    values = list(values)
    low, mid, high = min(values), statistics.median(values), max(values)
    return f"{fmt.format(low)} / {fmt.format(mid)} / {fmt.format(high)}"


def ms(seconds):
    return f"{seconds * 1000:.1f}ms"


def main():
    progress("checking the listings and reading the layout")
    lines = output_of([emberly] + product)
    same_days = lines == output_of([emberly] + compact)
    same_one_cpu = lines == output_of([emberly] + product, ONE)
    size = {name: sum(os.path.getsize(f) for f in files)
            for name, files in (("product", product), ("compact", compact))}
    print(f"data: 289 granules a day, {len(lines.splitlines())} fire lines, "
          f"{len(output_of([emberly] + big).splitlines())} in the large granule; "
          f"product day {size['product'] / 2**20:.1f} MiB, compact day "
          f"{size['compact'] / 2**20:.1f} MiB; both days list the same lines: "
          f"{'yes' if same_days else 'NO'}; with one CPU the same bytes: "
          f"{'yes' if same_one_cpu else 'NO'}")
    shape = layout_figures()
    day, bigl, small = shape["day"], shape["big"], shape["compact"]
    one_granule = [typical_granule(day)]
    print(f"CPUs this process may use: {len(CPUS)}; one CPU is CPU {ONE[0]}; load average "
          f"{load_average()} at the start")
    print(f"one granule: {os.path.basename(one_granule[0])}, "
          f"{len(output_of([emberly] + one_granule).splitlines())} fires, "
          f"{os.path.getsize(one_granule[0]) / 1024:.0f} KiB")

    def lengths(infos):
        return "/".join(str(n) for n in sorted(set(n for i in infos for n in i["block_lengths"])))

    first = span((s[0] * 100 for s in shape["spread"]), "{:.1f}")
    last_but_one = span((s[1] * 100 for s in shape["spread"]), "{:.1f}")
    last = span((i["last_block_at"] / i["size"] * 100 for i in day), "{:.1f}")
    print()
    print("layout of the product day's 288 granules (min / median / max), read from the files:")
    print(f"  descriptor blocks {span(i['descriptor_blocks'] for i in day)} of {lengths(day)} "
          f"descriptors; descriptors in use {span(i['descriptors'] for i in day)}; "
          f"file {span((i['size'] / 1024 for i in day), '{:.0f}')} KiB")
    print(f"  the second block at {first}% of the file, the last but one at {last_but_one}%, "
          f"the last at {last}%")
    print(f"  the 100,000-fire granule: {bigl['size'] / 2**20:.1f} MiB, "
          f"{bigl['descriptor_blocks']} descriptor blocks of {lengths([bigl])}, "
          f"{bigl['descriptors']} descriptors, {bigl['linked_blocks']} linked blocks in "
          f"{bigl['link_tables']} link tables over {bigl['linked_elements']} linked elements")
    print(f"  compact day: descriptor blocks {span(i['descriptor_blocks'] for i in small)} of "
          f"{lengths(small)}, descriptors {span(i['descriptors'] for i in small)}")
    if among_small is None:
        print(f"  the 1,000,000-fire granule: not written ({million} is missing); its rows are "
              "left out")
    else:
        millionl = layout.layout(million)
        mixed_lines = output_of([emberly] + among_small)
        fires = len(output_of([emberly, million]).splitlines())
        print(f"  the 1,000,000-fire granule: {millionl['size'] / 2**20:.1f} MiB, "
              f"{millionl['descriptor_blocks']} descriptor blocks of {lengths([millionl])}, "
              f"{millionl['linked_blocks']} linked blocks over {millionl['linked_elements']} "
              f"linked elements; {fires} fires, the columns emberly prints "
              f"{fires * COLUMN_BYTES_PER_FIRE / 2**20:.1f} MiB ({COLUMN_BYTES_PER_FIRE} bytes a "
              "fire): what its worker holds while its lines wait for their turn")
        print(f"  listed between the day's first 48 granules and the next 48: "
              f"{len(mixed_lines.splitlines())} lines; with one CPU the same bytes: "
              f"{'yes' if mixed_lines == output_of([emberly] + among_small, ONE) else 'NO'}")

    # name: (argv, emberly's: measured with one CPU too)
    table = {
        "floor, product day": ([floor] + product, False),
        "opening only, product day": ([floor, "--open-only"] + product, False),
        "emberly, product day": ([emberly] + product, True),
        "one process, product day": ([in_process] + product, True),
        "cat, product day": (cat(product), False),
        "floor, compact day": ([floor] + compact, False),
        "opening only, compact day": ([floor, "--open-only"] + compact, False),
        "emberly, compact day": ([emberly] + compact, True),
        "cat, compact day": (cat(compact), False),
        "floor, 100,000 fires": ([floor] + big, False),
        "emberly, 100,000 fires": ([emberly] + big, True),
        "cat, 100,000 fires": (cat(big), False),
        "emberly, 20,000 missing": ([emberly] + missing, True),
        "one process, 20,000 missing": ([in_process] + missing, True),
    }
    # The least the large granule's call costs here before any of emberly's
    # own work: its file read, its columns filled, its lines' bytes written,
    # from a worker through a pipe, from a worker itself, and from one process.
    big_lines = output_of([emberly] + big)
    if os.path.exists(worker_floor_tool):
        sizes = [str(COLUMN_BYTES_PER_FIRE * big_lines.count(b"\n")), str(len(big_lines))]
        table[WORKER_LEAST] = ([worker_floor_tool, "worker", big[0]] + sizes, False)
        table[DIRECT_LEAST] = ([worker_floor_tool, "direct", big[0]] + sizes, False)
        table[PROCESS_LEAST] = ([worker_floor_tool, "process", big[0]] + sizes, False)
    if among_small is not None:
        table[f"floor, {MIXED}"] = ([floor] + among_small, False)
        table[f"emberly, {MIXED}"] = ([emberly] + among_small, True)
        table[f"cat, {MIXED}"] = (cat(among_small), False)
    commands = {}
    for name, (argv, both) in table.items():
        commands[(name, EVERY)] = (argv, None)
        if both:
            commands[(name, SINGLE)] = (argv, ONE)
    progress(f"{len(commands)} commands, {runs} runs each, the files in the page cache")
    core = measure(commands, runs)

    progress("the peak memory of each command")
    peak = {key: gnu_time_peak(argv, cpus) for key, (argv, cpus) in commands.items()}
    together = {key: all_processes_peak(argv, cpus) for key, (argv, cpus) in commands.items()
                if table[key[0]][1]}

    # The product day with 1, 2, 4, 8 and all CPUs, as taskset -c 0-(k-1).
    counts = [k for k in (1, 2, 4, 8) if k < len(CPUS)] + [len(CPUS)]
    progress(f"the product day by the CPUs it may use: {counts}")
    scaling = measure({k: ([emberly] + product, CPUS[:k]) for k in counts}, runs)

    peers = {}
    python = "/usr/bin/python3"
    if subprocess.run([python, "-c", "import pyhdf.SD"], capture_output=True).returncode == 0:
        peers["pyhdf script, product day"] = [python, os.path.join(here, "peer_pyhdf.py")] + product
    if subprocess.run(["sh", "-c", "command -v hdp"], capture_output=True).returncode == 0:
        peers["hdp dumpsds, product day"] = ["hdp", "dumpsds", "-n", columns, "-d"] + product
    peer_commands = {name: (argv, None) for name, argv in peers.items()}
    peer_commands[("emberly, product day", EVERY)] = ([emberly] + product, None)
    peer_commands[("emberly, product day", SINGLE)] = ([emberly] + product, ONE)
    progress(f"the peers: {', '.join(peers) or 'none installed'}, {peer_runs} runs")
    peer_times = measure(peer_commands, peer_runs)

    cold = None
    if drop_page_cache():
        progress(f"the cold page cache, {cold_runs} runs")
        cold = measure({
            ("emberly, product day, cold", EVERY): ([emberly] + product, None),
            ("emberly, product day, cold", SINGLE): ([emberly] + product, ONE),
            ("floor, product day, cold", EVERY): ([floor] + product, None),
            ("cat, product day, cold", EVERY): (cat(product), None),
        }, cold_runs, before=drop_page_cache)

    progress(f"start-up, {start_runs} runs of each")
    starts, start_method = start_up({
        ("/bin/true", EVERY): (["/bin/true"], None),
        ("/bin/true", SINGLE): (["/bin/true"], ONE),
        ("emberly, one granule", EVERY): ([emberly] + one_granule, None),
        ("emberly, one granule", SINGLE): ([emberly] + one_granule, ONE),
        ("emberly, one missing path", EVERY): ([emberly, missing[0]], None),
        ("emberly, one missing path", SINGLE): ([emberly, missing[0]], ONE),
    }, start_runs)

    progress("formatting a line (Google Benchmark)")
    line = format_line_figures()
    progress("this machine's costs, the own reader's figures, emberly's read calls (strace)")
    machine = machine_figures(len(big_lines))
    reader = own_reader_figures()
    preads = traced_preads(product)

    def mib(kib):
        return f"{kib / 1024:.1f}MiB" if kib is not None else "-"

    width = max(31, max(len(name) for name in table) + 1)

    print()
    print(f"median of {runs} runs (peers: {peer_runs}, cold: {cold_runs}, start-up: {start_runs} "
          f"by {start_method}), wall time, output to /dev/null, files in the page cache unless "
          "cold; peak memory: the largest of one process (GNU time) and, for emberly, of all "
          "its processes together (the sum of each one's peak)")
    print(f"{'command':<{width}}{EVERY:>11}{SINGLE:>14}{'peak':>9}{'1 CPU':>9}"
          f"{'all procs':>11}{'1 CPU':>11}")
    for name, (_, both) in table.items():
        every, single = (name, EVERY), (name, SINGLE)
        row = f"{name:<{width}}{ms(core[every]):>11}"
        row += f"{ms(core[single]):>14}" if both else f"{'':>14}"
        row += f"{mib(peak[every]):>9}"
        row += f"{mib(peak[single]):>9}" if both else f"{'':>9}"
        if both:
            cells = [f"{mib(t['sum_kib'])}/{t['processes']}" if t else "-"
                     for t in (together.get(every), together.get(single))]
            row += f"{cells[0]:>11}{cells[1]:>11}"
        print(row)
    for name in peers:
        print(f"{name:<{width}}{ms(peer_times[name]):>11}")
    if cold is not None:
        for name in ("emberly, product day, cold", "floor, product day, cold",
                     "cat, product day, cold"):
            row = f"{name:<{width}}{ms(cold[(name, EVERY)]):>11}"
            if (name, SINGLE) in cold:
                row += f"{ms(cold[(name, SINGLE)]):>14}"
            print(row)
    for name in ("/bin/true", "emberly, one granule", "emberly, one missing path"):
        print(f"{name:<{width}}{ms(starts[(name, EVERY)]):>11}{ms(starts[(name, SINGLE)]):>14}")
    print(f"{'format one line':<{width}}{line['BM_FormatFireLine']:>9.1f}ns")
    print(f"{'snprintf one line':<{width}}{line['BM_Snprintf']:>9.1f}ns")
    print("(all procs: the sum of the peaks of the tool and its workers / how many processes)")
    for cpu in (EVERY, SINGLE):
        t = together.get((f"emberly, {MIXED}", cpu))
        if t and t["peaks_kib"]:
            peaks = sorted(t["peaks_kib"], reverse=True)
            print(f"{MIXED}, {cpu}: the peaks of its {len(peaks)} processes, largest first: "
                  f"{', '.join(mib(p) for p in peaks[:4])}{', ...' if len(peaks) > 4 else ''}; "
                  f"the floor's {mib(peak[(f'floor, {MIXED}', EVERY)])}")

    print()
    print("emberly on the product day by the CPUs it may use (taskset -c 0-(k-1)):")
    print(f"{'CPUs':>6}{'time':>11}{'speed-up':>10}{'/ cat':>8}")
    for k in counts:
        print(f"{k:>6}{ms(scaling[k]):>11}{scaling[counts[0]] / scaling[k]:>10.2f}"
              f"{scaling[k] / core[('cat, product day', EVERY)]:>8.2f}")

    print()
    if cold is None:
        print("cold page cache: not measured, /proc/sys/vm/drop_caches cannot be written here")
    else:
        # Dropping may be refused silently (a container), or a disk may be
        # cached below the kernel: only a slower cat shows it took effect.
        slower = cold[("cat, product day, cold", EVERY)] / core[("cat, product day", EVERY)]
        print(f"cold page cache: cat of the product day took {slower:.1f} times as long as warm; "
              + ("the cache was dropped" if slower >= 1.5 else
                 "dropping the cache does NOT seem to have worked: the cold figures are warm"))
    if reader is None:
        print("own reader: bench/reader_stats is not built here; its rows are left out")
    else:
        print(f"own reader: declined {reader['declined product']} of the product day's 289 "
              f"granules and {reader['declined compact']} of the compact day's; read "
              f"{reader['median read'] / 1024:.1f} KiB of a median "
              f"{reader['median size'] / 1024:.1f} KiB per product granule (a median "
              f"{reader['median share'] * 100:.1f}% of a file, at most "
              f"{reader['max share'] * 100:.1f}%)")
        if reader["reads"]:
            print(f"own reader's read calls per product granule (min / median / max): "
                  f"{span(reader['reads'])}, {sum(reader['reads'])} for the 288; the "
                  f"100,000-fire granule {reader['big reads']}; per compact granule "
                  f"{span(reader['compact reads'])}")
    if preads is not None:
        print(f"emberly's pread calls over the product day, all processes (strace -f): {preads}, "
              f"{preads / len(product):.1f} a file")
    if machine is not None:
        # What the large granule's call cannot do without, priced on this
        # machine: its lines leave the worker through a pipe.
        print(f"this machine: a fresh 4 KiB page {machine['fresh_page_us']:.2f} us; the "
              f"100,000-fire granule's {machine['pipe_bytes'] / 2**20:.1f} MiB of lines through "
              f"a pipe from one process to another {machine['pipe_ms']:.1f} ms; its "
              f"{machine['file_bytes'] / 2**20:.1f} MiB file copied from the page cache "
              f"{machine['cache_copy_ms']:.1f} ms (pipe / copy "
              f"{machine['pipe_ms'] / machine['cache_copy_ms']:.1f}; cat took "
              f"{core[('cat, 100,000 fires', EVERY)] * 1000:.1f} ms)")

    t_every = {n: core[(n, EVERY)] for n, _ in table.items()}
    t_one = {n: core[(n, SINGLE)] for n, (_, both) in table.items() if both}

    def ratio(a, b):
        return a / b if a is not None and b else None

    # name, every CPU, taskset -c 0, target ("every | one" where they differ)
    targets = [
        ("emberly / cat, product day", ratio(t_every["emberly, product day"],
                                             t_every["cat, product day"]),
         ratio(t_one["emberly, product day"], t_every["cat, product day"]), "<= 0.25 | <= 1.0"),
        ("emberly / cat, 100,000 fires, linked", ratio(t_every["emberly, 100,000 fires"],
                                                      t_every["cat, 100,000 fires"]),
         ratio(t_one["emberly, 100,000 fires"], t_every["cat, 100,000 fires"]), "<= 2"),
    ]
    if cold is not None:
        cold_cat = cold[("cat, product day, cold", EVERY)]
        targets.append(("emberly / cat, product day, cold",
                        ratio(cold[("emberly, product day, cold", EVERY)], cold_cat),
                        ratio(cold[("emberly, product day, cold", SINGLE)], cold_cat), "<= 0.4"))
    if "pyhdf script, product day" in peers:
        pyhdf = peer_times["pyhdf script, product day"]
        targets.append(("pyhdf / emberly, product day",
                        ratio(pyhdf, peer_times[("emberly, product day", EVERY)]),
                        ratio(pyhdf, peer_times[("emberly, product day", SINGLE)]), ">= 20"))
    targets += [
        ("emberly / one process, 20,000 missing",
         ratio(t_every["emberly, 20,000 missing"], t_every["one process, 20,000 missing"]),
         ratio(t_one["emberly, 20,000 missing"], t_one["one process, 20,000 missing"]), "<= 2"),
        ("emberly / /bin/true, one granule",
         ratio(starts[("emberly, one granule", EVERY)], starts[("/bin/true", EVERY)]),
         ratio(starts[("emberly, one granule", SINGLE)], starts[("/bin/true", SINGLE)]), "<= 3"),
        ("emberly / /bin/true, one missing path",
         ratio(starts[("emberly, one missing path", EVERY)], starts[("/bin/true", EVERY)]),
         ratio(starts[("emberly, one missing path", SINGLE)], starts[("/bin/true", SINGLE)]),
         "<= 2"),
    ]

    print()
    print(f"{'ratio to its target':<42}{EVERY:>11}{SINGLE:>14}{'target':>18}")
    for name, every, single, target in targets:
        cell = [f"{v:.2f}" if v is not None else "-" for v in (every, single)]
        print(f"{name:<42}{cell[0]:>11}{cell[1]:>14}{target:>18}"
              f"{mark(name, every, single, target)}")

    # Peak memory: the largest process of emberly against the floor's one
    # process on the same files, and all of emberly's processes together.
    loads = ("product day", "compact day", "100,000 fires")

    def above_floor_mib(cpu, loads=loads):
        excess = []
        for d in loads:
            t = together.get((f"emberly, {d}", cpu))
            largest = t["max_kib"] if t else peak[(f"emberly, {d}", cpu)]
            if largest is not None and peak[(f"floor, {d}", EVERY)] is not None:
                excess.append(largest - peak[(f"floor, {d}", EVERY)])
        return max(excess) / 1024 if excess else None

    def above_floor(cpu, loads=loads):
        mib = above_floor_mib(cpu, loads)
        return f"{mib:.1f}MiB" if mib is not None else "-"

    def all_processes(cpu, loads=loads):
        sums = [together[(f"emberly, {d}", cpu)] for d in loads
                if together.get((f"emberly, {d}", cpu))]
        t = max(sums, key=lambda t: t["sum_kib"]) if sums else None
        return f"{t['sum_kib'] / 1024:.1f}MiB/{t['processes']}" if t else "-"

    # The million-fire granule among small ones has lines of its own, so that
    # its worker's columns show beside the days' figures, not inside them.
    same_mixed = "  the same, 1,000,000 fires among small"
    name = "peak of any one process above the floor"
    print(f"{name:<42}{above_floor(EVERY):>11}{above_floor(SINGLE):>14}{'<= 8 MiB':>18}"
          f"{mark(name, above_floor_mib(EVERY), above_floor_mib(SINGLE), '<= 8 MiB')}")
    if among_small is not None:
        # A file contributes all of its lines or none, so its worker holds its
        # columns whole: 19 bytes a fire, which for a million fires is more
        # than the floor, reading one column at a time, ever holds. What the
        # workers bound is the rest: one file's columns each.
        print(f"{same_mixed:<42}{above_floor(EVERY, [MIXED]):>11}"
              f"{above_floor(SINGLE, [MIXED]):>14}{'its columns':>18}")
    print(f"{'all processes of one call, largest (sum)':<42}{all_processes(EVERY):>11}"
          f"{all_processes(SINGLE):>14}{'reported':>18}")
    if among_small is not None:
        print(f"{same_mixed:<42}{all_processes(EVERY, [MIXED]):>11}"
              f"{all_processes(SINGLE, [MIXED]):>14}{'reported':>18}")
    if reader is not None:
        name = "own reader declined, both days"
        print(f"{name:<42}{reader['declined']:>11}{'':>14}{'0':>18}"
              f"{mark(name, reader['declined'], None, '0')}")
    print("(targets apply to every CPU; where two are given, the second to taskset -c 0)")

    others = [
        ("emberly / floor, product day", "emberly, product day", "floor, product day", "<= 0.2"),
        ("emberly / floor, compact day", "emberly, compact day", "floor, compact day", "<= 0.2"),
        ("emberly / floor, 100,000 fires", "emberly, 100,000 fires", "floor, 100,000 fires",
         "<= 0.1"),
        ("emberly / cat, compact day", "emberly, compact day", "cat, compact day", ""),
        ("emberly / one process, product day", "emberly, product day",
         "one process, product day", "< 1.02"),
    ]
    if among_small is not None:
        others += [
            ("emberly / floor, 1,000,000 among small", f"emberly, {MIXED}", f"floor, {MIXED}", ""),
            ("emberly / cat, 1,000,000 among small", f"emberly, {MIXED}", f"cat, {MIXED}", ""),
        ]
    print()
    print(f"{'other ratios':<42}{EVERY:>11}{SINGLE:>14}{'target':>18}")
    for name, a, b, target in others:
        every = ratio(t_every[a], t_every[b])
        single = ratio(t_one.get(a), t_one[b] if b in t_one else t_every[b])
        print(f"{name:<42}{every:>11.2f}{single:>14.2f}{target:>18}"
              f"{mark(name, every, single, target)}")
    if WORKER_LEAST in t_every:
        # No parsing and no formatting: what is left of a call on this
        # machine, and how far emberly is above it.
        for name in (WORKER_LEAST, DIRECT_LEAST, PROCESS_LEAST):
            print(f"{name.replace(', 100,000 fires', ' / cat, 100,000 fires'):<42}"
                  f"{ratio(t_every[name], t_every['cat, 100,000 fires']):>11.2f}")
        above = "emberly / least through a pipe, 100,000"
        print(f"{above:<42}"
              f"{ratio(t_every['emberly, 100,000 fires'], t_every[WORKER_LEAST]):>11.2f}"
              f"{ratio(t_one['emberly, 100,000 fires'], t_every[WORKER_LEAST]):>14.2f}")
    for name in ("opening only, product day", "opening only, compact day"):
        floor_name = name.replace("opening only", "floor")
        print(f"{name.replace('only', '/ floor'):<42}"
              f"{ratio(t_every[name], t_every[floor_name]):>11.2f}")
    if cold is not None:
        cold_floor = cold[("floor, product day, cold", EVERY)]
        print(f"{'emberly / floor, product day, cold':<42}"
              f"{ratio(cold[('emberly, product day, cold', EVERY)], cold_floor):>11.2f}"
              f"{ratio(cold[('emberly, product day, cold', SINGLE)], cold_floor):>14.2f}")
    if "hdp dumpsds, product day" in peers:
        hdp = peer_times["hdp dumpsds, product day"]
        print(f"{'hdp / emberly, product day':<42}"
              f"{ratio(hdp, peer_times[('emberly, product day', EVERY)]):>11.2f}"
              f"{ratio(hdp, peer_times[('emberly, product day', SINGLE)]):>14.2f}")
    print(f"{'snprintf / emberly, one line':<42}"
          f"{line['BM_Snprintf'] / line['BM_FormatFireLine']:>11.2f}")
    print(f"{'format one line':<42}{line['BM_FormatFireLine']:>9.1f}ns{'':>14}{'<= 30 ns':>18}"
          f"{mark('format one line', line['BM_FormatFireLine'], None, '<= 30 ns')}")

    if "pyhdf script, product day" in peers:
        same = lines == output_of(peers["pyhdf script, product day"])
        print()
        print("emberly and the pyhdf script print the same bytes for the product day:",
              "yes" if same else "NO")
    print(f"load average {load_average()} at the end (other work on the machine makes the "
          "figures vary)")


main()
