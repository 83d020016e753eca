"""Lists the product day's five-minute granules through bench/slow_fs, a file
system that waits a set latency before it answers each request, and prints
emberly's time beside whole-file reads and `parallel -j16 cat` of the same
files, with the requests each granule cost and how many of them were
dependent, then the ratios to their targets. Every run is cold: the page
cache is dropped and the file system mounted afresh. Needs root (to drop the
page cache) and FUSE; otherwise it says why and leaves its rows out. Prints
only; never fails.

    slow_storage.py BUILD_DIR PRODUCT_DAY_DIR MOUNTS_DIR

MOUNTS_DIR holds the mount points, one a run, each unmounted before the next.
Environment: BENCH_SLOW_RUNS (3) runs of each command, BENCH_SLOW_LATENCIES_MS
("0.2,1,10"), BENCH_WHOLE_READ_BYTES (2 MiB) the largest granule the reader
reads whole, to which the dependent-request target applies, and BENCH_MISSED,
a file to which each missed target is added as a line.
"""
import glob
import json
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

build, day_dir, mounts_dir = sys.argv[1:4]
runs = int(os.environ.get("BENCH_SLOW_RUNS", "3"))
latencies_ms = [float(x) for x in os.environ.get("BENCH_SLOW_LATENCIES_MS", "0.2,1,10").split(",")]
whole_read_bytes = int(os.environ.get("BENCH_WHOLE_READ_BYTES", str(2 << 20)))
missed_file = os.environ.get("BENCH_MISSED")

emberly = os.path.join(build, "emberly")
slow_fs = os.path.join(build, "bench", "slow_fs")
whole_reads = os.path.join(build, "bench", "whole_reads")
# The day's five-minute granules, in the product's structure; the large
# granule after them is left out, so that every figure is a granule's.
names = sorted(os.path.basename(f)
               for f in glob.glob(os.path.join(day_dir, "MOD14.A2026355.[0-9]*.hdf")))
sizes = {n: os.path.getsize(os.path.join(day_dir, n)) for n in names}

EMBERLY = "emberly"
WHOLE = "whole-file reads, 15 in flight"
CAT = "parallel -j16 cat"
COMMANDS = {
    EMBERLY: [emberly],
    WHOLE: [whole_reads, "--in-flight", "15"],
    CAT: ["parallel", "-j16", "cat", ":::"],
}
# (latency in ms, page cache) at which emberly has targets: <= 1.0 times the
# whole-file reads and <= 0.5 times parallel -j16 cat.
TARGETED = [(1.0, True), (10.0, True), (1.0, False)]
MOST_DEPENDENT = 3
started = time.monotonic()


def progress(text):
    elapsed = time.monotonic() - started
    print(f"[slow storage {elapsed // 60:.0f}:{elapsed % 60:02.0f}] {text}", file=sys.stderr,
          flush=True)


def note_missed(what):
    if missed_file:
        with open(missed_file, "a") as f:
            f.write(what + "\n")


class NotMounted(Exception):
    pass


def leave():
    """SIGTERM and SIGHUP end this script through its cleanup, as Ctrl-C does."""
    def handler(signum, _frame):
        raise SystemExit(128 + signum)
    signal.signal(signal.SIGTERM, handler)
    signal.signal(signal.SIGHUP, handler)


def unmount(point, daemon):
    """Unmounts `point` however the run ended, then waits for slow_fs, which
    writes its counts as it leaves; lazily when something still holds it."""
    if subprocess.run(["fusermount3", "-u", point], stderr=subprocess.DEVNULL).returncode != 0:
        subprocess.run(["umount", "-l", point], stderr=subprocess.DEVNULL)
    for stop in (None, daemon.terminate, daemon.kill):
        if stop:
            stop()
        try:
            daemon.wait(timeout=10)
            break
        except subprocess.TimeoutExpired:
            pass
    if os.path.ismount(point):
        subprocess.run(["umount", "-l", point], stderr=subprocess.DEVNULL)
    try:
        os.rmdir(point)
    except OSError:
        pass


