#!/usr/bin/env python3
"""Side-by-side measurements of kovsfx and kovpack against gzip, libdeflate and zstd.

Usage: bench.py BUILD_DIR [--corpus NAME=DIR_OR_TAR_XZ]... [--only SECTION,...]

Everything runs pinned to one core (BENCH_CPU, default the idlest one at the start; extraction
to files on it and the next one). Commands compared with each other run in alternating rounds
(BENCH_RUNS rounds, default 5; the packers BENCH_PACK_RUNS, default 3), so that a slow moment
of the machine hits both sides; every figure is the median with the
minimum and maximum, and every ratio the median of the rounds' ratios with their spread.

Each section is a function below, listed in CORPUS_SECTIONS (run once per corpus) or
ONCE_SECTIONS (run once); it prints its own table and records its ratios with `ratio()`, which
end up in the closing table beside the target they answer. A new measurement is a new
function and one line in a list."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time

RUNS = int(os.environ.get("BENCH_RUNS", "5"))
PACK_RUNS = int(os.environ.get("BENCH_PACK_RUNS", "3"))
CPU = None  # BENCH_CPU, else the idlest processor at the start (see pick_cpu)
MB = 1e6


# ---- running and timing ---------------------------------------------------------------------

class Peak:
    """The largest resident set seen per program name, in KiB."""
    rss = {}

    @classmethod
    def note(cls, name, kib):
        cls.rss[name] = max(cls.rss.get(name, 0), kib)


def run_measured(argv, stdout=None, cwd=None):
    """Runs argv (stdin from /dev/null, stdout to the file `stdout` or discarded) through the
    small launcher bench/spawn.cpp, which times it and reads its peak resident set without this
    interpreter's memory in it; gives (seconds, peak RSS in KiB, CPU seconds)."""
    result = os.path.join(Bench.work, "result")
    err = os.path.join(Bench.work, "stderr")
    actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, stdout or os.devnull,
                os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
               (os.POSIX_SPAWN_OPEN, 2, err, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
               (os.POSIX_SPAWN_OPEN, 3, result, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)]
    old = os.getcwd()
    if cwd:
        os.chdir(cwd)
    try:
        pid = os.posix_spawn(Bench.spawn, [Bench.spawn] + argv, os.environ,
                             file_actions=actions)
        os.waitpid(pid, 0)
    finally:
        os.chdir(old)
    fields = open(result).read().split()
    if len(fields) != 4 or fields[2] != "0":
        raise SystemExit("failed (%s): %s\n%s" % (fields[2] if len(fields) == 4 else "?",
                                                  " ".join(argv), open(err, errors="replace")
                                                  .read()))
    elapsed, kib, cpu = float(fields[0]), int(fields[1]), float(fields[3])
    Peak.note(os.path.basename(argv[0]), kib)
    return elapsed, kib, cpu


def run_once(argv, stdout=None, cwd=None):
    """run_measured's wall time and peak resident set."""
    return run_measured(argv, stdout, cwd)[:2]


def sh(command):
    return ["sh", "-c", command]


class Times:
    def __init__(self, times, rss=0):
        self.times, self.rss = times, rss
        self.median = statistics.median(times)

    def __str__(self):
        return "%8.4f s (%.4f..%.4f)" % (self.median, min(self.times), max(self.times))

    def speed(self, size):
        return "%7.1f MB/s" % (size / self.median / MB)


def rounds(cmds, runs=None, prepare=None):
    """Runs each of the named commands once per round, round after round; cmds maps a name to
    argv or to (argv, stdout, cwd). Gives name -> Times."""
    runs = runs or RUNS
    got = {name: [] for name in cmds}
    rss = {name: 0 for name in cmds}
    for _ in range(runs):
        for name, cmd in cmds.items():
            argv, stdout, cwd = cmd if isinstance(cmd, tuple) else (cmd, None, None)
            if prepare:
                prepare()
            t, r = run_once(argv, stdout, cwd)
            got[name].append(t)
            rss[name] = max(rss[name], r)
    return {name: Times(got[name], rss[name]) for name in cmds}


# ---- ratios and their targets ---------------------------------------------------------------

RATIOS = []  # (label, corpus, median, low, high, target text, met or None)


