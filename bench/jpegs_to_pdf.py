#!/usr/bin/env python3
"""Binds JPEG files into a PDF, each drawn over a whole A4 page: a scanned-style document.

Usage: jpegs_to_pdf.py OUTPUT.pdf PAGE1.jpg [PAGE2.jpg ...]
"""
import struct
import sys


def jpeg_size(data):
    i = 2
    while i < len(data):
        marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
        if 0xC0 <= marker <= 0xC3:
            h, w = struct.unpack(">HH", data[i + 5:i + 9])
            return w, h, data[i + 9]
        i += 2 + length
    raise ValueError("no JPEG frame header")


def main(out, paths):
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None]
    kids = []
    for path in paths:
        data = open(path, "rb").read()
        w, h, comps = jpeg_size(data)
        cs = b"/DeviceRGB" if comps == 3 else b"/DeviceGray"
        content = b"q 595.28 0 0 841.89 0 0 cm /Im0 Do Q"
        n = len(objects) + 1
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] "
                       b"/Resources << /XObject << /Im0 %d 0 R >> >> /Contents %d 0 R >>" % (n + 2, n + 1))
        objects.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content))
        objects.append(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace %s "
                       b"/BitsPerComponent 8 /Filter /DCTDecode /Length %d >>\nstream\n" % (w, h, cs, len(data))
                       + data + b"\nendstream")
        kids.append(b"%d 0 R" % n)
    objects[1] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % len(kids)
    pdf = bytearray(b"%PDF-1.4\n")
    offsets = []
    for i, obj in enumerate(objects):
        offsets.append(len(pdf))
        pdf += b"%d 0 obj\n" % (i + 1) + obj + b"\nendobj\n"
    xref = len(pdf)
    pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        pdf += b"%010d 00000 n \n" % off
    pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    open(out, "wb").write(pdf)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
