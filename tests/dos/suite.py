#!/usr/bin/env python3
"""End-to-end suite of the MS-DOS stub: DOS-format self-extractors made by kovpack with
KOVSFX.EXE run in DOSBox, and the same files run by the host stub (through kovrun).

Each case compares the whole console output and the exit code. Where the host can run the
same file, the DOS output must be the host's with CR LF line ends (the path of the program
differs: P:\\T.EXE in DOSBox). Extracted files are compared byte for byte.

    python3 tests/dos/suite.py BUILD_DIR [NAME_PART...]
"""

import concurrent.futures
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dosbox  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from suite_common import Failure, check, check_equal, words_text  # noqa: E402

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
ONLY = sys.argv[2:]
STUB = os.path.join(BUILD, "KOVSFX.EXE")
PROBE_STUB = os.path.join(BUILD, "dos-stack", "KOVSFX.EXE")
KOVPACK = os.path.join(BUILD, "kovpack")
KOVRUN = os.path.join(BUILD, "kovrun")
STACK_SIZE = 4096
PACK_ENV = dict(os.environ, SOURCE_DATE_EPOCH="1242123630", TZ="UTC")  # 2009-05-12 10:20:30

WORK = tempfile.mkdtemp(prefix="kovdos-suite-")


# ---- fixtures ---------------------------------------------------------------------------

def make_tree(root, files):
    for rel, data in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


TREE = {
    "tree/a.txt": b"hello world\n",
    "tree/rand.bin": random.Random(7).randbytes(3000),
    "tree/sub/words.txt": words_text(120000, 1),
    "tree/sub/deep/run.bin": bytes(range(256)) * 300,
}


def pack(name, inputs, *options):
    out = os.path.join(WORK, name)
    cmd = [KOVPACK, "-q", "--stub", STUB] + list(options) + [out] + inputs
    r = subprocess.run(cmd, cwd=WORK, env=PACK_ENV, capture_output=True)
    if r.returncode != 0:
        raise RuntimeError("kovpack failed: %s\n%s" % (cmd, r.stderr.decode()))
    with open(out, "rb") as f:
        return f.read()


def stub_size(data):
    last, pages = data[2] | data[3] << 8, data[4] | data[5] << 8
    return (pages - 1) * 512 + last


def with_byte_flipped(data, offset):
    b = bytearray(data)
    b[offset] ^= 0x55
    return bytes(b)


def setup():
    make_tree(WORK, TREE)
    make_tree(WORK, {"notes/readme.txt": b"line one\nline two\n\nlast line\n"})
    sfx = {
        "plain": pack("plain.exe", ["tree"], "-c", "Welcome to the test"),
        "stored": pack("stored.exe", ["tree"], "-m", "0"),
        "garbled": pack("garbled.exe", ["tree"], "-g", "Zq7kLm"),
        "signed": pack("signed.exe", ["tree"], "-s", "KOV test signature"),
        "text": pack("text.exe", ["notes"], "--text", "*.txt"),
    }
    return sfx


# ---- running ----------------------------------------------------------------------------

def run_dos(sfx, steps, prepare=None, version=None, program="T.EXE", stub=None):
    """Runs steps [(arguments, stdin)] of one session; gives the session (closed by the caller)
    and the steps."""
    s = dosbox.Session(dos_version=version)
    if stub is not None:
        s.add_program(program, stub)
    else:
        s.add_program(program, sfx)
    if prepare:
        prepare(s)
    results = [s.step("P:\\%s %s" % (program, args) if args else "P:\\" + program, stdin)
               for args, stdin in steps]
    s.run()
    return s, results


