"""Writes a PDF from a list of object bodies (object i + 1 is objs[i]; object 1 must be the catalog)
with a classic cross-reference table. The bench scripts make their inputs with it."""


def write_pdf(path, objs):
    pdf, offs = bytearray(b"%PDF-1.5\n"), []
    for i, o in enumerate(objs):
        offs.append(len(pdf))
        pdf += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
    x = len(pdf)
    pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1) + b"".join(b"%010d 00000 n \n" % o for o in offs)
    pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, x)
    with open(path, "wb") as f:
        f.write(pdf)
