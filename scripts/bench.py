#!/usr/bin/env python3
"""Side-by-side measurements of kovsfx and kovpack against gzip on one core.

Usage: bench.py BUILD_DIR [CORPUS_DIR_OR_TAR]

Without a corpus it builds one of the same kinds from files on this machine. Every figure is
the median of RUNS runs, with min and max; the table at the end gives ratios (ours over
gzip's: for speeds above 1 is faster, for sizes below 1 is smaller)."""
import os
import shutil
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time

RUNS = int(os.environ.get("BENCH_RUNS", "5"))
CPU = os.environ.get("BENCH_CPU", "1")
KINDS = ["text", "html", "man", "headers", "binaries", "words", "log", "random"]


def run_once(argv, stdout=subprocess.DEVNULL, cwd=None, stdin=subprocess.DEVNULL):
    """Runs argv pinned to one core; gives (seconds, peak RSS in KiB)."""
    # GNU time reports the program's own peak; a child forked from here would carry ours.
    with tempfile.NamedTemporaryFile("r") as rss:
        start = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss.name, "taskset", "-c", CPU] +
                           argv, stdout=stdout, stdin=stdin, stderr=subprocess.PIPE, cwd=cwd)
        elapsed = time.perf_counter() - start
        if p.returncode != 0:
            raise SystemExit("failed: %s\n%s" % (" ".join(argv), p.stderr.decode(errors="replace")))
        return elapsed, int(rss.read().split()[-1])


def measure(argv, prepare=None, **kw):
    times, rss = [], 0
    for _ in range(RUNS):
        if prepare:
            prepare()
        t, r = run_once(argv, **kw)
        times.append(t)
        rss = max(rss, r)
    return statistics.median(times), min(times), max(times), rss


def make_corpus(dest):
    """A corpus of the frozen one's kinds from files of this machine."""
    def gather(paths, limit, out):
        with open(out, "wb") as f:
            size = 0
            for root in paths:
                for dirpath, _, names in sorted(os.walk(root)):
                    for n in sorted(names):
                        p = os.path.join(dirpath, n)
                        if size >= limit or not os.path.isfile(p) or os.path.islink(p):
                            continue
                        try:
                            data = open(p, "rb").read(limit - size)
                        except OSError:
                            continue
                        f.write(data)
                        size += len(data)
    gather(["/usr/share/doc"], 8 << 20, os.path.join(dest, "01-text.txt"))
    gather(["/usr/share/doc"], 0, os.path.join(dest, "02-html.html"))
    html = [p for p in subprocess.run(["find", "/usr/share", "-name", "*.html"],
                                      capture_output=True, text=True).stdout.split()]
    with open(os.path.join(dest, "02-html.html"), "wb") as f:
        for p in sorted(html)[:2000]:
            if f.tell() < 6 << 20:
                f.write(open(p, "rb").read())
    man = subprocess.run("find /usr/share/man -name '*.gz' | sort | head -3000 | xargs zcat",
                         shell=True, capture_output=True).stdout
    open(os.path.join(dest, "03-man.txt"), "wb").write(man[:8 << 20])
    gather(["/usr/include"], 10 << 20, os.path.join(dest, "04-headers.h"))
    gather(["/usr/bin"], 12 << 20, os.path.join(dest, "05-binaries.elf"))
    words = "\n".join("%s%d" % (w, i) for i in range(90000) for w in ["word"][:1]) + "\n"
    open(os.path.join(dest, "06-words.txt"), "w").write(words[:900 << 10])
    log = "".join("2026-01-%02d 12:%02d:%02d INFO request %d served in %d ms\n" %
                  (i % 28 + 1, i % 60, i % 60, i % 977, i % 53) for i in range(80000))
    open(os.path.join(dest, "07-log.log"), "w").write(log[:4 << 20])
    open(os.path.join(dest, "08-random.bin"), "wb").write(os.urandom(2 << 20))


def fmt(m):
    return "%8.3f s (%.3f..%.3f)" % m[:3]


