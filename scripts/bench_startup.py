"""Start-up of a one-file self-extractor by CPU time (task-clock): `-t` of one tiny entry
against gzip -d of a tiny file and unzip -t of a tiny zip, in many alternating runs. Called by
bench.py as its section "startup-cpu", which hands it the run's CPU seconds (bench/spawn.cpp)."""
import os
import subprocess
import zipfile

TINY = b"a tiny file of thirty bytes.\n\n"


def section(b, times_class, ratio, runs, cpu_seconds):
    tiny = b.out("startup.txt")
    with open(tiny, "wb") as f:
        f.write(TINY)
    sfx = b.pack(b.out("startup.sfx"), [tiny])
    subprocess.run(["gzip", "-9kf", tiny], check=True)
    zipped = b.out("startup.zip")
    with zipfile.ZipFile(zipped, "w", zipfile.ZIP_DEFLATED) as z:
        z.write(tiny, "startup.txt")
    cmds = {"kovsfx -t": [sfx, "-t", "-i"],
            "gzip -d": ["gzip", "-dc", tiny + ".gz"],
            "unzip -t": ["unzip", "-tq", zipped]}
    samples = {name: [] for name in cmds}
    for _ in range(runs):
        for name, argv in cmds.items():
            samples[name].append(cpu_seconds(argv))
    t = {name: times_class(s) for name, s in samples.items()}
    print("\n== start-up CPU time (task-clock), one 30-byte entry (%d rounds)" % runs)
    for name, x in t.items():
        print("%-22s %8.3f ms (%.3f..%.3f)" % (name, x.median * 1e3, min(x.times) * 1e3,
                                              max(x.times) * 1e3))
    ratio("start-up CPU: one-file -t / gzip -d", "", t["kovsfx -t"], t["gzip -d"], 0.7, False)
    ratio("(ref) start-up CPU: one-file -t / unzip -t", "", t["kovsfx -t"], t["unzip -t"])
