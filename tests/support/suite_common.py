"""What the Python suites of the DOS and the Windows stub share: their checks and the
compressible text of their fixtures."""

import random


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def check_equal(actual, expected, what):
    if actual != expected:
        raise Failure("%s differs:\n--- expected\n%s\n--- actual\n%s" % (what, expected, actual))


def words_text(n, seed):
    """n bytes of lines of words from a small vocabulary, the same for the same seed."""
    rnd = random.Random(seed)
    vocabulary = ["archive", "stub", "window", "segment", "DOS", "entry", "header", "data",
                  "KOV", "install", "directory", "file", "extract", "test", "list", "copy"]
    out = []
    size = 0
    while size < n:
        line = " ".join(rnd.choice(vocabulary) for _ in range(rnd.randint(3, 12))) + "\n"
        out.append(line)
        size += len(line)
    return "".join(out)[:n].encode()
