#!/usr/bin/env python3
"""Writes the fuzz seed corpus: small DOS-format self-extractors made by kovpack (behind a
64-byte MZ stub so that they stay small), damaged copies of them, the raw compressed
streams of their entries, and whole-extraction inputs. Usage: make-fuzz-seeds.py KOVPACK OUT_DIR"""
import os, struct, subprocess, sys, tempfile

kovpack, out = sys.argv[1], sys.argv[2]
tmp = tempfile.mkdtemp()

def mz_stub(size):
    pages, last = (size + 511) // 512, size % 512
    return b"MZ" + struct.pack("<HH", last, pages) + b"\x90" * (size - 6)

stub = os.path.join(tmp, "stub.exe")
open(stub, "wb").write(mz_stub(64))
tree = os.path.join(tmp, "t")
os.makedirs(os.path.join(tree, "D", "E"))
open(os.path.join(tree, "A.TXT"), "w").write("hello hello hello world\n" * 20)
open(os.path.join(tree, "D", "B.BIN"), "wb").write(bytes(range(256)) * 3)
open(os.path.join(tree, "D", "ONE"), "wb").write(b"x")
open(os.path.join(tree, "D", "E", "EMPTY"), "wb").write(b"")

variants = {
    "stored": ["-m0"], "best": ["-m1"], "fast": ["-m3"], "garbled": ["-gpw"],
    "text": ["--text", "*.TXT"], "signed": ["--sign", "seed"], "comment": ["-c", "))-t\nhi"],
    "unix": ["--host-os", "2"], "win95": ["--host-os", "10"],
}
files = {}
for name, args in variants.items():
    path = os.path.join(tmp, name + ".exe")
    subprocess.run([kovpack, "-q", "--stub", stub] + args + [path, tree], check=True,
                   env=dict(os.environ, SOURCE_DATE_EPOCH="1234567890"))
    files[name] = open(path, "rb").read()

def entries(data):
    """(header fields, data bytes) of each file entry, found by walking the headers."""
    pos = data.index(b"\x60\xea", 64)
    first = True
    while True:
        size = struct.unpack_from("<H", data, pos + 2)[0]
        if size == 0:
            return
        basic = data[pos + 4:pos + 4 + size]
        pos += 4 + size + 4
        while True:
            ext = struct.unpack_from("<H", data, pos)[0]
            pos += 2
            if ext == 0:
                break
            pos += ext + 4
        csize = struct.unpack_from("<i", basic, 12)[0]
        if not first:
            yield basic, data[pos:pos + csize]
        first = False
        if not first:
            pos += csize if basic[6] != 2 else 0

# Whole extractions: a switch-set byte, four bytes that choose what stands under each entry's
# name in the target beforehand (4 bits an entry), then the self-extractor. Small archives
# only: the tree above, long names with 8.3 aliases, and a garbled text entry.
long_tree = os.path.join(tmp, "long")
os.makedirs(os.path.join(long_tree, "Sub Dir"))
open(os.path.join(long_tree, "Read Me First.txt"), "w").write("read me\r\n" * 4)
open(os.path.join(long_tree, "Sub Dir", "a longer name.bin"), "wb").write(bytes(range(64)))
for name, args in {"dual": ["--dual-names"], "dual-garbled": ["--dual-names", "-gpw",
                                                               "--text", "*.txt"]}.items():
    path = os.path.join(tmp, name + ".exe")
    subprocess.run([kovpack, "-q", "--stub", stub] + args + [path, long_tree], check=True,
                   env=dict(os.environ, SOURCE_DATE_EPOCH="1234567890"))
    files[name] = open(path, "rb").read()
# Per seed: the switch set (sets 16 to 19 ask questions; the byte's 20s choose the answers)
# and the placements (symlink out 1, read-only out 2, dangling 3, hard link
# 4, FIFO 5, directory link 6, hard link of the archive 7, its symlink 8, older file 9).
extract_runs = {
    "stored": [(0, 0x12345678), (5, 0x99999999), (1, 0x55555555), (18, 0), (77, 0x99999999)],
    "best": [(0, 0), (2, 0), (3, 0), (4, 0), (0, 0x61111111), (16, 0x99999999), (36, 0)],
    "fast": [(6, 0x99999999), (7, 0x99999999), (10, 0x99999999), (19, 0x11111111)],
    "garbled": [(8, 0x34343434), (9, 0)],
    "text": [(13, 0x22222222), (11, 0x66666666)],
    "unix": [(0, 0x87878787), (12, 0x33333333)],
    "win95": [(9, 0x77777777), (15, 0x88888888)],
    "comment": [(14, 0)],
    "signed": [(0, 0x00000004), (4, 0)],
    "dual": [(0, 0x00001234), (1, 0x00005678), (15, 0x00009999), (56, 0)],
    "dual-garbled": [(8, 0x00000123), (2, 0)],
}
os.makedirs(os.path.join(out, "fuzz_extract"), exist_ok=True)
for name, runs in extract_runs.items():
    for mode, placed in runs:
        seed = bytes([mode]) + struct.pack("<I", placed) + files[name]
        open(os.path.join(out, "fuzz_extract", "%s-%d-%08x" % (name, mode, placed)),
             "wb").write(seed)

for target in ("fuzz_header", "fuzz_decode", "fuzz_run"):
    os.makedirs(os.path.join(out, target), exist_ok=True)

def put(target, name, data):
    open(os.path.join(out, target, name), "wb").write(data)

for name, data in files.items():
    put("fuzz_header", name, data)
    put("fuzz_header", name + "-cut", data[: len(data) * 2 // 3])
    for mode in range(8):
        put("fuzz_run", "%s-%d" % (name, mode), bytes([mode]) + data)
    flipped = bytearray(data)
    flipped[len(data) // 2] ^= 0x55
    put("fuzz_run", name + "-flipped", bytes([0]) + bytes(flipped))
    for i, (basic, body) in enumerate(entries(data)):
        if basic[5] == 0 or not body:
            continue
        original = struct.unpack_from("<i", basic, 16)[0]
        flags = (1 if basic[4] & 1 else 0) | (2 if basic[6] == 1 else 0)
        prefix = struct.pack("<I", original)[:3] + bytes([flags, basic[7], basic[3]])
        put("fuzz_decode", "%s-%d" % (name, i), prefix + body)