def main():
    build = os.path.abspath(sys.argv[1])
    corpus_arg = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else ""
    kovpack, kovsfx = os.path.join(build, "kovpack"), os.path.join(build, "kovsfx")
    work = tempfile.mkdtemp(prefix="kovbench.")
    corpus = os.path.join(work, "corpus")
    os.makedirs(corpus)
    if corpus_arg.endswith(".tar.xz"):
        with tarfile.open(corpus_arg) as t:
            t.extractall(corpus)
        os.remove(os.path.join(corpus, "MANIFEST"))
    elif corpus_arg:
        for n in sorted(os.listdir(corpus_arg)):
            if n != "MANIFEST":
                shutil.copy(os.path.join(corpus_arg, n), corpus)
    else:
        make_corpus(corpus)
    files = sorted(os.listdir(corpus))
    total = sum(os.path.getsize(os.path.join(corpus, f)) for f in files)
    print("corpus: %d files, %d bytes; %d runs each on CPU %s; %s" %
          (len(files), total, RUNS, CPU, os.uname().machine))

    ratios = []
    sfx = os.path.join(work, "all.sfx")
    gz = os.path.join(work, "all.gz")
    tar = os.path.join(work, "all.tar")
    subprocess.run(["tar", "-cf", tar, "-C", corpus, "."], check=True)

    # Packing: every level against gzip -9 and -6, size and time.
    print("\n== packing the whole corpus")
    pack = {}
    for level in (1, 2, 3):
        out = os.path.join(work, "m%d.sfx" % level)
        m = measure([kovpack, "-q", "-j", "1", "-m%d" % level, out, corpus])
        pack[level] = (m, os.path.getsize(out))
        print("kovpack -m%d  %s  %10d bytes  peak %6d KiB" % (level, fmt(m), pack[level][1], m[3]))
    gzip = {}
    for level in (9, 6):
        m = measure(["sh", "-c", "gzip -%d -c %s > %s.%d" % (level, tar, gz, level)])
        gzip[level] = (m, os.path.getsize("%s.%d" % (gz, level)))
        print("gzip -%d      %s  %10d bytes  peak %6d KiB" % (level, fmt(m), gzip[level][1], m[3]))
    stub = os.path.getsize(kovsfx) + 4
    for level, ref in ((1, 9), (2, 9), (3, 6)):
        size = pack[level][1] - stub
        ratios.append(("kovpack -m%d size / gzip -%d" % (level, ref), size / gzip[ref][1]))
        ratios.append(("kovpack -m%d speed / gzip -%d" % (level, ref),
                       gzip[ref][0][0] / pack[level][0][0]))

    # Testing and extracting the -m1 file against gzip -d of the same data.
    shutil.copy(os.path.join(work, "m1.sfx"), sfx)
    os.chmod(sfx, 0o755)
    print("\n== decoding the whole corpus (%d bytes)" % total)
    t = measure([sfx, "-t", "-i"])
    g = measure(["gzip", "-dc", gz + ".9"])
    print("kovsfx -t    %s  %6.1f MB/s  peak %6d KiB" % (fmt(t), total / t[0] / 1e6, t[3]))
    print("gzip -d      %s  %6.1f MB/s  peak %6d KiB" % (fmt(g), total / g[0] / 1e6, g[3]))
    ratios.append(("kovsfx -t speed / gzip -d (all)", g[0] / t[0]))
    out_dir = os.path.join(work, "out")

    def clean():
        shutil.rmtree(out_dir, ignore_errors=True)
        os.makedirs(out_dir)
    x = measure([sfx, "-y", "-i", "-o", out_dir + "/"], prepare=clean)
    gx = measure(["sh", "-c", "gzip -dc %s.9 | tar -xf - -C %s" % (gz, out_dir)], prepare=clean)
    print("kovsfx -y    %s  %6.1f MB/s to files" % (fmt(x), total / x[0] / 1e6))
    print("gzip -d|tar  %s  %6.1f MB/s to files" % (fmt(gx), total / gx[0] / 1e6))
    ratios.append(("extraction speed / gzip -d (all)", gx[0] / x[0]))

    print("\n== decoding per file kind")
    for f in files:
        path = os.path.join(corpus, f)
        one = os.path.join(work, f + ".sfx")
        subprocess.run([kovpack, "-q", "-j", "1", one, path], check=True)
        os.chmod(one, 0o755)
        subprocess.run("gzip -9 -c '%s' > '%s.gz'" % (path, one), shell=True, check=True)
        t = measure([one, "-t", "-i"])
        g = measure(["gzip", "-dc", one + ".gz"])
        print("%-18s kovsfx -t %6.1f MB/s  gzip -d %6.1f MB/s  ratio %.2f  peak %d KiB" %
              (f, os.path.getsize(path) / t[0] / 1e6, os.path.getsize(path) / g[0] / 1e6,
               g[0] / t[0], t[3]))
        ratios.append(("kovsfx -t speed / gzip -d (%s)" % f, g[0] / t[0]))

    print("\n== ratios (ours over gzip's)")
    for name, r in ratios:
        print("%-45s %6.3f" % (name, r))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
