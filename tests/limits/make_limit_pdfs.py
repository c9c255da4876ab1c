#!/usr/bin/env python3
"""Writes hostile but valid PDFs that probe the tools' limits, small on disk:
  segments.pdf  one page drawing one path of SEGMENTS line segments (compressed content)
  pages.pdf     PAGES pages sharing one content stream and one font
  bomb.pdf      one page showing a SIDE x SIDE RGB image: a Flate stream of zeros that inflates to
                SIDE*SIDE*3 bytes (a decompression bomb)
  hugepage.pdf  one page of 14,400 x 14,400 points (the largest PDF allows) with a drawing, no text
  jbig2.pdf     one page showing a 60 KB JBIG2 image whose generic region is 60,000 x 60,000 pixels
                (decoding it takes minutes and half a gigabyte)
  forms.pdf     one page drawing a form that draws a form … ten times each, nine deep: a billion
                rectangles from a few hundred bytes
Usage: make_limit_pdfs.py FOLDER [SEGMENTS PAGES SIDE]"""
import os
import random
import struct
import sys
import zlib


def write_pdf(path, objects, root=1):
    """objects: list of bytes (object bodies), numbered from 1."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, root, xref)
    with open(path, "wb") as f:
        f.write(out)


def stream(data, extra=b""):
    return b"<< /Length %d %s >>\nstream\n" % (len(data), extra) + data + b"\nendstream"


def one_page(path, content, resources=b"<< >>", extra_objects=()):
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources %s /Contents 4 0 R >>" % resources,
            stream(zlib.compress(content), b"/Filter /FlateDecode")]
    objs += list(extra_objects)
    write_pdf(path, objs)


def segments(path, n):
    # A caption, so that the conversions have text to give (a page with none is refused).
    parts = [b"BT /F1 12 Tf 72 820 Td (A drawing of many segments) Tj ET\n0.1 w 10 10 m\n"]
    for i in range(n):
        # a zigzag inside the page so that nothing collapses to one point
        parts.append(b"%d %d l\n" % (10 + (i * 7) % 575, 10 + (i * 13) % 822))
    parts.append(b"S\n")
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
    one_page(path, b"".join(parts), b"<< /Font << /F1 5 0 R >> >>", [font])


def pages(path, n):
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
    content = stream(zlib.compress(b"BT /F1 24 Tf 72 720 Td (The same page again) Tj ET"), b"/Filter /FlateDecode")
    # objects: 1 catalog, 2 pages, 3 font, 4 content, 5.. pages
    kids = b" ".join(b"%d 0 R" % (5 + i) for i in range(n))
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, n),
            font, content]
    page = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> /Contents 4 0 R >>"
    objs += [page] * n
    write_pdf(path, objs)


def bomb(path, side):
    z = zlib.compressobj(9)
    row_block = bytes(side * 3 * 64)
    chunks = []
    rows = side
    while rows > 0:
        take = min(rows, 64)
        chunks.append(z.compress(row_block[: take * side * 3]))
        rows -= take
    chunks.append(z.flush())
    data = b"".join(chunks)
    image = stream(data, b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                   b"/BitsPerComponent 8 /Filter /FlateDecode" % (side, side))
    one_page(path, b"q 500 0 0 500 47 171 cm /Im0 Do Q",
             b"<< /XObject << /Im0 5 0 R >> >>", [image])


def hugepage(path):
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 14400 14400] /Resources << >> /Contents 4 0 R >>",
            stream(b"0 0 1 rg 1000 1000 5000 5000 re f 0 w 0 0 m 14400 14400 l S")]
    write_pdf(path, objs)


def jbig2(path, side=60000, data_bytes=60000):
    def segment(number, kind, data):
        return struct.pack(">IBBBI", number, kind, 0, 1, len(data)) + data
    page_info = struct.pack(">IIIIBH", side, side, 0, 0, 0, 0)
    region = struct.pack(">IIIIB", side, side, 0, 0, 0)
    # template 0, no typical prediction: every pixel goes through the arithmetic decoder
    generic = bytes([0]) + bytes([3, 0xff, 0xfd, 0xff, 2, 0xfe, 0xfe, 0xfe])
    rng = random.Random(5)
    data = segment(0, 48, page_info) + segment(1, 38, region + generic + bytes(rng.getrandbits(8) for _ in range(data_bytes)))
    image = stream(data, b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray "
                   b"/BitsPerComponent 1 /Filter /JBIG2Decode" % (side, side))
    one_page(path, b"q 595 0 0 842 0 0 cm /Im1 Do Q", b"<< /XObject << /Im1 5 0 R >> >>", [image])


def forms(path, depth=9, fan=10):
    # objects: 1 catalog, 2 pages, 3 page, 4 content, 5.. forms F0 (a rectangle) .. F{depth}
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /F 5 0 R >> >> "
            b"/Contents 4 0 R >>",
            stream(b"q 500 0 0 700 40 60 cm /F Do Q")]
    for level in range(depth, -1, -1):
        number = 5 + (depth - level)
        if level == 0:
            objs.append(stream(b"0.5 g 0.1 0.1 0.8 0.8 re f", b"/Type /XObject /Subtype /Form /BBox [0 0 1 1]"))
        else:
            body = b" ".join([b"q 0.9 0 0 0.9 0.05 0.05 cm /F Do Q"] * fan)
            objs.append(stream(body, b"/Type /XObject /Subtype /Form /BBox [0 0 1 1] "
                               b"/Resources << /XObject << /F %d 0 R >> >>" % (number + 1)))
    write_pdf(path, objs)


def main():
    folder = sys.argv[1]
    n_segments = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    n_pages = int(sys.argv[3]) if len(sys.argv) > 3 else 100_000
    side = int(sys.argv[4]) if len(sys.argv) > 4 else 30_000
    os.makedirs(folder, exist_ok=True)
    segments(os.path.join(folder, "segments.pdf"), n_segments)
    pages(os.path.join(folder, "pages.pdf"), n_pages)
    bomb(os.path.join(folder, "bomb.pdf"), side)
    hugepage(os.path.join(folder, "hugepage.pdf"))
    jbig2(os.path.join(folder, "jbig2.pdf"))
    forms(os.path.join(folder, "forms.pdf"))


if __name__ == "__main__":
    main()