def run_mounted(latency_ms, page_cache, work):
    """Mounts the day afresh through slow_fs, calls work(mount point), and
    returns what it returned with slow_fs's counts, once unmounted."""
    point = tempfile.mkdtemp(prefix="mount-", dir=mounts_dir)
    counts = point + ".json"
    argv = [slow_fs, day_dir, point, "--latency-us", str(round(latency_ms * 1000)),
            "--counts", counts] + ([] if page_cache else ["--direct-io"])
    daemon = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        ready, _, _ = select.select([daemon.stdout], [], [], 10)
        if not ready or daemon.stdout.readline().strip() != "mounted":
            daemon.kill()
            raise NotMounted(daemon.stderr.read().strip() or "slow_fs did not say it mounted")
        result = work(point)
    finally:
        unmount(point, daemon)
        data = taken_counts(counts)
    return result, data


def taken_counts(path):
    """slow_fs's counts, the file removed; None where it wrote none."""
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None
    finally:
        if os.path.exists(path):
            os.unlink(path)


def drop_page_cache():
    try:
        os.sync()
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        return True
    except OSError:
        return False


def quiet(argv):
    return subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode


def cold_run(name, latency_ms, page_cache):
    """One timed run of a command over the day through a fresh mount, after
    the page cache was dropped. The day's source files and the command's own
    program and libraries are then read back in locally, so that what the run
    waits for is the set latency and no local disk."""
    drop_page_cache()
    local = [os.path.join(day_dir, n) for n in names]
    quiet([whole_reads] + local)
    quiet(COMMANDS[name] + local[:1])

    def timed(point):
        start = time.perf_counter()
        status = quiet(COMMANDS[name] + [os.path.join(point, n) for n in names])
        return time.perf_counter() - start, status

    (seconds, status), counts = run_mounted(latency_ms, page_cache, timed)
    return seconds, status, counts


def per_granule(counts, key):
    files = counts["files"] if counts else {}
    return [files.get("/" + n, {}).get(key, 0) for n in names]