def run_host(sfx, args, stdin="", prepare=None):
    """Runs the same self-extractor with the host stub; gives (DOS-shaped output, code, dir)."""
    d = tempfile.mkdtemp(dir=WORK, prefix="host-")
    with open(os.path.join(d, "T.EXE"), "wb") as f:
        f.write(sfx)
    if prepare:
        prepare(d)
    r = subprocess.run([KOVRUN, "./T.EXE"] + args, cwd=d, input=stdin.encode("latin-1"),
                       capture_output=True, env=dict(os.environ, TZ="UTC"), timeout=60)
    out = r.stdout.decode("latin-1")
    out = out.replace("./T.EXE -? for help", "T.EXE -? for help")
    out = out.replace("Processing archive: ./T.EXE", "Processing archive: P:\\T.EXE")
    return out.replace("\n", "\r\n"), r.returncode, d


def split_args(args):
    """The argument words as DOS will split them (quotes keep blanks and are dropped)."""
    words, cur, quoted, any_ = [], "", False, False
    for ch in args:
        if ch == '"':
            quoted = not quoted
            any_ = True
        elif ch in " \t" and not quoted:
            if cur or any_:
                words.append(cur)
            cur, any_ = "", False
        else:
            cur += ch
    if cur or any_:
        words.append(cur)
    return words


