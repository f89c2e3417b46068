#!/usr/bin/python3
"""Checks docs/envelopes.md and the data of its pictures against the real compiler.

    check_envelopes_doc.py BUILD_BIN_DIR

- docs/pictures/recipes.json must equal what velnor-envelope prints now for the demo bank's
  recipe programs (tools/make-doc-pictures.sh regenerates it with the pictures);
- every recipe renders through velnor-render, sounding at the ticks its envelopes say;
- every cookbook recipe's four texts must be that program's texts in the demo bank;
- every row of the examples table must compile to the steps and loop it shows;
- every row of the error table must fail with the message it names.
"""
import json
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import doc_pictures  # noqa: E402

failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text)


def compile_texts(binary, texts, pitch):
    args = [os.path.join(binary, "velnor-envelope")] + (["--pitch"] if pitch else []) + texts
    return json.loads(subprocess.run(args, check=True, capture_output=True, text=True).stdout)


def table(doc, header):
    """The rows of the markdown table whose header row starts with `header`, as cell lists."""
    lines = doc.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith(header))
    rows = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        cells = re.split(r"(?<!\\)\|", line.strip())[1:-1]
        rows.append([c.strip().replace("\\|", "|") for c in cells])
    return rows


def code(cell):
    m = re.fullmatch(r"(?:(Pitch): )?`([^`]*)`", cell)
    return (m.group(1) == "Pitch", m.group(2)) if m else (None, None)


def check_pictures_data(binary, entries):
    fresh = doc_pictures.envelope_data(binary)
    with open(os.path.join(ROOT, "docs", "pictures", "recipes.json")) as f:
        stored = f.read()
    if fresh != stored:
        fail("docs/pictures/recipes.json is stale: run tools/make-doc-pictures.sh")
    for name, _, _ in doc_pictures.RECIPES:
        if not os.path.exists(os.path.join(ROOT, "docs", "pictures", name + ".png")):
            fail("docs/pictures/%s.png is missing" % name)


def check_recipes_render(binary, entries):
    """Each recipe, one held note through velnor-render: the register log must show the voice
    sounding at exactly the ticks that the pictures' envelope data says."""
    with tempfile.TemporaryDirectory() as folder:
        for (name, program, key), entry in zip(doc_pictures.RECIPES, entries):
            log = os.path.join(folder, name + ".bin")
            wave = doc_pictures.render_note(binary, program, key, folder, log)
            with open(log, "rb") as f:
                data = f.read()
            at, heard = 0, 0
            while data[at] != 0:
                if data[at] == 255:
                    at += 1
                    continue
                duration, pattern = data[at], data[at + 1]
                heard += duration if pattern else 0
                at += 4 if pattern else 2
            expected = doc_pictures.sounding_ticks(entry)
            levels = sum(1 for a, b in zip(wave, wave[1:]) if a != b)
            if heard != expected or levels < 2 * expected:
                fail("%s: sounds at %d ticks in the log (%d level changes), the envelopes say %d"
                     % (entry["name"], heard, levels, expected))


def check_cookbook(doc, entries):
    by_name = {e["name"]: e for e in entries}
    sections = re.findall(r'^### [^\n]*"(\d{3} [^"]+)"[^\n]*\n+```\n(.*?)```', doc, re.M | re.S)
    seen = set()
    for name, block in sections:
        seen.add(name)
        if name not in by_name:
            fail("cookbook recipe %s is not among the pictures' programs" % name)
            continue
        texts = dict(re.match(r"(\w+) +(.*)", line).groups() for line in block.splitlines())
        for kind in ("Volume", "Arp", "Pitch", "Wave"):
            bank = by_name[name][kind.lower()]["text"]
            if texts.get(kind) != bank:
                fail("%s %s: the guide says %r, the bank has %r" % (name, kind, texts.get(kind),
                                                                    bank))
    for name in by_name:
        if name not in seen:
            fail("program %s has a picture but no cookbook section" % name)
    if len(sections) != len(doc_pictures.RECIPES):
        fail("%d cookbook sections, %d recipes" % (len(sections), len(doc_pictures.RECIPES)))


def check_examples(binary, doc):
    rows = table(doc, "| Text | Envelope | Steps | Continues at |")
    if len(rows) < 10:
        fail("the examples table has only %d rows" % len(rows))
    for text_cell, kind, steps, loop in rows:
        _, text = code(text_cell)
        got = compile_texts(binary, [text], kind == "Pitch")[0]
        shown = " ".join(("#" if a else "") + str(s) for s, a in zip(got["steps"],
                                                                        got["absolute"]))
        if got["error"] or shown != steps or str(got["loop"] + 1) != loop:
            fail("example %r (%s): the guide says %s / %s, the compiler gives %s / %d%s"
                 % (text, kind, steps, loop, shown, got["loop"] + 1,
                    " (error)" if got["error"] else ""))


def check_errors(binary, doc):
    rows = table(doc, "| Message | A text that causes it | Why |")
    messages = set()
    for message, text_cell, _ in rows:
        pitch, text = code(text_cell)
        got = compile_texts(binary, [text], pitch)[0]
        expected = message.strip('"') if message.startswith('"') else None
        messages.add(expected)
        if not got["error"] or got["message"] != expected:
            fail("error example %r: the guide says %s, the compiler gives error=%s, %r"
                 % (text, message, got["error"], got["message"]))
    # Every message the compiler has (envelope/compiler.cpp) must be in the table.
    with open(os.path.join(ROOT, "envelope", "compiler.cpp")) as f:
        known = set(re.findall(r'constexpr const char\* k\w+ = "([^"]+)"', f.read()))
    if not known or known - messages:
        fail("messages missing from the guide's table: %s" % sorted(known - messages))
    if None not in messages:
        fail("the error table lacks the text that fails without a message")


def main():
    binary = sys.argv[1]
    with open(os.path.join(ROOT, "docs", "envelopes.md")) as f:
        doc = f.read()
    with open(os.path.join(ROOT, "docs", "pictures", "recipes.json")) as f:
        entries = json.load(f)
    check_pictures_data(binary, entries)
    check_recipes_render(binary, entries)
    check_cookbook(doc, entries)
    check_examples(binary, doc)
    check_errors(binary, doc)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
