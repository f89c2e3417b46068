#!/usr/bin/python3
"""Every option that velnor-render --help lists must be in its manual page, and no other.

    check_manpage.py VELNOR_RENDER
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main():
    helped = subprocess.run([sys.argv[1], "--help"], capture_output=True, text=True).stdout
    options = set(re.findall(r"(?<![\w-])(--?[a-z][\w-]*)", helped.split("Examples:")[0]))
    with open(os.path.join(ROOT, "docs", "velnor-render.1")) as f:
        page = f.read()
    section = page.split(".SH OPTIONS")[1].split(".SH ")[0].replace("\\-", "-")
    described = set(re.findall(r"^\.B[IR]? (--?[a-z][\w-]*)", section, re.M))
    described |= set(re.findall(r'^\.BR --?[a-z][\w-]* ", " (--[a-z][\w-]*)', section, re.M))
    missing, extra = sorted(options - described), sorted(described - options)
    for o in missing:
        print("FAIL: %s is in --help but not in docs/velnor-render.1" % o)
    for o in extra:
        print("FAIL: docs/velnor-render.1 describes %s, which --help does not list" % o)
    print("%d options checked" % len(options))
    return 1 if missing or extra else 0


if __name__ == "__main__":
    sys.exit(main())
