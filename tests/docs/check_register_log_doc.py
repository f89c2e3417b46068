#!/usr/bin/python3
"""Checks docs/register-log.md against the real tools.

    check_register_log_doc.py VELNOR_RENDER WORK_DIR

Runs the worked example's commands with the built velnor-render; every log shown must equal the
file it wrote (CR LF line ends in the file, plain lines in the page). The C example must compile
with cc against the example's header and print what the page shows; the 6502 example must
assemble with xa (xa65) around the example's assembler log, whose bytes must end the program.
Blocks are found by the HTML comment before them: <!-- commands -->, <!-- log: FILE -->,
<!-- check: FILE -->, <!-- output: FILE -->. Exits 77 (skipped) when cc or xa is missing.
"""
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text)


def blocks(doc):
    """{(kind, name): text} for every fenced block that follows a marker comment."""
    found = {}
    for kind, name, body in re.findall(r"<!-- (\w+)(?:: ([\w.]+))? -->\n```\w*\n(.*?)```", doc,
                                       re.S):
        found[(kind, name or "")] = body
    return found


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True)


def main():
    render, work = os.path.abspath(sys.argv[1]), sys.argv[2]
    for tool, package in (("cc", "gcc"), ("xa", "xa65")):
        if not shutil.which(tool):
            print("SKIPPED: no %s; install the Debian package %s" % (tool, package))
            return 77
    with open(os.path.join(ROOT, "docs", "register-log.md")) as f:
        found = blocks(f.read())
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.symlink(os.path.join(ROOT, "examples"), os.path.join(work, "examples"))

    commands = found[("commands", "")].splitlines()
    for line in commands:
        args = line.split()
        assert args[0] == "velnor-render", line
        r = run([render, "-q"] + args[1:], work)
        if r.returncode != 0:
            fail("%s: %s" % (line, r.stderr))

    logs = [name for kind, name in found if kind == "log"]
    if len(logs) < 4:
        fail("only %d logs shown" % len(logs))
    for name in logs:
        shown = found[("log", name)]
        with open(os.path.join(work, name), "rb") as f:
            written = f.read()
        if name.endswith(".bin"):
            expected = bytes(int(b, 16) for b in shown.split())
        else:
            expected = shown.replace("\n", "\r\n").encode()
        if written != expected:
            fail("%s: the page shows %r, velnor-render wrote %r" % (name, expected, written))

    with open(os.path.join(work, "replay.c"), "w") as f:
        f.write(found[("check", "replay.c")])
    r = run(["cc", "-std=c99", "-Wall", "-Wextra", "-pedantic-errors", "-Werror", "-o", "replay",
             "replay.c"], work)
    if r.returncode != 0:
        fail("replay.c does not compile:\n" + r.stderr)
    else:
        printed = run([os.path.join(work, "replay")], work).stdout
        if printed != found[("output", "replay.c")]:
            fail("replay.c prints\n%s\nthe page shows\n%s" % (printed,
                                                              found[("output", "replay.c")]))

    with open(os.path.join(work, "replay.s"), "w") as f:
        f.write(found[("check", "replay.s")])
    r = run(["xa", "-o", "replay.prg", "replay.s"], work)
    if r.returncode != 0:
        fail("replay.s does not assemble:\n" + r.stderr)
    else:
        with open(os.path.join(work, "replay.prg"), "rb") as f:
            program = f.read()
        with open(os.path.join(work, "two_notes.bin"), "rb") as f:
            data = f.read()
        if not program.endswith(data) or len(program) < len(data) + 40:
            fail("replay.s does not end with the log's bytes: %s" % program.hex())

    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