def ratio(label, corpus, num, den, target=None, higher_is_better=True, invert=False):
    """Records num/den (Times or numbers; with invert, den/num, as for speed from times),
    per round where both are Times."""
    def values(x):
        return x.times if isinstance(x, Times) else [x]
    a, b = values(num), values(den)
    if len(a) == len(b):
        per = [(y / x) if invert else (x / y) for x, y in zip(a, b)]
    else:
        per = [(statistics.median(b) / statistics.median(a)) if invert
               else (statistics.median(a) / statistics.median(b))]
    med = statistics.median(per)
    met = None
    if target is not None:
        met = med >= target if higher_is_better else med <= target
    text = "" if target is None else ("%s %.3g" % (">=" if higher_is_better else "<=", target))
    RATIOS.append((label, corpus, med, min(per), max(per), text, met))
    return med


def print_ratios(corpora):
    print("\n== ratios: median of the rounds (min..max); speeds are time ratios, so above 1 means "
          "ours is faster; sizes below 1 mean ours is smaller")
    labels = []
    for r in RATIOS:
        if r[0] not in labels:
            labels.append(r[0])
    width = max(len(l) for l in labels) if labels else 10
    names = [c for c in corpora if any(r[1] == c for r in RATIOS)]
    if any(r[1] == "" for r in RATIOS):
        names.append("")
    print("%-*s  %-10s %s" % (width, "", "target", "".join("%-34s" % (c or "(once)")
                                                        for c in names)))
    for label in labels:
        cells, target = [], ""
        for c in names:
            found = [r for r in RATIOS if r[0] == label and r[1] == c]
            if not found:
                cells.append("%-34s" % "")
                continue
            _, _, med, lo, hi, target, met = found[0]
            mark = "" if met is None else (" ok" if met else " NOT MET")
            cells.append("%-34s" % ("%.3f (%.3f..%.3f)%s" % (med, lo, hi, mark)))
        print("%-*s  %-10s %s" % (width, label, target, "".join(cells)))


# ---- the corpus at hand ---------------------------------------------------------------------

class Bench:
    work = ""
    spawn = ""

    def __init__(self, build, name, corpus_dir, work):
        self.build, self.name, self.dir, self.work = build, name, corpus_dir, work
        self.kovsfx = os.path.join(build, "kovsfx")
        self.kovpack = os.path.join(build, "kovpack")
        self.files = sorted(f for f in os.listdir(corpus_dir) if f != "MANIFEST")
        self.total = sum(os.path.getsize(self.path(f)) for f in self.files)
        self.tar = os.path.join(work, "all.tar")
        self.stub_bytes = os.path.getsize(self.kovsfx) + 4
        subprocess.run(["tar", "-cf", self.tar, "-C", corpus_dir] + self.files, check=True)

    def path(self, f):
        return os.path.join(self.dir, f)

    def out(self, name):
        return os.path.join(self.work, name)

    def pack(self, out, inputs, *options):
        """An untimed kovpack run (all processors: the output is the same for every -j)."""
        subprocess.run([self.kovpack, "-q"] + list(options) + [out] + inputs, check=True)
        os.chmod(out, 0o755)
        return out

    def compressed(self, tool, level, src):
        """src compressed by gzip, libdeflate-gzip or zstd at a level, made once."""
        suffix = ".zst" if tool == "zstd" else ".gz"
        out = "%s.%s%s%s" % (src if src.startswith(self.work) else self.out(os.path.basename(src)),
                             tool, level, suffix)
        if not os.path.exists(out):
            with open(out, "wb") as f:
                subprocess.run([tool, "-%s" % level, "-c", src], stdout=f, check=True,
                               stderr=subprocess.DEVNULL)
        return out


def size_of(path):
    return os.path.getsize(path)


# ---- per-corpus sections --------------------------------------------------------------------

