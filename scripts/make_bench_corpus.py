#!/usr/bin/env python3
"""Builds the second benchmark corpus from files any Debian machine has.

Usage: make_bench_corpus.py DEST_DIR

Eight files of the kinds a self-extractor carries, about 100 MB in all: plain-text
documentation, HTML, man pages in roff, C headers, shared libraries, a word list, a log and
already compressed files. Sources are taken in a fixed order (sorted by a hash of their path,
so that each kind draws on many packages rather than the first few in the alphabet), so the
same machine always gives the same bytes; MANIFEST lists each file's size, SHA-256 and how many
sources went into it. A kind with fewer sources than its share is left shorter."""
import gzip
import hashlib
import os
import random
import re
import sys

MIB = 1 << 20


def spread_order(paths):
    return sorted(paths, key=lambda p: (hashlib.sha1(p.encode()).hexdigest(), p))


def walk(roots, keep):
    found = []
    for root in roots:
        for dirpath, dirs, names in os.walk(root):
            dirs.sort()
            for n in names:
                p = os.path.join(dirpath, n)
                if os.path.islink(p) or not os.path.isfile(p):
                    continue
                if keep(p):
                    found.append(p)
    return spread_order(found)


def read(path, unzip=False):
    try:
        if unzip:
            with gzip.open(path, "rb") as f:
                return f.read()
        with open(path, "rb") as f:
            return f.read()
    except (OSError, EOFError, gzip.BadGzipFile):
        return None


def looks_like_text(data):
    return data is not None and len(data) > 0 and b"\0" not in data[:4096]


def is_elf(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


def fill(out, paths, limit, unzip=False, accept=looks_like_text, piece=None):
    """Appends whole sources (or their first `piece` bytes) until `limit` bytes are in."""
    used = 0
    data_out = bytearray()
    for p in paths:
        if len(data_out) >= limit:
            break
        data = read(p, unzip)
        if not accept(data):
            continue
        if piece:
            data = data[:piece]
        data_out += data[:limit - len(data_out)]
        used += 1
    with open(out, "wb") as f:
        f.write(data_out)
    return used


def word_list(out, sources, limit):
    """The distinct words of the documentation, sorted, one a line, like a dictionary."""
    words = set()
    for p in sources:
        data = read(p, p.endswith(".gz"))
        if looks_like_text(data):
            words.update(re.findall(rb"[A-Za-z][a-z]{2,20}", data))
        if len(words) > 400000:
            break
    text = b"".join(w + b"\n" for w in sorted(words))
    text = text[:limit]
    text = text[:text.rfind(b"\n") + 1]
    with open(out, "wb") as f:
        f.write(text)
    return 1


def server_log(out, limit):
    """A service's log: timestamps, levels, a few hosts and paths, varying numbers."""
    rng = random.Random(20261225)
    paths = ["/api/v1/items", "/api/v1/users", "/static/app.js", "/static/style.css",
             "/login", "/logout", "/search", "/healthz", "/api/v2/orders", "/metrics"]
    levels = ["INFO"] * 12 + ["WARN"] * 2 + ["ERROR", "DEBUG", "DEBUG"]
    agents = ["curl/8.5.0", "Mozilla/5.0 (X11; Linux x86_64)", "python-requests/2.31",
              "Go-http-client/1.1", "monitor/3.2"]
    lines, size, t = [], 0, 1766620800
    while size < limit:
        t += rng.randint(0, 3)
        tm = t % 86400
        line = ("2026-12-%02d %02d:%02d:%02d.%03d %-5s [worker-%d] %d.%d.%d.%d \"%s %s\" %d %dB "
                "%dms \"%s\"\n" % (
                    t // 86400 % 28 + 1, tm // 3600, tm // 60 % 60, tm % 60, rng.randint(0, 999),
                    rng.choice(levels), rng.randint(1, 16), 10, rng.randint(0, 3),
                    rng.randint(0, 255), rng.randint(1, 254), rng.choice(["GET"] * 5 + ["POST"]),
                    rng.choice(paths) + ("?page=%d" % rng.randint(1, 40) if rng.random() < 0.3
                                         else ""),
                    rng.choice([200] * 20 + [304, 404, 500]), rng.randint(0, 60000),
                    int(rng.expovariate(1 / 40.0)), rng.choice(agents))).encode()
        lines.append(line)
        size += len(line)
    with open(out, "wb") as f:
        f.write(b"".join(lines)[:limit])
    return 0


def main():
    dest = sys.argv[1]
    os.makedirs(dest, exist_ok=True)
    docs = walk(["/usr/share/doc"], lambda p: True)
    plain_docs = [p for p in docs if not p.endswith((".gz", ".html", ".htm"))]
    zipped_docs = [p for p in docs if p.endswith(".gz")]
    html = walk(["/usr/share", "/usr/lib"], lambda p: p.endswith((".html", ".htm")))
    man = walk(["/usr/share/man"], lambda p: p.endswith(".gz"))
    headers = walk(["/usr/include"], lambda p: True)
    libdirs = [d for d in ("/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib",
                           "/lib") if os.path.isdir(d)]
    libs = walk(libdirs[:1], lambda p: ".so" in os.path.basename(p) and is_elf(p))
    compressed = walk(["/usr/share/doc", "/usr/share/man"], lambda p: p.endswith(".gz"))

    plan = [
        ("01-doc-text.txt", lambda o: fill(o, plain_docs, 12 * MIB) +
         fill(o + ".more", zipped_docs, 4 * MIB, unzip=True)),
        ("02-doc-html.html", lambda o: fill(o, html, 8 * MIB)),
        ("03-man-roff.txt", lambda o: fill(o, man, 16 * MIB, unzip=True)),
        ("04-headers.h", lambda o: fill(o, headers, 20 * MIB)),
        ("05-libraries.so", lambda o: fill(o, libs, 24 * MIB, accept=lambda d: bool(d),
                                           piece=2 * MIB)),
        ("06-dict-words.txt", lambda o: word_list(o, plain_docs + man, 2 * MIB)),
        ("07-repetitive.log", lambda o: server_log(o, 8 * MIB)),
        ("08-compressed.gz", lambda o: fill(o, compressed, 4 * MIB, accept=lambda d: bool(d))),
    ]
    lines, total = [], 0
    for name, make in plan:
        out = os.path.join(dest, name)
        used = make(out)
        if os.path.exists(out + ".more"):
            with open(out, "ab") as f, open(out + ".more", "rb") as more:
                f.write(more.read())
            os.remove(out + ".more")
        data = open(out, "rb").read()
        total += len(data)
        lines.append("%-20s %9d %s sources=%s\n" % (name, len(data),
                                                   hashlib.sha256(data).hexdigest(),
                                                   used if used else "gen"))
    lines.append("%-20s %9d\n" % ("total", total))
    with open(os.path.join(dest, "MANIFEST"), "w") as f:
        f.writelines(lines)
    sys.stdout.writelines(lines)


if __name__ == "__main__":
    main()
