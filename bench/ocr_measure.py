#!/usr/bin/env python3
"""Measures for bench/ocr.sh: what text recognition got right.

  recovery REF.txt OUT.txt...      characters recovered (multiset after NFKC, blanks ignored), extra
  cells BORN.md SCAN.md            table cells of the scan's Markdown equal to the born-digital page's
  cells-xlsx BORN.xlsx SCAN.xlsx   the same for workbooks
  boxes BORN.pdf PAGE.pgm OUT.pdf...
      offset of each recognised Chinese character's box (as MuPDF reads the layer) from the ink of
      the printed character (found in the page picture at the born-digital character's place),
      against the nearest recognised character of the same text
Cells are compared table by table, row by row, spans expanded; text after NFKC without blanks.
"""
import html
import math
import re
import statistics
import subprocess
import sys
import unicodedata
import zipfile
from collections import Counter


def norm(s):
    return re.sub(r'\s+', '', unicodedata.normalize('NFKC', s))


def recovery(ref_path, out_paths):
    ref = Counter(norm(open(ref_path, encoding='utf-8', errors='replace').read()))
    total = sum(ref.values())
    for path in out_paths:
        got = Counter(norm(open(path, encoding='utf-8', errors='replace').read()))
        found = sum(min(n, got[c]) for c, n in ref.items())
        extra = sum(max(0, n - ref[c]) for c, n in got.items())
        print(f'{path}\t{found}\t{total}\t{extra}')


# ---- cells ----

def md_grids(path):
    try:
        md = open(path, encoding='utf-8').read()
    except FileNotFoundError:
        return []
    grids = []
    for table in re.findall(r'<table[^>]*>(.*?)</table>', md, re.S):
        cells = {}
        for r, row in enumerate(re.findall(r'<tr[^>]*>(.*?)</tr>', table, re.S)):
            c = 0
            for attrs, text in re.findall(r'<td([^>]*)>(.*?)</td>', row, re.S):
                while (r, c) in cells:
                    c += 1
                cs = re.search(r'colspan="?(\d+)', attrs)
                rs = re.search(r'rowspan="?(\d+)', attrs)
                for dr in range(int(rs.group(1)) if rs else 1):
                    for dc in range(int(cs.group(1)) if cs else 1):
                        cells[(r + dr, c + dc)] = html.unescape(re.sub(r'<[^>]+>', '', text)) if dr == dc == 0 else None
                c += int(cs.group(1)) if cs else 1
        grids.append(cells)
    return grids


def xlsx_grids(path):
    try:
        z = zipfile.ZipFile(path)
    except (FileNotFoundError, zipfile.BadZipFile):
        return []
    strings = []
    if 'xl/sharedStrings.xml' in z.namelist():
        for si in re.findall(r'<si>(.*?)</si>', z.read('xl/sharedStrings.xml').decode(), re.S):
            strings.append(html.unescape(''.join(re.findall(r'<t[^>]*>(.*?)</t>', si, re.S))))
    grids = []
    for name in sorted(n for n in z.namelist() if n.startswith('xl/worksheets/sheet')):
        cells = {}
        for col, row, attrs, body in re.findall(r'<c r="([A-Z]+)(\d+)"([^>]*?)(?:/>|>(.*?)</c>)',
                                                z.read(name).decode(), re.S):
            c = 0
            for ch in col:
                c = c * 26 + ord(ch) - 64
            v = re.search(r'<v>(.*?)</v>', body or '')
            t = re.search(r't="(\w+)"', attrs)
            inline = re.search(r'<t[^>]*>(.*?)</t>', body or '', re.S)
            if t and t.group(1) == 's' and v:
                value = strings[int(v.group(1))]
            elif inline:
                value = html.unescape(inline.group(1))
            else:
                value = v.group(1) if v else ''
            cells[(int(row) - 1, c - 1)] = value
        grids.append(cells)
    return grids


def cells(born, scan):
    right = total = 0
    for i, grid in enumerate(born):
        other = scan[i] if i < len(scan) else {}
        for key, text in grid.items():
            if text is None or norm(text) == '':
                continue
            total += 1
            got = other.get(key)
            right += got is not None and norm(got) == norm(text)
    print(f'{right}\t{total}')


# ---- character boxes ----

def stext_chars(pdf):
    xml = subprocess.run(['mutool', 'draw', '-q', '-F', 'stext', '-o', '-', pdf, '1'],
                         capture_output=True, text=True).stdout
    out = []
    for m in re.finditer(r'<char quad="([^"]+)" x="([^"]+)" y="([^"]+)"[^>]*c="([^"]*)"', xml):
        q = list(map(float, m.group(1).split()))
        out.append((html.unescape(m.group(4)), min(q[0::2]), min(q[1::2]), max(q[0::2]), max(q[1::2]),
                    float(m.group(3))))
    return out


def read_pgm(path):
    data = open(path, 'rb').read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    return int(fields[1]), int(fields[2]), data[at + 1:]


def boxes(born_pdf, pgm, outs):
    width, height, px = read_pgm(pgm)
    page_width = float(re.search(r'width="([\d.]+)"', subprocess.run(
        ['mutool', 'draw', '-q', '-F', 'stext', '-o', '-', born_pdf, '1'], capture_output=True, text=True).stdout).group(1))
    k = width / page_width
    born = stext_chars(born_pdf)

    def ink(c):
        ch, x0, y0, x1, y1, base = c
        if not ('\u4e00' <= ch <= '\u9fff'):
            return None
        size = x1 - x0
        xs, ys = [], []
        for yy in range(max(int((base - size) * k), 0), min(int((base + 0.25 * size) * k), height)):
            row = px[yy * width:(yy + 1) * width]
            for xx in range(max(int(x0 * k), 0), min(int(x1 * k), width)):
                if row[xx] < 128:
                    xs.append(xx)
                    ys.append(yy)
        return (min(xs) / k, min(ys) / k, (max(xs) + 1) / k, (max(ys) + 1) / k) if xs else None

    printed = [(c[0], ink(c)) for c in born]
    for pdf in outs:
        # Each printed character against the nearest recognised one of the same text (layers keep
        # their own order), within two lines of it; farther away it counts as not recognised.
        by_text = {}
        for g in stext_chars(pdf):
            by_text.setdefault(g[0], []).append(((g[1] + g[3]) / 2, (g[2] + g[4]) / 2))
        d = []
        for ch, p in printed:
            if not p:
                continue
            cx, cy = (p[0] + p[2]) / 2, (p[1] + p[3]) / 2
            near = min((math.hypot(x - cx, y - cy) for x, y in by_text.get(ch, [])), default=None)
            if near is not None and near < 2 * (p[3] - p[1]) + 4:
                d.append(near)
        d.sort()
        median = statistics.median(d) if d else float('nan')
        p90 = d[int(0.9 * (len(d) - 1))] if d else float('nan')
        print(f'{pdf}\t{len(d)}\t{median:.2f}\t{p90:.2f}')


if __name__ == '__main__':
    what, args = sys.argv[1], sys.argv[2:]
    if what == 'recovery':
        recovery(args[0], args[1:])
    elif what == 'cells':
        cells(md_grids(args[0]), md_grids(args[1]))
    elif what == 'cells-xlsx':
        cells(xlsx_grids(args[0]), xlsx_grids(args[1]))
    elif what == 'boxes':
        boxes(args[0], args[1], args[2:])
    else:
        sys.exit(__doc__)