def section_pack(b):
    """Every packer level against gzip -9/-6, libdeflate-gzip -6/-12 and zstd, on one core."""
    print("\n== packing the whole corpus (%d bytes), %d rounds" % (b.total, PACK_RUNS))
    tar = b.tar
    inputs = [b.path(f) for f in b.files]
    cmds = {}
    for level in (1, 2, 3):
        cmds["kovpack -m%d" % level] = [b.kovpack, "-q", "-j", "1", "-m%d" % level,
                                        b.out("m%d.sfx" % level)] + inputs
    outs = {}
    for tool, level in (("gzip", 9), ("gzip", 6), ("libdeflate-gzip", 6), ("zstd", 3)):
        name = "%s -%d" % (tool, level)
        outs[name] = b.out("all.%s%d" % (tool, level))
        cmds[name] = ([tool, "-%d" % level, "-c", tar], outs[name], None)
    t = rounds(cmds, PACK_RUNS)
    sizes = {n: size_of(o) for n, o in outs.items()}
    for level in (1, 2, 3):
        sizes["kovpack -m%d" % level] = size_of(b.out("m%d.sfx" % level)) - b.stub_bytes
    ld12 = b.compressed("libdeflate-gzip", 12, tar)
    sizes["libdeflate-gzip -12 (once)"] = size_of(ld12)
    for name in list(cmds) + ["libdeflate-gzip -12 (once)"]:
        timing = ("%s %s" % (t[name], t[name].speed(b.total))) if name in t else " " * 39
        print("%-27s %s %11d bytes %6.2f%%  peak %6d KiB" %
              (name, timing, sizes[name], 100.0 * sizes[name] / b.total,
               t[name].rss if name in t else 0))
    g9, g6 = sizes["gzip -9"], sizes["gzip -6"]
    ratio("-m1 size / gzip -9", b.name, sizes["kovpack -m1"], g9, 0.965, False)
    ratio("-m1 speed / gzip -9", b.name, t["kovpack -m1"], t["gzip -9"], 0.4, invert=True)
    ratio("-m2 size / gzip -9", b.name, sizes["kovpack -m2"], g9, 0.99, False)
    ratio("-m2 speed / gzip -9", b.name, t["kovpack -m2"], t["gzip -9"], 1.5, invert=True)
    ratio("-m3 size / gzip -6", b.name, sizes["kovpack -m3"], g6, 1.0, False)
    ratio("-m3 speed / libdeflate-gzip -6", b.name, t["kovpack -m3"], t["libdeflate-gzip -6"],
          1.0, invert=True)
    ratio("(ref) libdeflate-gzip -12 size / gzip -9", b.name, sizes["libdeflate-gzip -12 (once)"],
          g9)
    ratio("(ref) libdeflate-gzip -6 size / gzip -6", b.name, sizes["libdeflate-gzip -6"], g6)
    # The same output for every thread count.
    for level in (1, 2, 3):
        # The archive's own file name is stored in it: the same name in another directory.
        os.makedirs(b.out("many"), exist_ok=True)
        many = b.pack(os.path.join(b.out("many"), "m%d.sfx" % level), inputs, "-m%d" % level)
        same = open(many, "rb").read() == open(b.out("m%d.sfx" % level), "rb").read()
        print("kovpack -m%d -j %d output %s -j 1's" % (level, os.cpu_count(),
                                                     "identical to" if same else "DIFFERS from"))
        ratio("-m%d -j N output identical to -j 1 (1 = yes)" % level, b.name, 1 if same else 0, 1,
              1.0)


def section_decode(b):
    """kovsfx -t of the -m1 file against libdeflate-gunzip and gzip -d of the gzip -9 file and
    zstd -d of the zstd -3 file, for the whole corpus and for each kind."""
    print("\n== decoding, in MB/s of output: whole corpus, then each kind (%d rounds)" % RUNS)
    print("%-22s %10s %28s %28s %28s %28s" % ("", "bytes", "kovsfx -t (-m1)",
                                              "libdeflate-gunzip (-9)", "gzip -d (-9)",
                                              "zstd -d (-3)"))

    def row(label, sfx, src, size):
        gz9 = b.compressed("gzip", 9, src)
        zst = b.compressed("zstd", 3, src)
        t = rounds({"kovsfx": [sfx, "-t", "-i"],
                    "libdeflate": ["libdeflate-gunzip", "-c", gz9],
                    "gzip": ["gzip", "-dc", gz9],
                    "zstd": ["zstd", "-dcq", zst]})
        print("%-22s %10d %s" % (label, size, " ".join(
            "%10.1f (%6.1f..%6.1f)" % (size / t[k].median / MB, size / max(t[k].times) / MB,
                                       size / min(t[k].times) / MB) for k in t)))
        return t

    sfx = whole_corpus_sfx(b)
    t = row("(all)", sfx, b.tar, b.total)
    ratio("-t speed / libdeflate-gunzip (all)", b.name, t["kovsfx"], t["libdeflate"], 1.2,
          invert=True)
    ratio("(ref) -t speed / gzip -d (all)", b.name, t["kovsfx"], t["gzip"], invert=True)
    ratio("(ref) -t speed / zstd -d (all)", b.name, t["kovsfx"], t["zstd"], invert=True)
    Bench.own_test = getattr(Bench, "own_test", {})
    Bench.own_test[b.name] = t["kovsfx"]
    for f in b.files:
        one = b.pack(b.out(f + ".sfx"), [b.path(f)], "-m1")
        t = row(f, one, b.path(f), size_of(b.path(f)))
        ratio("-t speed / libdeflate-gunzip, kind %s" % f[:2], b.name, t["kovsfx"],
              t["libdeflate"], 1.0, invert=True)
    print("kinds: " + ", ".join(b.files))