def same_as_host(sfx, args, stdin="", dos_prepare=None, host_prepare=None, version=None):
    """Runs one command in DOSBox and on the host; checks that output and exit code agree and
    gives back (DOS step, session, host dir)."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as host_pool:
        host = host_pool.submit(run_host, sfx, split_args(args), stdin, host_prepare)
        s, (step,) = run_dos(sfx, [(args, stdin)], prepare=dos_prepare, version=version)
        host_out, host_code, host_dir = host.result()
    check(step.code is not None, "no exit code came back from DOSBox")
    check_equal(step.text, host_out, "console output of %r (DOS vs host)" % args)
    check_equal(step.code, host_code, "exit code of %r" % args)
    return step, s, host_dir


def tree_files(root):
    """Relative path (upper case, '/') -> bytes, and the set of directories."""
    files, dirs = {}, set()
    for base, dnames, fnames in os.walk(root):
        for d in dnames:
            dirs.add(os.path.relpath(os.path.join(base, d), root).upper())
        for n in fnames:
            p = os.path.join(base, n)
            with open(p, "rb") as f:
                files[os.path.relpath(p, root).upper()] = f.read()
    return files, dirs


def expected_tree(tree):
    files = {k.upper(): v for k, v in tree.items()}
    dirs = set()
    for k in files:
        parts = k.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            dirs.add("/".join(parts[:i]))
    return files, dirs


# ---- cases ------------------------------------------------------------------------------

CASES = []


def case(fn):
    CASES.append(fn)
    return fn


@case
def help_text_and_bad_switch(sfx):
    step, s, _ = same_as_host(sfx["plain"], "-?")
    s.close()
    check(step.text.startswith("KOVSFX 2.85 - KOV Archive Self-Extractor. T.EXE -? for help.\r\n"),
          "banner line: %r" % step.text[:80])
    check(step.code == 0, "help exit code %r" % step.code)
    step, s, _ = same_as_host(sfx["plain"], "-q")
    s.close()
    check(step.code == 1, "a bad switch letter ends with 1")


@case
def listings_are_byte_exact(sfx):
    for args in ("-l", "-v"):
        step, s, _ = same_as_host(sfx["plain"], args)
        s.close()
        check(step.code == 0, "%s exit code %r" % (args, step.code))
        check("\n" not in step.text.replace("\r\n", ""), "a bare line feed in the listing")
        check("Welcome to the test\r\n" in step.text, "the archive comment")
    step, s, _ = same_as_host(sfx["plain"], "-l tree\\sub\\*.*")
    s.close()
    check("words.txt" in step.text and "a.txt" not in step.text, "selection by pattern")


@case
def test_of_stored_compressed_and_garbled_entries(sfx):
    for name, args in (("stored", "-t"), ("plain", "-t"), ("garbled", "-t -gZq7kLm")):
        step, s, _ = same_as_host(sfx[name], args)
        s.close()
        check(step.code == 0, "%s %s: exit code %r\n%s" % (name, args, step.code, step.text))
        check(step.text.count("OK   \r\n") == 7, "%s: seven OK verdicts\n%s" % (name, step.text))
    step, s, _ = same_as_host(sfx["garbled"], "-t -gwrong")
    s.close()
    check(step.code == 1, "a wrong password fails the run")


@case
def extraction_with_paths_and_directories(sfx):
    for name in ("plain", "stored", "garbled"):
        args = "-y -gZq7kLm" if name == "garbled" else "-y"
        step, s, host_dir = same_as_host(sfx[name], args)
        try:
            files, dirs = tree_files(s.c)
            want_files, want_dirs = expected_tree(TREE)
            check_equal(sorted(files), sorted(want_files), "%s: extracted files" % name)
            for k, v in want_files.items():
                check(files[k] == v, "%s: bytes of %s" % (name, k))
            check(want_dirs <= dirs, "%s: directories %s" % (name, sorted(want_dirs - dirs)))
            host_files, _ = tree_files(os.path.join(host_dir, "tree"))
            check(len(host_files) == len(want_files), "host extraction")
        finally:
            s.close()


@case
def overwrite_question_answered_from_stdin(sfx):
    old = b"old contents\r\n"

    def dos_prepare(s):
        s.add_file("TREE/A.TXT", old)
        s.add_file("TREE/RAND.BIN", old)

    def host_prepare(d):
        make_tree(d, {"tree/a.txt": old, "tree/rand.bin": old})

    # Continue: yes; the existing directory tree: yes; a.txt: no; rand.bin: yes; then yes to
    # creating the directories below.
    answers = "y\ny\nn\ny\ny\ny\ny\n"
    step, s, _ = same_as_host(sfx["plain"], "", answers, dos_prepare, host_prepare)
    try:
        check(step.code == 0, "exit code %r\n%s" % (step.code, step.text))
        files, _ = tree_files(s.c)
        check(files["TREE/A.TXT"] == old, "a.txt was kept")
        check(files["TREE/RAND.BIN"] == TREE["tree/rand.bin"], "rand.bin was overwritten")
        check(files["TREE/SUB/WORDS.TXT"] == TREE["tree/sub/words.txt"], "words.txt")
    finally:
        s.close()
    # No to the first question ends the run with 1; an ended input counts as Quit.
    for answers in ("n\n", ""):
        step, s, _ = same_as_host(sfx["plain"], "", answers)
        s.close()
        check(step.code == 1, "exit code %r for answers %r" % (step.code, answers))


@case
def quiet_console_sends_output_to_nul(sfx):
    # Switch * (with y and d): standard output goes to NUL for the run and back to CON at its
    # end, so the redirected file gets nothing; the files are still written. The display
    # program of d is nowhere on the path here: its runs fail without a word.
    s, (step,) = run_dos(sfx["plain"], [("-y -d -*", "")])
    try:
        check(step.code == 0, "exit code %r" % step.code)
        check_equal(step.text, "", "output under switch *")
        files, _ = tree_files(s.c)
        check(files.get("TREE/SUB/WORDS.TXT") == TREE["tree/sub/words.txt"], "extracted")
    finally:
        s.close()


def display_program():
    """The stand-in display program (tests/dos/disp_log.S) as a .COM image."""
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "disp_log.S")
    obj, com = os.path.join(WORK, "disp_log.o"), os.path.join(WORK, "DISP.COM")
    subprocess.run(["gcc", "-m16", "-c", src, "-o", obj], check=True)
    subprocess.run(["ld", "-m", "elf_i386", "-Ttext=0x100", "--oformat", "binary", "-e",
                    "_start", obj, "-o", com], check=True)
    return open(com, "rb").read()


@case
def display_program_runs(sfx):
    # Switch d runs KOV$DISP.EXE (found in the current directory) at the start, at every
    # step and at the end, with the same argument words as on the host.
    disp = display_program()

    def host_prepare(d):
        path = os.path.join(d, "KOV$DISP.EXE")
        with open(path, "w") as f:
            f.write("#!/bin/sh\nprintf ' %s' \"$@\" >> DISP.LOG\nprintf '\\r\\n' >> DISP.LOG\n")
        os.chmod(path, 0o755)

    step, s, host_dir = same_as_host(sfx["plain"], "-t -d", "",
                                     lambda s: s.add_file("KOV$DISP.EXE", disp), host_prepare)
    try:
        check(step.code == 0, "exit code %r" % step.code)
        dos_log = open(s.c_path("DISP.LOG"), "rb").read().decode("latin-1")
        host_log = open(os.path.join(host_dir, "DISP.LOG"), "rb").read().decode("latin-1")
        host_log = host_log.replace(" ./T.EXE ", " P:\\T.EXE ")
        check_equal(dos_log, host_log, "display program runs")
        check(dos_log.startswith(" P:\\T.EXE "), dos_log[:80])
        check(dos_log.count("\r\n") > 8, "one line per run")
    finally:
        s.close()


@case
def text_entries_get_cr_lf(sfx):
    step, s, host_dir = same_as_host(sfx["text"], "-y")
    try:
        files, _ = tree_files(s.c)
        host = open(os.path.join(host_dir, "notes", "readme.txt"), "rb").read()
        check_equal(files["NOTES/README.TXT"], host.replace(b"\n", b"\r\n"), "text entry")
    finally:
        s.close()


@case
def unix_host_entries_are_foreign_here(sfx):
    # Made for the native stub (UNIX-host entries with modes), then moved behind KOVSFX.EXE:
    # names and text lose bit 7 and no attribute is shown or restored, as for any foreign host.
    make_tree(WORK, {"unixtree/caf\u00e9.txt": b"na\xc3\xafve\n",
                     "unixtree/run.sh": b"echo hi\n"})
    os.chmod(os.path.join(WORK, "unixtree/run.sh"), 0o755)
    native = os.path.join(WORK, "unix.sfx")
    for cmd in ([KOVPACK, "-q", "--text", "*.txt", native, "unixtree"],
                [KOVPACK, "-q", "--restub", STUB, native, os.path.join(WORK, "unix.exe")]):
        subprocess.run(cmd, cwd=WORK, env=PACK_ENV, check=True, capture_output=True)
    with open(os.path.join(WORK, "unix.exe"), "rb") as f:
        data = f.read()
    s, (listed, extracted) = run_dos(data, [("-l", ""), ("-y", "")])
    try:
        check(listed.code == 0 and extracted.code == 0, "exit codes %r %r\n%s%s"
              % (listed.code, extracted.code, listed.text, extracted.text))
        check(re.search(r"\r\ncafC\)\.txt +7 +7 1\.000 [\d-]+ [\d:]+ [0-9A-F]{8}      T\+0 \r\n",
                        listed.text), "7-bit name, no attributes:\n" + listed.text)
        check(re.search(r"\r\nrun\.sh +8 +8 1\.000 [\d-]+ [\d:]+ [0-9A-F]{8}      B\+0 \r\n",
                        listed.text), "no attributes:\n" + listed.text)
        files, _ = tree_files(s.c)
        check_equal(files.get("UNIXTREE/CAFC).TXT"), b"naC/ve\r\n", "text cut to 7 bits")
        check_equal(files.get("UNIXTREE/RUN.SH"), b"echo hi\n", "binary entry")
    finally:
        s.close()


@case
def fatal_messages(sfx):
    plain = sfx["plain"]
    # A byte of the stub's data that no code reads: the zero word at data offset 0.
    data_start = 32 + (plain[14] | plain[15] << 8) * 16
    damaged_stub = with_byte_flipped(plain, data_start)
    step, s, _ = same_as_host(damaged_stub, "-t")
    s.close()
    check(step.code == 1, "damaged stub: exit code %r\n%s" % (step.code, step.text))
    # The main header's first bytes after the stub and the stored CRC.
    bad_header = with_byte_flipped(plain, stub_size(plain) + 4 + 6)
    step, s, _ = same_as_host(bad_header, "-t")
    s.close()
    check(step.code == 1, "bad header: exit code %r\n%s" % (step.code, step.text))
    truncated = plain[: len(plain) - 2000]
    step, s, _ = same_as_host(truncated, "-t")
    s.close()
    check(step.code == 1, "truncated: exit code %r\n%s" % (step.code, step.text))
    check("Damaged file?" in step.text, "truncated archive message")


@case
def signed_archive_verified(sfx):
    step, s, _ = same_as_host(sfx["signed"], "-t")
    s.close()
    check(step.code == 0, "signed: exit code %r" % step.code)
    check("\r\n*** KOV test signature\r\n" in step.text, "the signature is shown\n" + step.text)


@case
def damaged_signed_archive_refused(sfx):
    signed = sfx["signed"]
    # A byte of the stored rand.bin inside the signed range.
    at = signed.find(TREE["tree/rand.bin"][:64])
    check(at > 0, "stored entry found in the signed file")
    step, s, _ = same_as_host(with_byte_flipped(signed, at + 100), "-t")
    s.close()
    check(step.code == 1, "damaged signed archive: exit code %r\n%s" % (step.code, step.text))
    check(step.text.endswith("\r\n*** Damaged KOV-SECURED archive!\r\n"), step.text[-80:])


@case
def post_extraction_command_through_command_com(sfx):
    # Asked first (no envelope); the command runs inside the target directory.
    s, (yes, no) = run_dos(sfx["plain"], [('-y "-!MD MADE" OUT\\', "y\n"),
                                          ('-y "-!MD NOTMADE" OUT2\\', "n\n")])
    try:
        check(yes.code == 0 and no.code == 0, "exit codes %r %r" % (yes.code, no.code))
        check(os.path.isdir(s.c_path("OUT/MADE")), "the command ran in OUT\\\n" + yes.text)
        check(not os.path.exists(s.c_path("OUT2/NOTMADE")), "a declined command does not run")
        check(yes.text.endswith('\r\nOK to execute the command "MD MADE"? '),
              "question: %r" % yes.text[-60:])
        check(os.path.isfile(s.c_path("OUT/TREE/A.TXT")), "extracted into OUT\\")
    finally:
        s.close()
    # A verified envelope runs it without a question; its output reaches standard output.
    s, (step,) = run_dos(sfx["signed"], [('-y "-!ECHO HELLO FROM DOS"', "")])
    try:
        check(step.code == 0, "exit code %r" % step.code)
        check('\r\nExecuting the command "ECHO HELLO FROM DOS".\r\n' in step.text, step.text)
        check(step.text.endswith("HELLO FROM DOS\r\n"), "command output: %r" % step.text[-40:])
    finally:
        s.close()


@case
def own_path_and_dos_versions(sfx):
    plain = sfx["plain"]
    # 7.10 probes the long-name service (DOSBox has none) and 6.3 skips the probe: both list.
    for version in ((7, 10), (6, 3)):
        step, s, _ = same_as_host(plain, "-l", version=version)
        s.close()
        check(step.code == 0, "version %r: exit code %r" % (version, step.code))
    # Before DOS 3 there is no path behind the environment: KOVSFX.EXE in the current
    # directory is opened instead.
    s, (missing,) = run_dos(plain, [("-l", "")], version=(2, 11))
    s.close()
    check(missing.code == 1, "no KOVSFX.EXE: exit code %r" % missing.code)
    check_equal(missing.text,
                "KOVSFX 2.85 - KOV Archive Self-Extractor. KOVSFX.EXE -? for help.\r\n"
                "Free software by the KOVSFX developers.\r\n\r\n"
                "Processing archive: KOVSFX.EXE\r\n\r\nCan't open KOVSFX.EXE\r\n",
                "DOS 2.11 fallback")
    s, (found,) = run_dos(plain, [("-l", "")], version=(2, 11),
                          prepare=lambda s: s.add_file("KOVSFX.EXE", plain))
    s.close()
    check(found.code == 0 and "words.txt" in found.text, found.text)


@case
def stack_depth(sfx):
    deepest = 0
    for name, args in (("plain", "-v"), ("plain", "-y"), ("garbled", "-t -gZq7kLm"),
                       ("signed", "-t"), ("plain", '-y "-!MD X" OUT\\')):
        restubbed = os.path.join(WORK, "probe-" + name + ".exe")
        subprocess.run([KOVPACK, "-q", "--restub", PROBE_STUB] +
                       (["--sign", "KOV test signature"] if name == "signed" else []) +
                       [os.path.join(WORK, name + ".exe"), restubbed],
                       check=True, env=PACK_ENV)
        s, (step,) = run_dos(None, [(args, "y\n")], stub=open(restubbed, "rb").read())
        s.close()
        m = re.search(r"Stack used: (\d+) bytes\r\n$", step.text)
        check(m, "no stack report: %r" % step.text[-200:])
        deepest = max(deepest, int(m.group(1)))
    print("    deepest stack use: %d of %d bytes" % (deepest, STACK_SIZE))
    check(deepest < STACK_SIZE - 512, "stack use %d leaves less than 512 bytes" % deepest)


@case
def five_megabyte_corpus(sfx):
    rnd = random.Random(5)
    # 5 MiB: text, half-random blocks and incompressible bytes (stored).
    corpus = {"big/text.txt": words_text(5 * 512 * 1024, 2),
              "big/mixed.bin": b"".join(rnd.randbytes(512) + bytes(1536) for _ in range(768)),
              "big/random.bin": rnd.randbytes(1024 * 1024)}
    make_tree(WORK, corpus)
    big = pack("big.exe", ["big"])
    s, (step,) = run_dos(big, [("-y", "")])
    try:
        check(step.code == 0, "exit code %r\n%s" % (step.code, step.text[-500:]))
        files, _ = tree_files(s.c)
        for k, v in corpus.items():
            check(hashlib.sha256(files.get(k.upper(), b"")).digest() == hashlib.sha256(v).digest(),
                  "bytes of " + k)
        total = sum(len(v) for v in corpus.values())
        print("    %d bytes (%d in the archive) extracted in %.1f s of DOSBox (start-up included)"
              % (total, len(big), s.seconds))
    finally:
        s.close()


# ---- driver -----------------------------------------------------------------------------

def main():
    for path in (STUB, PROBE_STUB, KOVPACK, KOVRUN):
        if not os.path.exists(path):
            print("missing %s: run make dos and make first" % path)
            return 2
    print("KOVSFX.EXE: %d bytes" % os.path.getsize(STUB))
    start = time.monotonic()
    sfx = setup()
    cases = [c for c in CASES if not ONLY or any(o in c.__name__ for o in ONLY)]
    passed = failed = 0

    def run(c):
        t = time.monotonic()
        try:
            c(sfx)
            return c, None, time.monotonic() - t
        except Exception as e:  # a failure of one case must not hide the others
            detail = str(e) if isinstance(e, Failure) else traceback.format_exc()
            return c, detail, time.monotonic() - t

    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 2)) as pool:
        for c, error, seconds in pool.map(run, cases):
            if error is None:
                passed += 1
                print("PASS %s (%.1f s)" % (c.__name__, seconds))
            else:
                failed += 1
                print("FAIL %s (%.1f s)\n%s" % (c.__name__, seconds, error))
    shutil.rmtree(WORK, ignore_errors=True)
    print("DOS suite: %.1f s" % (time.monotonic() - start))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
