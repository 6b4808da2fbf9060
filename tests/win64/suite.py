#!/usr/bin/env python3
"""End-to-end suite of the Windows stub: self-extractors made with kovsfx-win64.exe run under
wine, and the same archives behind the host stub run natively.

Each case compares the whole console output and the exit code. Where both stubs can do the
same, the Windows output must be the host's with CR LF line ends (the own path differs:
Z:\\...\\T.EXE under wine). Extracted files are compared byte for byte; attributes and times
are read back through wine's own commands.

    [KOV_STUBS_DIR=DIR] python3 tests/win64/suite.py BUILD_DIR [NAME_PART...]

Without wine or the Windows stub it prints why and ends with 0, unless KOV_REQUIRE_WINE=1.
"""

import binascii
import concurrent.futures
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from suite_common import Failure, check, check_equal, words_text  # noqa: E402

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
ONLY = sys.argv[2:]
# The Windows and DOS stubs: in BUILD, or where KOV_STUBS_DIR says.
STUBS = os.path.abspath(os.environ.get("KOV_STUBS_DIR") or BUILD)
WIN_STUB = os.path.join(STUBS, "kovsfx-win64.exe")
WIN_DISPLAY = os.path.join(STUBS, "win64", "KOV$DISP.EXE")
WIN_LINGER = os.path.join(STUBS, "win64", "tests", "LINGER.EXE")  # stays until ended
HOST_STUB = os.path.join(BUILD, "kovsfx")
DOS_STUB = os.path.join(STUBS, "KOVSFX.EXE")
KOVPACK = os.path.join(BUILD, "kovpack")
KOVRUN = os.path.join(BUILD, "kovrun")
PACK_ENV = dict(os.environ, SOURCE_DATE_EPOCH="1242123630", TZ="UTC")  # 2009-05-12 10:20:30


def find_wine():
    for candidate in ("/usr/lib/wine/wine64", shutil.which("wine64"), shutil.which("wine")):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    return None


WINE = find_wine()


def wine_server():
    server = os.path.join(os.path.dirname(WINE), "wineserver")
    return server if os.path.exists(server) else shutil.which("wineserver") or "wineserver"


HOST_SIGNED = {}
WORK = None
WINE_ENV = None


# ---- fixtures ---------------------------------------------------------------------------

TREE = {
    "tree/a.txt": b"hello world\n",
    "tree/rand.bin": random.Random(7).randbytes(3000),
    "tree/sub/words.txt": words_text(120000, 1),
    "tree/sub/deep/run.bin": bytes(range(256)) * 300,
    "tree/with blank/x y.txt": b"blank\n",
}
TREE_TIME = 1234567890  # 2009-02-13 23:31:30 UTC, even seconds for the DOS stamp


def make_tree(root, files, stamp=TREE_TIME):
    for rel, data in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (stamp, stamp))


def pack(name, inputs, *options, stub=None):
    out = os.path.join(WORK, name)
    cmd = [KOVPACK, "-q", "--stub", stub or WIN_STUB] + list(options) + [out] + inputs
    r = subprocess.run(cmd, cwd=WORK, env=PACK_ENV, capture_output=True)
    if r.returncode != 0:
        raise RuntimeError("kovpack failed: %s\n%s" % (cmd, r.stderr.decode()))
    with open(out, "rb") as f:
        return f.read()


def restub(data, stub):
    src = os.path.join(WORK, "restub-in-%d" % random.getrandbits(32))
    dst = src + ".out"
    with open(src, "wb") as f:
        f.write(data)
    r = subprocess.run([KOVPACK, "-q", "--restub", stub, src, dst], capture_output=True)
    if r.returncode != 0:
        raise RuntimeError("kovpack --restub failed:\n%s" % r.stderr.decode())
    with open(dst, "rb") as f:
        return f.read()


def pe_stub_size(data):
    at = struct.unpack_from("<I", data, 0x3C)[0]
    count = struct.unpack_from("<H", data, at + 6)[0]
    table = at + 24 + struct.unpack_from("<H", data, at + 20)[0]
    end = table + 40 * count
    for i in range(count):
        size, offset = struct.unpack_from("<II", data, table + 40 * i + 16)
        if size:
            end = max(end, offset + size)
    return end


def header_block(basic):
    return (struct.pack("<HH", 0xEA60, len(basic)) + basic +
            struct.pack("<I", binascii.crc32(basic)) + b"\0\0")


def basic_header(name, file_type, host_os=0, attributes=0x20, stamp=0, data=b"",
                 times=None, comment=b""):
    """A basic header of a stored entry; times=(access, creation) gives the 46-byte form."""
    first = 46 if times else 30
    fixed = struct.pack("<BBBBBBBBIIIIHHH", first, 11, 2, host_os, 0, 0, file_type, 0, stamp,
                        len(data), len(data), binascii.crc32(data), 0, attributes, 0)
    if times:
        fixed += struct.pack("<IIII", 0, times[0], times[1], 0)
    return fixed + name + b"\0" + comment + b"\0"


