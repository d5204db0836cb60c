"""What the end-to-end scripts share: failed checks are collected, printed as they happen, and
decide the script's exit code at the end."""
import sys

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def finish():
    """Prints the verdict and ends the script: 1 when any check failed."""
    print("FAILED" if failures else "OK")
    sys.exit(1 if failures else 0)