def same_lines(page_cache):
    """Whether emberly lists through slow_fs the bytes it lists locally."""
    local = subprocess.run([emberly] + [os.path.join(day_dir, n) for n in names],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout

    def listed(point):
        return subprocess.run([emberly] + [os.path.join(point, n) for n in names],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    through, _ = run_mounted(min(latencies_ms), page_cache, listed)
    return through == local


def why_not():
    """Why the slow-storage rows cannot be measured here, or None."""
    if not os.path.exists(slow_fs):
        return "bench/slow_fs is not built here (it needs libfuse3-dev)"
    if os.geteuid() != 0:
        return ("run bench/run as root: every run starts with the page cache dropped, which "
                "only root may do")
    if not os.path.exists("/dev/fuse"):
        return "this system has no /dev/fuse"
    if not shutil.which("fusermount3"):
        return "fusermount3 is missing (Debian's fuse3)"
    if not drop_page_cache():
        return "/proc/sys/vm/drop_caches cannot be written here"
    return None


def cache_name(page_cache):
    return "page cache" if page_cache else "direct I/O"


def latency_name(latency_ms):
    return f"{latency_ms:g} ms"


def main():
    leave()
    reason = why_not()
    if reason is None and not shutil.which("parallel"):
        del COMMANDS[CAT]
    print()
    if reason is not None:
        print(f"slow storage: not measured, {reason}; its rows are left out")
        return
    steps = len(latencies_ms) * 2
    progress(f"{steps} settings x {runs} cold runs x {len(COMMANDS)} commands; "
             "checking the lines first")
    try:
        same = [same_lines(page_cache) for page_cache in (True, False)]
    except NotMounted as e:
        print(f"slow storage: not measured, slow_fs could not mount: {e}; its rows are left out")
        return

    # (latency, page cache, command): [(seconds, status, counts)], runs interleaved.
    results = {}
    for latency_ms in latencies_ms:
        for page_cache in (True, False):
            progress(f"{latency_name(latency_ms)}, {cache_name(page_cache)}: {runs} runs of "
                     f"{', '.join(COMMANDS)}")
            for _ in range(runs):
                for name in COMMANDS:
                    key = (latency_ms, page_cache, name)
                    results.setdefault(key, []).append(cold_run(name, latency_ms, page_cache))
    progress("done")

    def median_run(key):
        """The run of median time, whose counts the table shows."""
        ordered = sorted(results[key], key=lambda r: r[0])
        return ordered[len(ordered) // 2]

    local_cat = None
    if CAT in COMMANDS:
        start = time.perf_counter()
        quiet(COMMANDS[CAT] + [os.path.join(day_dir, n) for n in names])
        local_cat = time.perf_counter() - start

    print(f"slow storage: the product day's {len(names)} five-minute granules "
          f"({sum(sizes.values()) / 2**20:.1f} MiB) through bench/slow_fs, which waits the "
          "latency before it answers each request; every run cold (page cache dropped, a fresh "
          f"mount); median of {runs} runs; requests per granule (median / max), dependent: "
          "those made when none of the granule's earlier requests was unanswered")
    print(f"emberly lists the same lines through slow_fs as locally: "
          f"{'yes' if same[0] else 'NO'} with the page cache, "
          f"{'yes' if same[1] else 'NO'} with direct I/O")
    print(f"{'latency':<9}{'cache':<12}{'command':<32}{'time':>9}{'requests':>11}"
          f"{'dependent':>11}{'emberly / it':>14}")
    most_in_flight = largest_read = 0
    failed = []
    for latency_ms in latencies_ms:
        for page_cache in (True, False):
            mine = median_run((latency_ms, page_cache, EMBERLY))[0]
            for i, name in enumerate(COMMANDS):
                key = (latency_ms, page_cache, name)
                seconds, _, counts = median_run(key)
                if any(r[1] != 0 for r in results[key]):
                    failed.append(f"{name}, {latency_name(latency_ms)}, {cache_name(page_cache)}")
                if counts:
                    most_in_flight = max(most_in_flight, counts["max_in_flight"])
                    largest_read = max(largest_read, counts["largest_read"])
                requests, dependent = per_granule(counts, "requests"), per_granule(
                    counts, "dependent")
                row = (f"{latency_name(latency_ms) if i == 0 else '':<9}"
                       f"{cache_name(page_cache) if i == 0 else '':<12}{name:<32}"
                       f"{seconds * 1000:>7.0f}ms"
                       f"{statistics.median(requests):>5.0f} / {max(requests):<3}"
                       f"{statistics.median(dependent):>5.0f} / {max(dependent):<3}")
                if name != EMBERLY:
                    row += f"{mine / seconds:>12.2f}"
                print(row)
    print(f"slow_fs: at most {most_in_flight} requests in flight, the largest read "
          f"{largest_read / 1024:.0f} KiB")
    if local_cat is not None:
        print(f"{CAT} of the same files from the local page cache: {local_cat * 1000:.0f} ms "
              "(its own cost, before any latency)")
    for what in failed:
        print(f"FAILED: {what} did not end with status 0")

    targets = []
    for latency_ms, page_cache in TARGETED:
        if latency_ms not in latencies_ms:
            continue
        mine = median_run((latency_ms, page_cache, EMBERLY))[0]
        for name, most in ((WHOLE, "1.0"), (CAT, "0.5")):
            if name in COMMANDS:
                theirs = median_run((latency_ms, page_cache, name))[0]
                targets.append((f"emberly / {name.split(',')[0]}, {latency_name(latency_ms)}, "
                                f"{cache_name(page_cache)}", f"{mine / theirs:.2f}",
                                round(mine / theirs, 2) <= float(most), f"<= {most}"))
    small = [i for i, n in enumerate(names) if sizes[n] <= whole_read_bytes]
    for page_cache in (True, False):
        most = max((per_granule(median_run((lat, page_cache, EMBERLY))[2], "dependent")[i]
                    for lat in latencies_ms for i in small), default=0)
        targets.append((f"emberly's dependent requests a granule, most, {cache_name(page_cache)}",
                        str(most), most <= MOST_DEPENDENT, f"<= {MOST_DEPENDENT}"))
    print()
    print(f"{'slow storage: ratio to its target':<58}{'value':>8}{'target':>9}")
    for name, value, met, target in targets:
        print(f"{name:<58}{value:>8}{target:>9}{'' if met else '  MISSED'}")
        if not met:
            note_missed(f"slow storage: {name}: {value} (target {target})")
    print(f"(the dependent-request target counts the granules up to "
          f"{whole_read_bytes / 2**20:.1f} MiB, the size the reader reads whole: {len(small)} "
          f"of {len(names)}; at every latency)")


main()
