#!/usr/bin/python3
"""pdf_word_converter: one LibreOffice process loads a Word document once and stores it twice, as
".docx" and as PDF (the command line's --convert-to takes one target per process, so a ".doc" would
cost two starts of LibreOffice). Usage:
    pdf_word_converter SOFFICE PROFILE_URL INPUT DOCX_OUT PDF_OUT
DOCX_OUT may be empty (PDF only). LibreOffice runs headless with the given private profile, as a
child of this process (same process group, so the caller's time limit and cancel reach it). The
document is loaded read-only with macros never executed and links never updated. Failures print a
line starting with "Error:" and exit 1; exit 4 when the Python bridge to LibreOffice is missing."""
import os
import subprocess
import sys
import time

try:
    import uno
    from com.sun.star.beans import PropertyValue
    from com.sun.star.connection import NoConnectException
except ImportError:
    print("LibreOffice's Python bridge (python3-uno) is not installed")
    sys.exit(4)  # the caller falls back to LibreOffice's command line

NEVER_EXECUTE = 0  # com.sun.star.document.MacroExecMode
NO_UPDATE = 0      # com.sun.star.document.UpdateDocMode


def props(**values):
    out = []
    for name, value in values.items():
        p = PropertyValue()
        p.Name, p.Value = name, value
        out.append(p)
    return tuple(out)


def main():
    if len(sys.argv) != 6:
        print("usage: pdf_word_converter SOFFICE PROFILE_URL INPUT DOCX_OUT PDF_OUT", file=sys.stderr)
        return 2
    soffice, profile, source, docx_out, pdf_out = sys.argv[1:]
    pipe = "pdftools_%d_%d" % (os.getpid(), time.monotonic_ns() % 1000000)
    office = subprocess.Popen([soffice, "-env:UserInstallation=" + profile, "--headless", "--invisible",
                               "--norestore", "--nolockcheck", "--nodefault", "--nologo",
                               "--accept=pipe,name=%s;urp;" % pipe],
                              stdin=subprocess.DEVNULL)
    desktop = None
    try:
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        remote = None
        while remote is None:
            try:
                remote = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            except NoConnectException:
                if office.poll() is not None:
                    print("Error: LibreOffice ended before it could be reached (status %d)" % office.returncode)
                    return 1
                time.sleep(0.05)
        desktop = remote.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", remote)
        document = desktop.loadComponentFromURL(
            uno.systemPathToFileUrl(os.path.abspath(source)), "_blank", 0,
            props(Hidden=True, ReadOnly=True, MacroExecutionMode=NEVER_EXECUTE, UpdateDocMode=NO_UPDATE))
        if document is None:
            print("Error: LibreOffice cannot read the document")
            return 1
        try:
            if docx_out:
                document.storeToURL(uno.systemPathToFileUrl(os.path.abspath(docx_out)),
                                    props(FilterName="MS Word 2007 XML"))
            document.storeToURL(uno.systemPathToFileUrl(os.path.abspath(pdf_out)),
                                props(FilterName="writer_pdf_Export"))
        finally:
            document.close(True)
        return 0
    except Exception as e:  # UNO reports failures of the document as exceptions
        message = (getattr(e, "Message", "") or str(e)).strip()
        print("Error: " + (message.splitlines()[0] if message else type(e).__name__))
        return 1
    finally:
        if desktop is not None:
            try:
                desktop.terminate()
            except Exception:
                pass  # the connection drops while LibreOffice quits
        try:
            office.wait(timeout=30)
        except subprocess.TimeoutExpired:
            office.kill()
            office.wait()


if __name__ == "__main__":
    sys.exit(main())