def whole_corpus_sfx(b):
    """The -m1 self-extractor of the whole corpus, made once."""
    sfx = b.out("m1.sfx")
    if not os.path.exists(sfx):
        b.pack(sfx, [b.path(f) for f in b.files], "-m1")
    return sfx


def section_extract(b):
    """kovsfx -y to files against its own -t, zstd -d | tar -x, and tar -x of the plain tar.
    Each command has two cores here: an extraction's writes may overlap its decoding (the
    stub's writer thread, the two ends of the pipe)."""
    try:
        os.sched_setaffinity(0, {CPU, CPU + 1 if CPU + 1 < os.cpu_count() else 1})
    except (AttributeError, OSError):
        pass
    try:
        extract_on_two_cores(b)
    finally:
        try:
            os.sched_setaffinity(0, {CPU})
        except (AttributeError, OSError):
            pass


def extract_on_two_cores(b):
    print("\n== extracting to files, two cores (%d rounds)" % RUNS)
    sfx = whole_corpus_sfx(b)
    out_dir = b.out("x")
    zst = b.compressed("zstd", 3, b.tar)

    def clean():
        shutil.rmtree(out_dir, ignore_errors=True)
        os.makedirs(out_dir)
    t = rounds({"kovsfx -y": [sfx, "-y", "-i", "-o", out_dir + "/"],
                "kovsfx -t": [sfx, "-t", "-i"],
                "zstd -d | tar -x": sh("zstd -dcq '%s' | tar -xf - -C '%s'" % (zst, out_dir)),
                "tar -xf (plain tar)": ["tar", "-xf", b.tar, "-C", out_dir]}, prepare=clean)
    for name, x in t.items():
        print("%-22s %s %s" % (name, x, x.speed(b.total)))
    ratio("-y speed / own -t", b.name, t["kovsfx -y"], t["kovsfx -t"], 0.85, invert=True)
    ratio("-y speed / zstd -d | tar -x", b.name, t["kovsfx -y"], t["zstd -d | tar -x"], 1.3,
          invert=True)
    ratio("(ref) -y speed / tar -xf of the plain tar", b.name, t["kovsfx -y"],
          t["tar -xf (plain tar)"], invert=True)
    shutil.rmtree(out_dir, ignore_errors=True)


# ---- sections run once ----------------------------------------------------------------------

