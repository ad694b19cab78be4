"""Call recording shared by the stand-in tools.

Every stand-in appends one line per invocation to the router's calls log so
tests can read exactly what the daemon asked the platform to do.
"""
import os
import shlex

CALLS_LOG = os.environ.get("SANDBOX_CALLS_LOG", "/run/sandbox/calls.log")


def record(tool, args):
    """Append 'tool args...' as one shell-quoted line (one write, so concurrent
    callers never interleave)."""
    if os.environ.get("SANDBOX_NO_RECORD"):
        return
    line = shlex.join([tool] + list(args)).replace("\n", "\\n") + "\n"
    try:
        fd = os.open(CALLS_LOG, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    except OSError:
        return
    try:
        os.write(fd, line.encode())
    finally:
        os.close(fd)
