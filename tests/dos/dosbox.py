"""Runs MS-DOS programs headless in DOSBox and gives back what they printed and their exit code.

One session is one DOSBox start (about 0.7 s, nearly all of it start-up), so a session runs a
list of steps in order. Drives:
  C:  the working directory (the current drive; extracted files land here)
  P:  the programs (self-extractors, 8.3 names)
  T:  the batch file, the standard input of each step, and what comes back
Each session has its own directories, configuration and HOME, so sessions run in parallel.
Only handle 1 comes back (COMMAND.COM has no 2>).
"""

import os
import shutil
import subprocess
import tempfile

DOSBOX = shutil.which("dosbox") or "/usr/bin/dosbox"

CONFIG = """[sdl]
output=surface
[dosbox]
memsize=16
[cpu]
core=normal
cputype=auto
cycles=fixed {cycles}
[mixer]
nosound=true
[speaker]
pcspeaker=false
[dos]
xms=true
ems=true
umb=true
[autoexec]
mount c "{c}"
mount p "{p}"
mount t "{t}"
{version}
c:
call T:\\RUN.BAT
exit
"""


class Step:
    """One command line of a session: the program and its arguments, and the text that its
    standard input reads (empty: it reads the end of the input at once)."""

    def __init__(self, command, stdin=""):
        self.command = command
        self.stdin = stdin
        self.out = b""
        self.code = None

    @property
    def text(self):
        return self.out.decode("latin-1")


class Session:
    def __init__(self, cycles=200000, dos_version=None, timeout=120):
        self.root = tempfile.mkdtemp(prefix="kovdos-")
        self.c = os.path.join(self.root, "c")
        self.p = os.path.join(self.root, "p")
        self.t = os.path.join(self.root, "t")
        self.home = os.path.join(self.root, "home")
        for d in (self.c, self.p, self.t, self.home):
            os.mkdir(d)
        self.cycles = cycles
        self.dos_version = dos_version
        self.timeout = timeout
        self.steps = []
        self.seconds = 0.0

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def add_program(self, name, data):
        with open(os.path.join(self.p, name), "wb") as f:
            f.write(data)

    def add_file(self, relative, data):
        """A file on drive C (relative path with '/' separators)."""
        path = os.path.join(self.c, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def step(self, command, stdin=""):
        s = Step(command, stdin)
        self.steps.append(s)
        return s

    def c_path(self, relative):
        return os.path.join(self.c, relative)

    def run(self):
        lines = ["@echo off"]
        for i, s in enumerate(self.steps):
            with open(os.path.join(self.t, "IN%d.TXT" % i), "wb") as f:
                f.write(s.stdin.encode("latin-1"))
            lines.append("%s < T:\\IN%d.TXT > T:\\OUT%d.TXT" % (s.command, i, i))
            # DOSBox opens the redirection of a line even when its IF is false: hence >>.
            for n in range(256):
                lines.append(
                    "IF ERRORLEVEL %d IF NOT ERRORLEVEL %d ECHO %d>>T:\\RC%d.TXT"
                    % (n, n + 1, n, i)
                )
            lines.append("C:")
            lines.append("CD \\")
        with open(os.path.join(self.t, "RUN.BAT"), "wb") as f:
            f.write(("\r\n".join(lines) + "\r\n").encode("latin-1"))
        version = ""
        if self.dos_version:
            version = "ver set %d %d" % self.dos_version
        conf = os.path.join(self.root, "dosbox.conf")
        with open(conf, "w") as f:
            f.write(
                CONFIG.format(cycles=self.cycles, c=self.c, p=self.p, t=self.t, version=version)
            )
        env = dict(os.environ, HOME=self.home, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        import time

        start = time.monotonic()
        subprocess.run(
            ["timeout", str(self.timeout), DOSBOX, "-conf", conf],
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            check=False,
        )
        self.seconds = time.monotonic() - start
        for i, s in enumerate(self.steps):
            s.out = _read(os.path.join(self.t, "OUT%d.TXT" % i))
            rc = _read(os.path.join(self.t, "RC%d.TXT" % i)).split()
            s.code = int(rc[0]) if len(rc) == 1 else None
        return self.steps


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""