def hand_made(entries, stub=None, host_os=0):
    """A self-extractor of stored entries [(name bytes, type, attributes, stamp, data, times)]
    behind the Windows stub (or another)."""
    with open(stub or WIN_STUB, "rb") as f:
        image = f.read()
    image = image[:pe_stub_size(image)] if image[:2] == b"MZ" and stub is None else image
    out = image + struct.pack("<I", binascii.crc32(image))
    out += header_block(basic_header(b"HAND.KOV", 2, host_os, 0, 0x3A000000))
    for name, file_type, attributes, stamp, data, times in entries:
        out += header_block(basic_header(name, file_type, host_os, attributes, stamp, data,
                                         times)) + data
    return out + struct.pack("<HH", 0xEA60, 0)


def dos_stamp(year, month, day, hour, minute, second):
    return ((year - 1980) << 25 | month << 21 | day << 16 | hour << 11 | minute << 5 |
            second // 2)


def setup():
    make_tree(WORK, TREE)
    make_tree(WORK, {"notes/readme.txt": b"line one\nline two\n\nlast line\n"})
    signed = pack("signed.exe", ["tree"], "-s", "KOV test signature")
    HOST_SIGNED[signed] = pack("signed.sfx", ["tree"], "-s", "KOV test signature",
                               stub=HOST_STUB)
    return {
        "plain": pack("plain.exe", ["tree"], "-c", "Welcome to the test"),
        "stored": pack("stored.exe", ["tree"], "-m", "0"),
        "garbled": pack("garbled.exe", ["tree"], "-g", "Zq7kLm"),
        "signed": signed,
        "text": pack("text.exe", ["notes"], "--text", "*.txt"),
    }


# ---- running ----------------------------------------------------------------------------

def case_dir(prefix):
    return tempfile.mkdtemp(dir=WORK, prefix=prefix)


def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_wine(sfx, args, stdin="", prepare=None, directory=None, env=None, name="T.EXE"):
    """Runs the Windows self-extractor in a directory of its own; gives (output, code, dir)."""
    d = directory or case_dir("win-")
    with open(os.path.join(d, name), "wb") as f:
        f.write(sfx)
    if prepare:
        prepare(d)
    for attempt in (1, 2):
        try:
            out, code, errors = wine_run([name] + args, d, stdin,
                                         dict(WINE_ENV, **(env or {})))
        except subprocess.TimeoutExpired:
            # Wine itself now and then stalls on a loaded machine; a second stall fails.
            if attempt == 2:
                raise
            print("  (wine stalled on %r in %s; once more)" % (args, d))
            shutil.rmtree(os.path.join(d, "out"), ignore_errors=True)
            continue
        if not wine_failed_to_run(out, code, errors, args, d, attempt):
            break
    return out, code, d


def wine_failed_to_run(out, code, errors, args, d, attempt):
    """True when a run should be tried once more: the stub prints its banner first, so a run
    that printed nothing at all and failed never got to the stub (wine on a loaded machine,
    now and then). What wine said goes into the log; a second such run is given to the case
    as it is, and fails there."""
    if out or code == 0:
        return False
    print("  (wine printed nothing on %r in %s, exit code %r, attempt %d; wine said: %r)"
          % (args, d, code, attempt, errors[-1000:]))
    return attempt == 1


def wine_run(words, d, stdin, env, timeout=90):
    """Runs wine with the words in d; gives (output, exit code, what wine wrote to standard
    error). The output is what came before the process ended: a process that wine keeps
    alive with a copy of the pipe (a child left by a break) must not hold the run up."""
    with tempfile.TemporaryFile(dir=WORK) as errors:
        p = subprocess.Popen([WINE] + words, cwd=d, env=env, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=errors)
        out, code = collect(p, stdin, timeout)
        errors.seek(0)
        return out, code, errors.read().decode("latin-1")


def collect(p, stdin, timeout):
    """Gives p its input and takes its output until it ends: (output, exit code)."""
    seen = []
    reader = threading.Thread(daemon=True, target=lambda: [
        seen.append(chunk) for chunk in iter(lambda: p.stdout.read1(65536), b"")])
    reader.start()
    try:
        p.stdin.write(stdin.encode("latin-1"))
        p.stdin.close()
    except BrokenPipeError:
        pass
    try:
        code = p.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        raise
    reader.join(timeout=10)
    return b"".join(seen).decode("latin-1"), code


def run_host(sfx, args, stdin="", prepare=None, name="T.EXE", ready=False):
    """The same archive behind the host stub (sfx itself when ready); gives (output, code,
    dir)."""
    d = case_dir("host-")
    path = os.path.join(d, name)
    # Written under another name: a descriptor open for writing that a concurrent fork
    # inherits would make the exec fail as busy.
    with open(path + ".new", "wb") as f:
        f.write(sfx if ready else restub(sfx, HOST_STUB))
    os.chmod(path + ".new", 0o755)
    os.rename(path + ".new", path)
    if prepare:
        prepare(d)
    for attempt in range(20):
        try:
            r = subprocess.run(["./" + name] + args, cwd=d, input=stdin.encode("latin-1"),
                               capture_output=True, env=dict(os.environ, TZ="UTC"), timeout=60)
            break
        except OSError as e:
            if e.errno != 26 or attempt == 19:
                raise
            time.sleep(0.05)
    return r.stdout.decode("latin-1"), r.returncode, d


def same_as_host(sfx, args, stdin="", prepare=None):
    """Runs one command under wine and on the host; checks that output and exit code agree
    (CR LF and the own path aside) and gives back (output, code, wine dir, host dir). A
    signed file is made for the host stub by kovpack too (HOST_SIGNED), since moving it would
    break its envelope."""
    host_sfx = HOST_SIGNED.get(sfx)
    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
        host = pool.submit(run_host, host_sfx or sfx, args, stdin, prepare, "T.EXE",
                           host_sfx is not None)
        out, code, d = run_wine(sfx, args, stdin, prepare)
        host_out, host_code, host_dir = host.result()
    own = wine_path(os.path.join(d, "T.EXE"))
    expected = host_out.replace("./T.EXE -? for help", "T.EXE -? for help")
    expected = expected.replace("Processing archive: ./T.EXE", "Processing archive: " + own)
    check("\n" not in out.replace("\r\n", ""), "a bare line feed in the output:\n%r" % out)
    check_equal(out, expected.replace("\n", "\r\n"), "console output of %r (wine vs host)" % args)
    check_equal(code, host_code, "exit code of %r" % args)
    return out, code, d, host_dir


def tree_files(root):
    """Relative path ('/') -> bytes, and the set of directories."""
    files, dirs = {}, set()
    for base, dnames, fnames in os.walk(root):
        for n in dnames:
            dirs.add(os.path.relpath(os.path.join(base, n), root))
        for n in fnames:
            p = os.path.join(base, n)
            with open(p, "rb") as f:
                files[os.path.relpath(p, root)] = f.read()
    return files, dirs


def wine_command(d, *words):
    """What one of wine's own commands prints; like a run of the stub, a run that printed
    nothing and failed never got to the command, and is tried once more."""
    for attempt in (1, 2):
        out, code, errors = wine_run(["cmd", "/c"] + list(words), d, "", WINE_ENV)
        if not wine_failed_to_run(out, code, errors, words, d, attempt):
            break
    return out


def wine_attributes(d, name):
    """The attribute letters that wine's attrib shows for a file (R, H, S): wine keeps no
    archive bit, it shows A for every file."""
    out = wine_command(d, "attrib", name)
    line = out.strip().splitlines()[0] if out.strip() else ""
    flags = line[:line.find(":\\") - 1] if ":\\" in line else line
    return "".join(sorted(c for c in flags if c in "RHS"))


# ---- cases ------------------------------------------------------------------------------

CASES = []


def case(fn):
    CASES.append(fn)
    return fn


@case
def help_listings_and_tests_match_the_host(sfx):
    table = [
        ("plain", ["-?"], 0),
        ("plain", ["-q"], 1),
        ("plain", ["-l"], 0),
        ("plain", ["-v"], 0),
        ("plain", ["-l", "tree\\sub\\*.*"], 0),
        ("stored", ["-t"], 0),
        ("plain", ["-t"], 0),
        ("garbled", ["-t", "-gZq7kLm"], 0),
        ("garbled", ["-t", "-gwrong"], 1),
        ("signed", ["-t"], 0),
        ("text", ["-t"], 0),
    ]
    for name, args, code in table:
        out, got, _, _ = same_as_host(sfx[name], args)
        check(got == code, "%s %s: exit code %r\n%s" % (name, args, got, out))
    out, _, _, _ = same_as_host(sfx["plain"], ["-l"])
    check("Welcome to the test\r\n" in out, "the archive comment")


@case
def host_stub_reads_a_windows_self_extractor(sfx):
    d = case_dir("kovrun-")
    path = os.path.join(d, "T.EXE")
    with open(path, "wb") as f:
        f.write(sfx["plain"])
    r = subprocess.run([KOVRUN, "./T.EXE", "-t"], cwd=d, capture_output=True, timeout=60)
    check(r.returncode == 0 and b"     9 file(s)" in r.stdout,
          "kovrun on the Windows file:\n%s" % r.stdout.decode("latin-1"))


@case
def extraction_is_byte_exact_with_times(sfx):
    for name in ("plain", "stored"):
        out, code, d, host_dir = same_as_host(sfx[name], ["-y", "out\\"])
        check(code == 0, "%s: exit code %r\n%s" % (name, code, out))
        files, dirs = tree_files(os.path.join(d, "out"))
        check_equal(files, dict(TREE), "%s: extracted files" % name)
        check({"tree", "tree/sub", "tree/sub/deep", "tree/with blank"} <= dirs,
              "%s: directories %r" % (name, dirs))
        for rel in TREE:
            mtime = int(os.stat(os.path.join(d, "out", rel)).st_mtime)
            host = int(os.stat(os.path.join(host_dir, "out", rel)).st_mtime)
            check(mtime == TREE_TIME and host == TREE_TIME,
                  "%s: %s modified at %d (host %d), stored %d" % (name, rel, mtime, host,
                                                                 TREE_TIME))


@case
def garbled_entries_extract_with_the_password(sfx):
    out, code, d, _ = same_as_host(sfx["garbled"], ["-y", "-gZq7kLm", "out\\"])
    check(code == 0, "exit code %r\n%s" % (code, out))
    files, _ = tree_files(os.path.join(d, "out"))
    check_equal(files, dict(TREE), "extracted files")


@case
def text_entries_get_cr_lf(sfx):
    out, code, d, host_dir = same_as_host(sfx["text"], ["-y", "out\\"])
    check(code == 0, "exit code %r" % code)
    with open(os.path.join(d, "out", "notes", "readme.txt"), "rb") as f:
        data = f.read()
    check_equal(data, b"line one\r\nline two\r\n\r\nlast line\r\n", "text entry on Windows")
    with open(os.path.join(host_dir, "out", "notes", "readme.txt"), "rb") as f:
        check_equal(f.read(), b"line one\nline two\n\nlast line\n", "text entry on the host")


@case
def overwrite_question_answered_from_stdin(sfx):
    def prepare(d):
        os.makedirs(os.path.join(d, "out", "tree"))
        with open(os.path.join(d, "out", "tree", "a.txt"), "wb") as f:
            f.write(b"keep me\n")
    out, code, d, host_dir = same_as_host(sfx["plain"], ["out\\"], "y\nn\n", prepare)
    check("Overwrite? " in out, "the overwrite question:\n%s" % out)
    for root in (d, host_dir):
        with open(os.path.join(root, "out", "tree", "a.txt"), "rb") as f:
            check_equal(f.read(), b"keep me\n", "the file kept after No")
    left = [n for n in os.listdir(os.path.join(d, "out", "tree")) if n.upper().endswith(".TMP")]
    check(not left, "temporary files left behind: %r" % left)
    out, code, d, _ = same_as_host(sfx["plain"], ["-o", "out\\"], "y\n", prepare)
    with open(os.path.join(d, "out", "tree", "a.txt"), "rb") as f:
        check_equal(f.read(), TREE["tree/a.txt"], "the file replaced with -o")


@case
def fatal_messages_match_the_host(sfx):
    def damaged(name, change, at_archive=None):
        """The file behind both stubs with the same change; `change` gets the bytes and the
        archive start."""
        pair = []
        for data in (sfx[name], restub(sfx[name], HOST_STUB)):
            b = bytearray(data)
            start = pe_stub_size(data) + 4 if data[:2] == b"MZ" else len(data) - len(
                sfx[name]) + pe_stub_size(sfx[name]) + 4
            pair.append(bytes(change(b, start)))
        return pair

    def flip(offset):
        def change(b, start):
            b[start + offset if offset >= 0 else len(b) + offset] ^= 0x55
            return b
        return change

    def flip_stub(b, start):
        b[start - 200] ^= 0x55  # in the stub's last section: never run
        return b

    for what, (win, host), args in (
            ("damaged stub", damaged("plain", flip_stub), ["-l"]),
            ("cut archive", damaged("plain", lambda b, start: b[:start + 2000]), ["-t"]),
            ("damaged main header", damaged("plain", flip(10)), ["-l"]),
            ("damaged signed archive", damaged("signed", flip(-300)), ["-t"])):
        out, code, d = run_wine(win, args)
        host_out, host_code, _ = run_host(host, args, ready=True)
        own = wine_path(os.path.join(d, "T.EXE"))
        expected = host_out.replace("./T.EXE -? for help", "T.EXE -? for help")
        expected = expected.replace("Processing archive: ./T.EXE", "Processing archive: " + own)
        check_equal(out, expected.replace("\n", "\r\n"), "%s: console output" % what)
        check(code == host_code and code != 0, "%s: exit code %r\n%s" % (what, code, out))


@case
def signed_check_starts_at_the_seal_that_ends_the_stub(sfx):
    """The stub's digest seal sits in its last section, so that only that section's padding is
    digested a byte at a time on a signed run; a changed stub byte on either side of the seal
    (the stub's CRC made good) still fails the check."""
    data = sfx["signed"]
    end = pe_stub_size(data)
    stub = data[:end]
    at = stub.find(b"KOV-SEAL")
    check(at > 0 and stub.count(b"KOV-SEAL") == 1, "one seal in the stub")
    check(struct.unpack_from("<I", stub, at + 8)[0] == at, "the seal's own offset")
    pe = struct.unpack_from("<I", stub, 0x3C)[0]
    file_alignment = struct.unpack_from("<I", stub, pe + 24 + 36)[0]
    behind = end - (at + 28)
    check(0 <= behind < file_alignment,
          "%d bytes of the stub behind its seal (file alignment %d)" % (behind, file_alignment))

    def changed(pos):
        b = bytearray(data)
        if pos is not None:
            b[pos] ^= 0x55
            struct.pack_into("<I", b, end, binascii.crc32(bytes(b[:end])))
        return bytes(b)

    checking = "*** Verifying KOV-SECURITY envelope ... "
    damaged = checking + "\r\n\r\n*** Damaged KOV-SECURED archive!\r\n"
    table = [("unchanged", None, checking + "Valid envelope!\r\n", 0),
             # The text of the header's DOS program, which Windows never runs.
             ("a byte in front of the seal", 0x50, damaged, 1)]
    if behind > 0:
        table.append(("a byte behind the seal", at + 28, damaged, 1))
    for what, pos, expected, code in table:
        out, got, _ = run_wine(changed(pos), ["-t"])
        check(expected in out and got == code, "%s: exit code %r\n%s" % (what, got, out))
        if code:
            check(out.endswith(damaged), "%s: the run goes on after the check\n%s" % (what, out))


@case
def attributes_and_all_three_times_are_restored(sfx):
    written = dos_stamp(2001, 2, 3, 4, 5, 6)
    accessed = dos_stamp(2002, 3, 4, 5, 6, 8)
    created = dos_stamp(1999, 12, 31, 23, 58, 0)
    entries = [
        (b"ro.txt", 0, 0x21, written, b"read only\n", None),
        (b"hid.txt", 0, 0x22, written, b"hidden\n", None),
        (b"sys.txt", 0, 0x24, written, b"system\n", None),
        (b"plain.txt", 0, 0x00, written, b"plain\n", None),
        (b"times.txt", 0, 0x20, written, b"three times\n", (accessed, created)),
    ]
    for host_os in (0, 11):
        out, code, d = run_wine(hand_made(entries, host_os=host_os), ["-y", "out\\"])
        check(code == 0, "exit code %r\n%s" % (code, out))
        out_dir = os.path.join(d, "out")
        # Wine keeps the modified and the last-access time (the host's mtime and atime); it
        # keeps no creation time of its own, so that one is not seen here.
        listing = {}
        for kind in ("W", "A"):
            text = wine_command(out_dir, "dir", "/T:" + kind, "times.txt")
            listing[kind] = " ".join(line for line in text.splitlines() if "times.txt" in line)
        check("2/3/2001" in listing["W"] and "4:05" in listing["W"],
              "modified time: %r" % listing["W"])
        check("3/4/2002" in listing["A"] and "5:06" in listing["A"],
              "access time: %r" % listing["A"])
        st = os.stat(os.path.join(out_dir, "times.txt"))
        check(int(st.st_mtime) == 981173106, "modified %r" % st.st_mtime)  # 2001-02-03 04:05:06
        check(int(st.st_atime) == 1015218368, "accessed %r" % st.st_atime)  # 2002-03-04 05:06:08
        for name, _, attributes, _, data, _ in entries:
            with open(os.path.join(out_dir, name.decode()), "rb") as f:
                check_equal(f.read(), data, name.decode())
            expected = "".join(sorted(letter for bit, letter in ((1, "R"), (2, "H"), (4, "S"))
                                      if attributes & bit))
            check_equal(wine_attributes(out_dir, name.decode()), expected,
                        "attributes of %s (host %d)" % (name.decode(), host_os))


HOSTILE = [
    # (stored name, reason)
    (b"..\\up.txt", "Parent directory refused, "),
    (b"a\\..\\..\\up2.txt", "Parent directory refused, "),
    (b".. \\blank.txt", "Parent directory refused, "),
    (b"...\\dots.txt", "Parent directory refused, "),
    (b"a\\. .\\x.txt", "Parent directory refused, "),
    (b"\\abs.txt", "Absolute path refused, "),
    (b"\\\\server\\share\\unc.txt", "Absolute path refused, "),
    (b"C:drive.txt", "Drive name refused, "),
    (b"C:\\drive2.txt", "Drive name refused, "),
    (b"file.txt:stream", "Stream name refused, "),
    (b"dir\\file.txt::$DATA", "Stream name refused, "),
    (b"CON", "Device name refused, "),
    (b"con.txt", "Device name refused, "),
    (b"sub\\NUL.dat", "Device name refused, "),
    (b"aux .log", "Device name refused, "),
    (b"COM1", "Device name refused, "),
    (b"lpt9.txt", "Device name refused, "),
    (b"conout$", "Device name refused, "),
    (b"trail.\\x.txt", "Trailing dot or blank refused, "),
    (b"trail \\y.txt", "Trailing dot or blank refused, "),
]


@case
def hostile_names_are_refused_and_nothing_leaves_the_target(sfx):
    entries = [(b"fine\\ok.txt", 0, 0x20, 0x3A000000, b"ok\n", None)]
    entries += [(name, 0, 0x20, 0x3A000000, b"bad\n", None) for name, _ in HOSTILE]
    entries += [(b"COM10.txt", 0, 0x20, 0x3A000000, b"no device\n", None),
                (b"console.txt", 0, 0x20, 0x3A000000, b"no device\n", None)]
    root = case_dir("hostile-")
    d = os.path.join(root, "run")
    os.makedirs(d)
    out, code, _ = run_wine(hand_made(entries), ["-y", "out\\"], directory=d)
    for name, reason in HOSTILE:
        shown = name.decode().replace("/", "\\")
        check(reason + "Skipped " + shown + "\r\n" in out,
              "%r: expected %r\n%s" % (name, reason, out))
    check_equal(sorted(os.listdir(root)), ["run"], "beside the run directory")
    check_equal(sorted(os.listdir(d)), ["T.EXE", "out"], "beside the target")
    files, _ = tree_files(os.path.join(d, "out"))
    check_equal(sorted(files), ["COM10.txt", "console.txt", "fine/ok.txt"], "written files")


@case
def short_name_aliases_of_existing_names_are_refused(sfx):
    first = hand_made([(b"longdirectoryname\\a.txt", 0, 0x20, 0x3A000000, b"a\n", None)])
    out, code, d = run_wine(first, ["-y", "out\\"])
    check(code == 0, "exit code %r\n%s" % (code, out))
    listing = wine_command(os.path.join(d, "out"), "dir", "/x")
    alias = None
    for line in listing.splitlines():
        words = line.split()
        if words and words[-1] == "longdirectoryname" and len(words) >= 2 and "~" in words[-2]:
            alias = words[-2]
    check(alias is not None, "no short alias in the listing:\n%s" % listing)
    second = hand_made([(alias.encode() + b"\\b.txt", 0, 0x20, 0x3A000000, b"b\n", None),
                        (b"LONGDIRECTORYNAME\\c.txt", 0, 0x20, 0x3A000000, b"c\n", None)])
    out, code, _ = run_wine(second, ["-y", "out\\"], directory=d)
    check("Short name alias refused, Skipped %s\\b.txt\r\n" % alias in out,
          "the alias %s:\n%s" % (alias, out))
    files, _ = tree_files(os.path.join(d, "out"))
    check_equal(sorted(files), ["longdirectoryname/a.txt", "longdirectoryname/c.txt"],
                "files after the alias")


@case
def code_pages_of_stored_names(sfx):
    # 0x81 is u-umlaut in code page 437 and a control position in 1252; 0xE9 is e-acute in
    # 1252 and Theta in 437.
    entries_dos = [(b"m\x81sli.txt", 0, 0x20, 0x3A000000, b"dos\n", None)]
    entries_win = [(b"caf\xe9.txt", 0, 0x20, 0x3A000000, b"win\n", None)]
    for entries, host_os, expected in ((entries_dos, 0, "m\u00fcsli.txt"),
                                       (entries_win, 11, "caf\u00e9.txt")):
        out, code, d = run_wine(hand_made(entries, host_os=host_os), ["-y", "out\\"])
        check(code == 0, "exit code %r\n%s" % (code, out))
        names = os.listdir(os.path.join(d, "out"))
        check_equal(names, [expected], "name on disk (host %d)" % host_os)
        check(("Extracting " + expected).encode("utf-8").decode("latin-1") in out,
              "console name (UTF-8):\n%s" % out)


@case
def post_extraction_command_runs_in_the_target(sfx):
    command = '-!copy tree\\a.txt "copy of a.txt"'
    out, code, d = run_wine(sfx["plain"], ["-y", command, "out\\"], stdin="y\n")
    check(code == 0, "exit code %r\n%s" % (code, out))
    check('OK to execute the command "copy tree\\a.txt "copy of a.txt""? ' in out,
          "the question:\n%s" % out)
    with open(os.path.join(d, "out", "copy of a.txt"), "rb") as f:
        check_equal(f.read(), TREE["tree/a.txt"], "the copy made by the command")


@case
def display_program_gets_awkward_arguments_intact(sfx):
    # Backslashes in front of a quote are doubled by the quoting, others are not.
    awkward = b'a\\b c\\\\"q\\"'
    entries = [(b'say "hi" \\ there\\x.txt', 0, 0x20, 0x3A000000, b"x\n", None),
               (awkward, 0, 0x20, 0x3A000000, b"y\n", None)]
    data = hand_made(entries)
    d = os.path.join(case_dir("display-"), "dir with blanks")
    os.makedirs(d)
    shutil.copy(WIN_DISPLAY, os.path.join(d, "KOV$DISP.EXE"))
    out, code, _ = run_wine(data, ["-t", "-d"], directory=d, name="my setup.exe")
    check(code == 0, "exit code %r\n%s" % (code, out))
    own = wine_path(os.path.join(d, "my setup.exe"))
    check("Progress of %s:\r\n" % own in out, "the own path with blanks:\n%s" % out)
    check('Testing say "hi" \\ there\\x.txt [' in out, "the entry name with quotes:\n%s" % out)
    check("Testing %s [####################] 100%% 2 of 2 bytes\r\n" % awkward.decode() in out,
          "backslashes before quotes:\n%s" % out)
    check("Finished with %s.\r\n" % own in out, "the end report:\n%s" % out)


def run_until(d, args, text, after_seconds=0.0, stdin=""):
    """Starts the Windows self-extractor T.EXE in d with the input stdin (kept open), waits
    until its output holds `text`, then after_seconds more, and sends the break (wine turns
    SIGINT into Ctrl-C); gives (output, code)."""
    for attempt in (1, 2):
        with tempfile.TemporaryFile(dir=WORK) as errors:
            out, code = break_after(d, args, text, after_seconds, stdin, errors)
            errors.seek(0)
            if not wine_failed_to_run(out, code, errors.read().decode("latin-1"), args, d,
                                      attempt):
                return out, code
    return out, code


def break_after(d, args, text, after_seconds, stdin, errors):
    p = subprocess.Popen([WINE, "T.EXE"] + args, cwd=d, env=WINE_ENV, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=errors)
    p.stdin.write(stdin.encode("latin-1"))
    p.stdin.flush()
    seen = []
    # A child the stub started may hold the pipe open a while: the reader is not waited for.
    reader = threading.Thread(daemon=True, target=lambda: [
        seen.append(chunk) for chunk in iter(lambda: p.stdout.read1(4096), b"")])
    reader.start()
    deadline = time.time() + 60
    while text.encode() not in b"".join(seen) and time.time() < deadline and p.poll() is None:
        time.sleep(0.05)
    time.sleep(after_seconds)
    p.send_signal(signal.SIGINT)
    code = p.wait(timeout=60)
    reader.join(timeout=5)
    p.stdin.close()
    return b"".join(seen).decode("latin-1"), code


def processes_started_in(d, settle_seconds=0.0):
    """The ids of the processes whose command line names the directory d, once those that
    end within settle_seconds have ended."""
    deadline = time.time() + settle_seconds
    while True:
        found = []
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    words = f.read()
            except OSError:
                continue
            if wine_path(d).encode() in words:
                found.append(int(pid))
        if not found or time.time() >= deadline:
            return found
        time.sleep(0.1)


def end_processes(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


@case
def break_ends_the_run_and_leaves_no_file(sfx):
    # At a question.
    d = case_dir("break-")
    with open(os.path.join(d, "T.EXE"), "wb") as f:
        f.write(sfx["plain"])
    out, code = run_until(d, ["out\\"], "Continue extraction? ")
    check(out.endswith("Continue extraction? \r\nBreak signaled!\r\n") and code == 1,
          "break at the question, exit code %r:\n%s" % (code, out))
    check(not os.path.exists(os.path.join(d, "out")), "nothing extracted")
    # Inside an entry: the display program makes every step slow.
    data = hand_made([(b"big.bin", 0, 0x20, 0x3A000000, random.Random(3).randbytes(8 << 20),
                       None)])
    d = case_dir("break-")
    with open(os.path.join(d, "T.EXE"), "wb") as f:
        f.write(data)
    shutil.copy(WIN_DISPLAY, os.path.join(d, "KOV$DISP.EXE"))
    os.makedirs(os.path.join(d, "out"))
    with open(os.path.join(d, "out", "big.bin"), "wb") as f:
        f.write(b"the old file\n")
    out, code = run_until(d, ["-y", "-o", "-d", "out\\"], "Extracting big.bin [", 1.0)
    # The display program of the step in progress ends with the stub (ended here by id only
    # so that a failure holds up no other run).
    left_running = processes_started_in(d, 10.0)
    end_processes(left_running)
    check(not left_running, "processes left running after the break: %r" % left_running)
    # The display program of the step in progress may still finish its line behind it.
    tail = out[out.rfind("\r\nBreak signaled!\r\n") + 19:] if "Break signaled!" in out else ""
    check("\r\nBreak signaled!\r\n" in out and code == 1 and
          all(line.startswith("Extracting big.bin [") for line in tail.splitlines()),
          "break inside the entry, exit code %r:\n%s" % (code, out[-2000:]))
    check("OK   " not in out, "the entry was not finished:\n%s" % out[-2000:])
    # No temporary is left, and no part of the entry under its name: the old file stays where
    # the core leaves the name alone once the temporary never took it.
    left = os.listdir(os.path.join(d, "out"))
    check(left in ([], ["big.bin"]), "the target directory holds %r" % left)
    if left:
        with open(os.path.join(d, "out", "big.bin"), "rb") as f:
            check_equal(f.read(), b"the old file\n", "the file the entry would have replaced")


@case
def break_ends_the_programs_the_stub_started(sfx):
    # A display program or a post-extraction command still running at the break ends with the
    # stub, and so does what the command itself started. The command names the case's
    # directory (DIR), which tells its processes apart. The output is compared from the
    # archive's line on (the banner carries the version).
    data = hand_made([(b"a.txt", 0, 0x20, 0x3A000000, b"a\n", None)])
    extracted = ("Processing archive: DIR\\T.EXE\r\n"
                 "Archive date      : 2009-00-00 00:00:00\r\n"
                 "Extracting a.txt        to out\\a.txt,    0%\b\b\b\b\b 100%\b\b\b\b\b 100%"
                 "\b\b\b\b\bOK   \r\n"
                 "     1 file(s)\r\n\r\n")
    broken = "lingering\r\n\r\nBreak signaled!\r\n"
    table = [
        ("display program", "KOV$DISP.EXE", ["-y", "-d", "out\\"], "", broken),
        ("command", "LINGER.EXE", ["-y", "-!LINGER.EXE DIR", "out\\"], "y\n",
         extracted + 'OK to execute the command "LINGER.EXE DIR"? ' + broken),
        ("program started by the command", "LINGER.EXE",
         ["-y", "-!cmd /c LINGER.EXE DIR", "out\\"], "y\n",
         extracted + 'OK to execute the command "cmd /c LINGER.EXE DIR"? ' + broken),
    ]
    faults = []
    for what, name, args, stdin, expected in table:
        d = case_dir("break-child-")
        args = [a.replace("DIR", wine_path(d)) for a in args]
        expected = expected.replace("DIR", wine_path(d))
        with open(os.path.join(d, "T.EXE"), "wb") as f:
            f.write(data)
        os.makedirs(os.path.join(d, "out"))
        shutil.copy(WIN_LINGER, os.path.join(d, "out" if name == "LINGER.EXE" else "", name))
        out, code = run_until(d, args, "lingering", stdin=stdin)
        left_running = processes_started_in(d, 10.0)
        end_processes(left_running)
        shown = out[out.find("Processing archive: "):] if "Processing archive: " in expected else out
        if shown != expected or code != 1:
            faults.append("%s: exit code %r, output:\n%r\nexpected:\n%r"
                          % (what, code, shown, expected))
        if left_running:
            faults.append("%s: processes left running after the break: %r"
                          % (what, left_running))
    check(not faults, "\n".join(faults))


@case
def program_started_in_the_background_outlives_a_normal_end(sfx):
    data = hand_made([(b"a.txt", 0, 0x20, 0x3A000000, b"a\n", None)])

    def prepare(d):
        os.makedirs(os.path.join(d, "out"))
        shutil.copy(WIN_LINGER, os.path.join(d, "out", "LINGER.EXE"))

    d = case_dir("background-")
    command = "-!start /b LINGER.EXE %s >NUL" % wine_path(d)
    out, code, _ = run_wine(data, ["-y", command, "out\\"], stdin="y\n", prepare=prepare,
                            directory=d)
    # The program may still be starting when the stub is gone (its command line shows once it
    # runs); once it shows, it must stay, as one that the stub's end takes down would not.
    deadline = time.time() + 30
    seen = processes_started_in(d)
    while not seen and time.time() < deadline:
        time.sleep(0.1)
        seen = processes_started_in(d)
    time.sleep(3)
    left_running = [pid for pid in processes_started_in(d) if pid in seen]
    end_processes(set(seen) | set(processes_started_in(d)))
    check(code == 0, "exit code %r:\n%s" % (code, out))
    check(left_running, "the program started by start ended with the stub (seen: %r):\n%s"
          % (seen, out))


@case
def restub_keeps_the_archive_across_every_stub(sfx):
    start = pe_stub_size(sfx["plain"]) + 4
    archive = sfx["plain"][start:]
    native = restub(sfx["plain"], HOST_STUB)
    chain = [("native", native)]
    stubs = [("windows", WIN_STUB)]
    if os.path.exists(DOS_STUB):
        stubs.append(("dos", DOS_STUB))
    stubs.append(("native again", HOST_STUB))
    data = native
    for what, stub in stubs:
        data = restub(data, stub)
        chain.append((what, data))
    for what, data in chain:
        check(data.endswith(archive), "%s: the archive bytes changed" % what)
    out, code, _ = run_wine(chain[1][1], ["-t"])
    check(code == 0 and "     9 file(s)" in out, "windows -t:\n%s" % out)
    if len(chain) == 4 and shutil.which("dosbox"):
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dos"))
        import dosbox
        s = dosbox.Session()
        try:
            s.add_program("T.EXE", chain[2][1])
            step = s.step("P:\\T.EXE -t", "")
            s.run()
        finally:
            s.close()
        check(step.code == 0 and "     9 file(s)" in step.text, "dos -t:\n%s" % step.text)
    elif len(chain) == 4:
        print("  (no DOSBox: the DOS-format file is tested by the host stub alone)")
    for what, data in chain:
        if what == "windows":
            continue
        d = case_dir("restub-")
        with open(os.path.join(d, "T.EXE"), "wb") as f:
            f.write(data)
        os.chmod(os.path.join(d, "T.EXE"), 0o755)
        r = subprocess.run([KOVRUN, "./T.EXE", "-t"], cwd=d, capture_output=True, timeout=60)
        check(r.returncode == 0 and b"     9 file(s)" in r.stdout,
              "%s -t:\n%s" % (what, r.stdout.decode("latin-1")))


# ---- main -------------------------------------------------------------------------------

def main():
    global WORK, WINE_ENV
    missing = [p for p in (WIN_STUB, WIN_DISPLAY, WIN_LINGER, HOST_STUB, KOVPACK, KOVRUN)
               if not os.path.exists(p)]
    reason = None
    if WINE is None:
        reason = "wine is not installed"
    elif missing:
        reason = "not built: " + ", ".join(missing)
    if reason:
        print("Windows suite skipped: " + reason)
        return 1 if os.environ.get("KOV_REQUIRE_WINE") == "1" else 0
    WORK = tempfile.mkdtemp(prefix="kovwin-suite-")
    # The locale decides wine's code pages (OEM 437, ANSI 1252 for this one) and how it
    # writes Windows names as host file names (UTF-8).
    WINE_ENV = dict(os.environ, WINEPREFIX=os.path.join(WORK, "prefix"), WINEDEBUG="-all",
                    WINEDLLOVERRIDES="mscoree,mshtml=", TZ="UTC", DISPLAY="", LANG="C.UTF-8",
                    LC_ALL="C.UTF-8")
    try:
        r = subprocess.run([WINE, "wineboot", "-i"], env=WINE_ENV, capture_output=True,
                           timeout=300)
        if r.returncode != 0:
            print("wineboot failed:\n%s" % r.stderr.decode("latin-1")[-2000:])
            return 1
        # The prefix's own services settle before the cases start.
        subprocess.run([wine_server(), "-w"], env=WINE_ENV, capture_output=True, timeout=120)
        # Then one server for the whole run. One that ends after a few idle seconds, as it
        # does by default, can be going down just as the next program connects, which then
        # fails without a word. The services that the first program starts keep the server's
        # company: started here with no pipe of a case's, they hold none of them open.
        subprocess.run([wine_server(), "-p"], env=WINE_ENV, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        subprocess.run([WINE, "cmd", "/c", "exit"], env=WINE_ENV, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        sfx = setup()
        cases = [c for c in CASES if not ONLY or any(p in c.__name__ for p in ONLY)]
        failed = []

        def run(c):
            try:
                c(sfx)
                return c.__name__, None
            except Exception:
                return c.__name__, traceback.format_exc()

        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            for name, error in pool.map(run, cases):
                print("%-60s %s" % (name, "ok" if error is None else "FAILED"))
                if error:
                    failed.append((name, error))
        for name, error in failed:
            print("\n==== %s\n%s" % (name, error))
        print("%d of %d cases passed" % (len(cases) - len(failed), len(cases)))
        return 1 if failed else 0
    finally:
        subprocess.run([wine_server(), "-k"], env=WINE_ENV, capture_output=True)
        shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
