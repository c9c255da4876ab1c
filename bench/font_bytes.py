#!/usr/bin/env python3
"""Embedded fonts of a PDF, read with qpdf: prints "WHOLE BYTES", the number of embedded font programs
whose fonts carry no subset tag ("ABCDEF+") and the stored bytes of all embedded font programs (each
program counted once)."""
import json
import re
import subprocess
import sys

out = subprocess.run(["qpdf", "--json=2", "--json-key=qpdf", sys.argv[1]], capture_output=True, text=True)
try:
    objects = json.loads(out.stdout)["qpdf"][1]
except (ValueError, KeyError, IndexError):
    print("- -")
    sys.exit(0)


def value(ref):
    o = objects.get("obj:" + ref) if isinstance(ref, str) else None
    if o is None:
        return ref
    return o.get("value", o.get("stream", {}).get("dict"))


tagged = re.compile(r"^/[A-Z]{6}\+")
programs = {}  # program ref -> whole?
for key, obj in objects.items():
    d = obj.get("value")
    if not isinstance(d, dict) or d.get("/Type") != "/FontDescriptor":
        continue
    for file_key in ("/FontFile", "/FontFile2", "/FontFile3"):
        ref = d.get(file_key)
        if isinstance(ref, str):
            whole = not tagged.match(str(d.get("/FontName", "")))
            programs[ref] = programs.get(ref, True) and whole
size = 0
for ref in programs:
    stream = objects.get("obj:" + ref, {}).get("stream", {})
    length = stream.get("dict", {}).get("/Length", 0)
    if isinstance(length, str):
        length = objects.get("obj:" + length, {}).get("value", 0)
    size += length if isinstance(length, int) else 0
print(sum(1 for w in programs.values() if w), size)