def section_startup(b):
    """One tiny entry: kovsfx -t against gzip -dc; signed against unsigned; the envelope check
    over a large file (-l of a signed stored archive less -l of the unsigned one)."""
    runs = max(RUNS * 20, 50)
    print("\n== start-up, one 30-byte entry (%d rounds)" % runs)
    tiny = b.out("tiny.txt")
    with open(tiny, "w") as f:
        f.write("a tiny file of thirty bytes.\n\n")
    unsigned = b.pack(b.out("tiny.sfx"), [tiny])
    signed = b.pack(b.out("tiny-signed.sfx"), [tiny], "--sign", "bench")
    gz = b.compressed("gzip", 9, tiny)
    t = rounds({"kovsfx -t": [unsigned, "-t", "-i"],
                "kovsfx -t (signed)": [signed, "-t", "-i"],
                "gzip -dc": ["gzip", "-dc", gz]}, runs)
    for name, x in t.items():
        print("%-22s %8.3f ms (%.3f..%.3f)" % (name, x.median * 1e3, min(x.times) * 1e3,
                                              max(x.times) * 1e3))
    ratio("start-up: one-file -t time / gzip -dc", "", t["kovsfx -t"], t["gzip -dc"], 1.0, False)
    ratio("start-up: signed -t time / unsigned", "", t["kovsfx -t (signed)"], t["kovsfx -t"], 1.2,
          False)

    big = b.out("big.bin")
    with open(big, "wb") as f:
        while f.tell() < 256 << 20:
            for name in b.files:
                f.write(open(b.path(name), "rb").read())
    big_unsigned = b.pack(b.out("big.sfx"), [big], "-m0")
    big_signed = b.pack(b.out("big-signed.sfx"), [big], "-m0", "--sign", "bench")
    os.remove(big)
    size = size_of(big_signed)
    t = rounds({"signed -l": [big_signed, "-l"], "unsigned -l": [big_unsigned, "-l"]},
               max(3, RUNS // 2))
    for name, x in t.items():
        print("%-22s %s  (%d bytes)" % (name, x, size))
    per = [size / max(s - u, 1e-6) / 1e9 for s, u in zip(t["signed -l"].times,
                                                          t["unsigned -l"].times)]
    print("envelope check: %.2f GB/s (%.2f..%.2f)" % (statistics.median(per), min(per), max(per)))
    ratio("envelope check speed, GB/s", "", statistics.median(per), 1.0, 1.0)
    os.remove(big_signed)
    os.remove(big_unsigned)


def section_startup_cpu(b):
    """CPU time (task-clock) of a one-file -t against gzip -d and unzip -t: bench_startup.py."""
    import bench_startup
    bench_startup.section(b, Times, ratio, max(RUNS * 40, 200),
                          lambda argv: run_measured(argv)[2])


def section_small_files(b):
    """Extraction of 10,000 small files against tar -xzf of the same files."""
    count = 10000
    src = b.out("small")
    text = open(b.path(b.files[0]), "rb").read(4 << 20)
    pos = 0
    for i in range(count):
        d = os.path.join(src, "d%02d" % (i // 500))
        if i % 500 == 0:
            os.makedirs(d)
        n = 200 + (i * 7919) % 3000
        with open(os.path.join(d, "f%05d.txt" % i), "wb") as f:
            f.write(text[pos:pos + n])
        pos = (pos + n) % (len(text) - 4000)
    sfx = b.pack(b.out("small.sfx"), [src])
    tgz = b.out("small.tgz")
    subprocess.run(["tar", "-czf", tgz, "-C", b.work, "small"], check=True)
    shutil.rmtree(src)
    out_dir = b.out("xs")

    def clean():
        shutil.rmtree(out_dir, ignore_errors=True)
        os.makedirs(out_dir)
    # A round takes about a second, the two sides are a few percent apart, and a busy machine
    # moves single rounds by 20%: all the rounds of the other sections, eleven at least.
    runs = max(11, RUNS)
    t = rounds({"kovsfx -y": [sfx, "-y", "-i", "-o", out_dir + "/"],
                "tar -xzf": ["tar", "-xzf", tgz, "-C", out_dir]}, runs, prepare=clean)
    print("\n== %d small files, extraction (%d rounds)" % (count, runs))
    for name, x in t.items():
        print("%-22s %s  %6.1f us per file" % (name, x, x.median / count * 1e6))
    ratio("10,000 small files: -y speed / tar -xzf", "", t["kovsfx -y"], t["tar -xzf"], 1.0,
          invert=True)
    shutil.rmtree(out_dir, ignore_errors=True)
    small_files_as_user(sfx, tgz, count, runs)


def ordinary_user():
    """(name, uid, gid) of the user that root runs the small files as too: BENCH_USER (empty:
    none), else nobody. None when the bench does not run as root or the user is missing."""
    import pwd
    name = os.environ.get("BENCH_USER", "nobody")
    if os.geteuid() != 0 or not name or not shutil.which("setpriv"):
        return None
    try:
        pw = pwd.getpwnam(name)
    except KeyError:
        return None
    return (name, pw.pw_uid, pw.pw_gid) if pw.pw_uid != 0 else None


def small_files_as_user(sfx, tgz, count, runs):
    """The same rounds as an ordinary user: root's tar also gives every file its owner and mode
    (two more calls a file), an ordinary user's does not."""
    user = ordinary_user()
    if not user:
        return
    name, uid, gid = user
    # The bench's own directory is root's alone: copies in one the user may read.
    home = tempfile.mkdtemp(prefix="kovbench-user.")
    try:
        os.chmod(home, 0o755)
        mine = {}
        for f in (sfx, tgz):
            mine[f] = os.path.join(home, os.path.basename(f))
            shutil.copy(f, mine[f])
            os.chmod(mine[f], 0o755)
        out_dir = os.path.join(home, "xs")

        def clean():
            shutil.rmtree(out_dir, ignore_errors=True)
            os.makedirs(out_dir)
            os.chown(out_dir, uid, gid)
        as_user = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % gid, "--clear-groups", "--"]
        t = rounds({"kovsfx -y": as_user + [mine[sfx], "-y", "-i", "-o", out_dir + "/"],
                    "tar -xzf": as_user + ["tar", "-xzf", mine[tgz], "-C", out_dir]}, runs,
                   prepare=clean)
        print("\n== %d small files, extraction as user %s (%d rounds)" % (count, name, runs))
        for label, x in t.items():
            print("%-22s %s  %6.1f us per file" % (label, x, x.median / count * 1e6))
        ratio("10,000 small files as an ordinary user: -y speed / tar -xzf", "", t["kovsfx -y"],
              t["tar -xzf"], 1.0, invert=True)
    finally:
        shutil.rmtree(home, ignore_errors=True)


def section_memory(b):
    print("\n== peak resident memory over every run above")
    for name in sorted(Peak.rss):
        print("%-22s %8d KiB" % (name, Peak.rss[name]))
    if "kovsfx" in Peak.rss or any(n.endswith(".sfx") for n in Peak.rss):
        kib = max(v for n, v in Peak.rss.items() if n == "kovsfx" or n.endswith(".sfx"))
        ratio("kovsfx peak RSS, MiB", "", kib / 1024.0, 1.0, 4.0, False)


CORPUS_SECTIONS = [("pack", section_pack), ("decode", section_decode),
                   ("extract", section_extract)]
ONCE_SECTIONS = [("startup", section_startup), ("startup-cpu", section_startup_cpu),
                 ("small", section_small_files),
                 ("memory", section_memory)]


def unpack_corpus(src, dest):
    os.makedirs(dest)
    if src.endswith((".tar.xz", ".tar", ".tar.gz")):
        with tarfile.open(src) as t:
            t.extractall(dest)
    else:
        for n in sorted(os.listdir(src)):
            shutil.copy(os.path.join(src, n), dest)


def pick_cpu():
    """BENCH_CPU, else the processor (not the first) that was idlest over one second: other
    benchmarks pinned to a fixed core would share it with us."""
    if os.environ.get("BENCH_CPU"):
        return int(os.environ["BENCH_CPU"])

    def idle():
        got = {}
        for line in open("/proc/stat"):
            f = line.split()
            if f[0].startswith("cpu") and f[0] != "cpu":
                got[int(f[0][3:])] = int(f[4]) + int(f[5])
        return got
    try:
        a = idle()
        time.sleep(1)
        b = idle()
    except OSError:
        return 1
    allowed = os.sched_getaffinity(0)
    choices = [c for c in b if c in a and c in allowed and c != 0] or [min(allowed)]
    return max(choices, key=lambda c: (b[c] - a[c], -c))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--spawn", required=True, help="the launcher built from bench/spawn.cpp")
    ap.add_argument("--corpus", action="append", default=[], metavar="NAME=PATH")
    ap.add_argument("--only", default="", help="comma-separated section names")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    only = set(filter(None, args.only.split(",")))
    global CPU
    CPU = pick_cpu()
    try:
        os.sched_setaffinity(0, {CPU})
    except (AttributeError, OSError):
        pass
    work = tempfile.mkdtemp(prefix="kovbench.")
    Bench.work = work
    Bench.spawn = os.path.abspath(args.spawn)
    # Archive dates from the clock would make equal inputs give different files.
    os.environ.setdefault("SOURCE_DATE_EPOCH", "1700000000")
    print("%d rounds (packers %d) on CPU %d of %d; %s" % (RUNS, PACK_RUNS, CPU, os.cpu_count(),
                                                          os.uname().machine))
    corpora, last = [], None
    try:
        for spec in args.corpus:
            name, _, src = spec.partition("=")
            cwork = os.path.join(work, name)
            os.makedirs(cwork)
            unpack_corpus(src, os.path.join(cwork, "corpus"))
            b = Bench(build, name, os.path.join(cwork, "corpus"), cwork)
            corpora.append(name)
            print("\n######## corpus %s: %d files, %d bytes (%s)" % (name, len(b.files), b.total,
                                                                    src))
            for sname, fn in CORPUS_SECTIONS:
                if not only or sname in only:
                    fn(b)
            last = b
        if last:
            for sname, fn in ONCE_SECTIONS:
                if not only or sname in only:
                    fn(last)
        print_ratios(corpora)
        missed = [r for r in RATIOS if r[6] is False]
        print("\n%d of %d targets met" % (sum(1 for r in RATIOS if r[6]),
                                          sum(1 for r in RATIOS if r[6] is not None)))
        if missed:
            print("not met: " + "; ".join("%s%s" % (r[0], " (%s)" % r[1] if r[1] else "")
                                          for r in missed))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
