#!/usr/bin/env python3
"""Writes the Markdown bench's inputs: a text document and a table-heavy document (plain PDF 1.4,
Helvetica, no compression), so the bench needs no corpus file."""
import sys


def write_pdf(path, pages):
    objs = ["<< /Type /Catalog /Pages 2 0 R >>", None,
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"]
    kids = []
    for content in pages:
        data = content.encode("latin-1")
        objs.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                    "/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % (len(objs) + 2))
        kids.append(len(objs))
        objs.append(("<< /Length %d >>\nstream\n" % len(data)) + content + "\nendstream")
    objs[1] = "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % k for k in kids), len(kids))
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for i, o in enumerate(objs):
        offsets.append(len(out))
        out += ("%d 0 obj\n%s\nendobj\n" % (i + 1, o)).encode("latin-1")
    xref = len(out)
    out += ("xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)).encode()
    for off in offsets:
        out += ("%010d 00000 n \n" % off).encode()
    out += ("trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)).encode()
    with open(path, "wb") as f:
        f.write(out)


WORDS = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore".split()


def text_page(n):
    lines = ["BT /F1 18 Tf 72 740 Td (Chapter %d) Tj ET" % n]
    for i in range(40):
        words = [WORDS[(n * 7 + i * 3 + k) % len(WORDS)] for k in range(14)]
        lines.append("BT /F1 11 Tf 72 %d Td (%s) Tj ET" % (710 - 16 * i, " ".join(words)))
    return "\n".join(lines)


def table_page(n):
    # A 24-row, 5-column table with stroked 0.5 pt borders, one number per cell.
    ops = ["0.5 w"]
    xs = [72 + 94 * c for c in range(6)]
    ys = [740 - 26 * r for r in range(25)]
    for x in xs:
        ops.append("%d %d m %d %d l S" % (x, ys[-1], x, ys[0]))
    for y in ys:
        ops.append("%d %d m %d %d l S" % (xs[0], y, xs[-1], y))
    for r in range(24):
        for c in range(5):
            ops.append("BT /F1 10 Tf %d %d Td (%d.%02d) Tj ET" % (xs[c] + 8, ys[r] - 17, n * 100 + r, c))
    return "\n".join(ops)


if __name__ == "__main__":
    folder, text_pages, table_pages = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    write_pdf(folder + "/text.pdf", [text_page(i + 1) for i in range(text_pages)])
    write_pdf(folder + "/tables.pdf", [table_page(i + 1) for i in range(table_pages)])
