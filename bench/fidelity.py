#!/usr/bin/env python3
"""Fidelity of pdf2md (and pdf2excel acceptance) on real documents.

Per document: the characters of poppler's text (pdftotext), the share lost and the share
duplicated in our Markdown (a multiset comparison after Unicode NFKC, white space, Markdown/HTML
markup and Chinese enumeration marks removed), the same with the enumeration marks counted (the
measured rules keep them in the text, the fixed rules strip them: compare each rule set in the
column that fits it), the tables whose row/column spans run past the table's own rows
("overflow"), and whether `pdf_tools pdf2excel` gives a workbook.
A character multiset says nothing about order or cell placement: look at rendered pages too.

usage: fidelity.py PDF_TOOLS [--syntax measured|fixed] [FILE.pdf ...]
       (default: the corpus' chinese/, tables/ and text PDFs)
"""
import os, re, subprocess, sys, tempfile, unicodedata, glob, shutil
from collections import Counter

MARK = re.compile(r'^\s*(?:[一二三四五六七八九十]、|[（(][一二三四五六七八九十][）)]|\d+、)')


def norm(s):
    return re.sub(r'\s+', '', unicodedata.normalize('NFKC', s))


def ref_text(text):
    return ''.join(MARK.sub('', line) for line in text.splitlines(True))


def md_text(s):
    s = re.sub(r'!\[[^\]]*\]\([^)]*\)', '', s)                   # image links
    s = re.sub(r'(?m)^\s*(#{1,6}|-|\*|\d+\.)\s', '', s)           # block markers
    s = re.sub(r'</?(?:table|tr|td|th|br|p|img)\b[^>]*>', '', s)  # table markup
    s = s.replace('&lt;', '<').replace('&gt;', '>').replace('&amp;', '&')
    s = re.sub(r'\\([!-/:-@\[-`{-~])', r'\1', s)                  # backslash escapes
    return s


def compare(ref, out):
    a, b = Counter(norm(ref)), Counter(norm(out))
    lost = sum(max(0, a[c] - b[c]) for c in a)
    extra = sum(max(0, b[c] - a[c]) for c in b)
    return sum(a.values()), lost, extra


def parse_tables(md):
    tables = []
    for t in re.findall(r'<table[^>]*>(.*?)</table>', md, re.S):
        rows = []
        for r in re.findall(r'<tr[^>]*>(.*?)</tr>', t, re.S):
            cells = []
            for attrs, _ in re.findall(r'<td([^>]*)>(.*?)</td>', r, re.S):
                cs = re.search(r'colspan="?(\d+)', attrs)
                rs = re.search(r'rowspan="?(\d+)', attrs)
                cells.append((int(cs.group(1)) if cs else 1, int(rs.group(1)) if rs else 1))
            rows.append(cells)
        tables.append(rows)
    return tables


def overflows(rows):
    """True when spans push some grid row wider than the widest row's own cells, or below the table."""
    own = max([sum(cs for cs, _ in r) for r in rows] + [0])
    taken = {}
    for r, cells in enumerate(rows):
        c = 0
        for cs, rs in cells:
            while (r, c) in taken:
                c += 1
            for dr in range(rs):
                for dc in range(cs):
                    taken[(r + dr, c + dc)] = True
            c += cs
    widths = Counter(r for r, _ in taken)
    return any(w > own for w in widths.values()) or any(r >= len(rows) for r in widths)


def run(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=1200)


def one(tool, pdf, syntax):
    with tempfile.TemporaryDirectory() as w:
        src = os.path.join(w, 'in.pdf')
        shutil.copy(pdf, src)
        run([tool, 'pdf2md', src, '-o', os.path.join(w, 'md'), '--syntax', syntax])
        run(['pdftotext', '-enc', 'UTF-8', src, os.path.join(w, 'ref.txt')])
        md_path = os.path.join(w, 'md', 'in.md')
        md = open(md_path, encoding='utf-8', errors='replace').read() if os.path.exists(md_path) else ''
        ref = open(os.path.join(w, 'ref.txt'), encoding='utf-8', errors='replace').read() \
            if os.path.exists(os.path.join(w, 'ref.txt')) else ''
        n, lost, extra = compare(ref_text(ref), md_text(md))
        n_m, lost_m, extra_m = compare(ref, md_text(md))
        tables = parse_tables(md)
        over = sum(1 for t in tables if overflows(t))
        os.makedirs(os.path.join(w, 'xl'))
        x = run([tool, 'pdf2excel', src, os.path.join(w, 'xl')])
        xlsx = glob.glob(os.path.join(w, 'xl', '*.xlsx'))
        excel = 'yes' if x.returncode == 0 and xlsx else 'no'
        return n, lost, extra, n_m, lost_m, extra_m, over, len(tables), excel


def main():
    tool = sys.argv[1]
    files = sys.argv[2:]
    syntax = 'measured'
    if files[:1] == ['--syntax']:
        syntax, files = files[1], files[2:]
    if not files:
        corpus = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'shared', 'corpus')
        files = sorted(glob.glob(os.path.join(corpus, 'chinese', '*.pdf')) +
                       glob.glob(os.path.join(corpus, 'tables', '*.pdf')) +
                       [os.path.join(corpus, 'misc', f) for f in ('pdfjs__tracemonkey.pdf', 'pdfminer__2b.pdf')])
    print(f"rules: {syntax}")
    print(f"{'file':48} {'chars':>8} {'lost%':>7} {'dup%':>7} {'lostM%':>7} {'dupM%':>7} {'overflow':>9} {'excel':>5}")
    tot = [0] * 6
    for f in files:
        n, lost, extra, n_m, lost_m, extra_m, over, ntab, excel = one(tool, f, syntax)
        tot = [a + b for a, b in zip(tot, (n, lost, extra, n_m, lost_m, extra_m))]
        name = os.path.basename(f)[:48]
        print(f"{name:48} {n:8d} {100 * lost / max(n, 1):7.2f} {100 * extra / max(n, 1):7.2f} "
              f"{100 * lost_m / max(n_m, 1):7.2f} {100 * extra_m / max(n_m, 1):7.2f} "
              f"{over:4d}/{ntab:<4d} {excel:>5}", flush=True)
    n, lost, extra, n_m, lost_m, extra_m = tot
    print(f"{'all':48} {n:8d} {100 * lost / max(n, 1):7.2f} {100 * extra / max(n, 1):7.2f} "
          f"{100 * lost_m / max(n_m, 1):7.2f} {100 * extra_m / max(n_m, 1):7.2f}")


if __name__ == '__main__':
    main()
