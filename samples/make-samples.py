#!/usr/bin/env python3
"""Writes the sample report server's content: a RETRY answer, a one-page lab report with an
HL7 result file, a PDF attachment and a batch receipt, and the files it links to.

The command files are Windows-1252 text, as the report server sends them. "{{SERVER}}" is
replaced by the sample server with its own address when it serves a command file.
Run it again after changing the report; the outputs are committed."""

import pathlib
import subprocess
import zlib

HERE = pathlib.Path(__file__).resolve().parent
COMMANDS = HERE / "server" / "commands"
FILES = HERE / "server" / "files"


def crc_of(path):
    return zlib.crc32(path.read_bytes()) & 0xFFFFFFFF


def make_logo(path):
    # A round badge with the lab's initials, as a JPEG so that it also goes into the PDF.
    subprocess.run(
        ["convert", "-size", "240x240", "xc:white",
         "-fill", "#00467F", "-draw", "circle 120,120 120,8",
         "-fill", "white", "-draw", "circle 120,120 120,40",
         "-fill", "#00467F", "-draw", "rectangle 70,105 170,135",
         "-fill", "#00467F", "-draw", "rectangle 105,70 135,170",
         "-quality", "90", str(path)], check=True)


def pdf_with_text(lines):
    """A small valid one-page PDF with Helvetica text, written by hand."""
    stream = "BT /F1 14 Tf 72 720 Td 18 TL\n"
    for line in lines:
        stream += "(" + line.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)") + ") '\n"
    stream += "ET\n"
    objects = [
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length %d >>\nstream\n%sendstream" % (len(stream.encode("latin-1")), stream),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    ]
    out = b"%PDF-1.4\n"
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += ("%d 0 obj\n%s\nendobj\n" % (number, body)).encode("latin-1")
    xref = len(out)
    out += ("xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)).encode()
    for offset in offsets:
        out += ("%010d 00000 n \n" % offset).encode()
    out += ("trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n"
            % (len(objects) + 1, xref)).encode()
    return out


RESULTS = [
    # test, result, unit, reference range, flag
    ("Sodium", "139", "mmol/L", "136 \x96 145", ""),
    ("Potassium", "5.6", "mmol/L", "3.5 \x96 5.1", "H"),
    ("Creatinine", "96", "\xb5mol/L", "45 \x96 84", "H"),
    ("eGFR (CKD-EPI)", "58", "mL/min/1.73m\xb2", "> 60", "L"),
    ("Urea", "6.1", "mmol/L", "2.5 \x96 7.8", ""),
    ("Glucose, fasting", "5.2", "mmol/L", "3.9 \x96 5.5", ""),
    ("HbA1c", "41", "mmol/mol", "< 42", ""),
    ("C-reactive protein", "12.4", "mg/L", "< 5.0", "H"),
    ("Haemoglobin", "128", "g/L", "120 \x96 160", ""),
    ("Vitamin B12", "310", "pmol/L", "145 \x96 569", ""),
    ("25-OH vitamin D", "42", "nmol/L", "75 \x96 250", "L"),
    ("TSH", "2.10", "mIU/L", "0.40 \x96 4.00", ""),
    ("Body temperature at collection", "37.8", "\xb0C", "36.1 \x96 37.2", "H"),
]


def report_commands(attachment_crc):
    c = []
    add = c.append
    add("openPrinter")
    add("openPDF^LAB-2026-004711")
    # Header.
    add("Image^{{SERVER}}/files/logo.jpg^0.6^0.45^0.8^0.8")
    add("Font^Helvetica^1^18")
    add("Color^0^70^127")
    add("Text^Northfield Clinical Laboratory^1.6^0.7")
    add("Font^Helvetica^0^9")
    add("Color^90^90^90")
    add("Text^12 Harbour Road \xb7 Northfield \xb7 Tel. 0123 456 789 \xb7 lab@northfield.example^1.6^0.95")
    add("Text^Accredited medical laboratory \x96 ISO 15189^1.6^1.15")
    add("Line^0.6^1.4^7.9^1.4^0^70^127^0.02")
    # Patient block.
    add("FillRoundRect^0.6^1.55^7.3^1.25^0.2^0.2^235^242^250")
    add("RoundRect^0.6^1.55^7.3^1.25^0.2^0.2^0^70^127^0.015")
    add("Color^0^70^127")
    add("Font^Helvetica^1^10")
    add("Text^PATIENT^0.8^1.8")
    add("Text^REQUEST^4.4^1.8")
    add("Color^0^0^0")
    add("Font^Helvetica^0^10")
    for i, (left, right) in enumerate([
            ("Name: DUPONT, H\xe9l\xe8ne", "Requisition: R-2026-004711"),
            ("Born: 14.03.1961 (F)", "Ordered by: Dr. A. M\xfcller"),
            ("Patient ID: 0045-7781", "Collected: 14.12.2026 07:42"),
            ("Ward: Nephrology, Room 12", "Reported: 15.12.2026 10:05")]):
        y = 2.05 + i * 0.2
        add("Text^%s^0.8^%.2f" % (left, y))
        add("Text^%s^4.4^%.2f" % (right, y))
    # Results table.
    top = 3.1
    add("Font^Helvetica^1^12")
    add("Color^0^70^127")
    add("Text^Clinical chemistry^0.6^%.2f" % top)
    head = top + 0.22
    add("FillRect^0.6^%.2f^7.3^0.28^0^70^127" % head)
    add("Color^255^255^255")
    add("Font^Helvetica^1^9")
    for text, x in [("Test", 0.75), ("Result", 3.3), ("Unit", 4.2), ("Reference range", 5.4), ("Flag", 7.3)]:
        add("Text^%s^%.2f^%.2f" % (text, x, head + 0.16))
    add("Font^Helvetica^0^10")
    row_h = 0.3
    for i, (test, result, unit, ref, flag) in enumerate(RESULTS):
        y = head + 0.28 + i * row_h
        if i % 2 == 1:
            add("FillRect^0.6^%.2f^7.3^%.2f^242^245^248" % (y, row_h))
        abnormal = flag != ""
        add("Color^%s" % ("170^0^0" if abnormal else "0^0^0"))
        add("Font^Helvetica^%d^10" % (1 if abnormal else 0))
        mid = y + row_h / 2
        add("Text^%s^0.75^%.3f" % (test, mid))
        add("Text^%s^3.3^%.3f" % (result, mid))
        add("Text^%s^4.2^%.3f" % (unit, mid))
        add("Text^%s^5.4^%.3f" % (ref, mid))
        add("Text^%s^7.35^%.3f" % (flag, mid))
    bottom = head + 0.28 + len(RESULTS) * row_h
    # On the PDF a Rect is stroked in the current colour, so set it first.
    add("Color^0^70^127")
    add("Rect^0.6^%.2f^7.3^%.2f^0^70^127^0.01" % (head, bottom - head))
    # Comment box and signature.
    add("Color^0^0^0")
    add("Font^Helvetica^1^10")
    add("Text^Comment^0.6^%.2f" % (bottom + 0.35))
    add("Font^Helvetica^0^9")
    add("Text^Potassium and creatinine raised; haemolysis excluded. Measurement uncertainty \xb1 2 %%37.^0.6^%.2f" % (bottom + 0.58))
    add("Text^Reference ranges for adults; %%34H%%34 high, %%34L%%34 low.^0.6^%.2f" % (bottom + 0.78))
    add("Line^0.6^10.25^7.9^10.25^150^150^150")
    add("Font^Courier New^0^8")
    add("Color^90^90^90")
    add("Text^Validated by: Dr. C. Lef\xe8vre, clinical biochemist \x96 electronic signature^0.6^10.45")
    add("Text^Page 1 of 1^7.0^10.45")
    # A note along the left margin.
    add("Font^Helvetica^0^7^90")
    add("Color^0^70^127")
    add("Text^Copy for the ordering physician \x96 printed by Tessaro^0.35^8.0")
    add("Font^Helvetica^0^10")
    add("closePDF")
    add("closePrinter")
    # The same results as an HL7 file; "^" inside a field travels as "%94".
    add("openFile^R-2026-004711.20261215")
    add("writeData^MSH|%94~\\&|NORTHFIELD|LAB|SITE|CLINIC|202612151005||ORU%94R01|MSG004711|P|2.3")
    add("writeData^PID|1||0045-7781||DUPONT%94H\xc9L\xc8NE||19610314|F")
    add("writeData^OBR|1|R-2026-004711||CHEM%94Clinical chemistry|||202612140742")
    for i, (test, result, unit, ref, flag) in enumerate(RESULTS, start=1):
        add("writeData^OBX|%d|NM|%s||%s|%s|%s|%s|||F" % (i, test, result, unit,
                                                         ref.replace(" \x96 ", "-"), flag or "N"))
    add("closeFile")
    # A finished report from the referral lab, printed as it is.
    add("PDFReport^{{SERVER}}/files/attachment.pdf^%d" % attachment_crc)
    add("DownloadFile^{{SERVER}}/files/attachment.pdf^R-2026-004711-referral.pdf^%d" % attachment_crc)
    add("closeBatch^B-20261215-01")
    return c


def main():
    COMMANDS.mkdir(parents=True, exist_ok=True)
    FILES.mkdir(parents=True, exist_ok=True)
    make_logo(FILES / "logo.jpg")
    (FILES / "attachment.pdf").write_bytes(pdf_with_text([
        "Referral laboratory report - R-2026-004711",
        "",
        "Patient: DUPONT, Helene   Born: 14.03.1961",
        "Anti-streptolysin O: 150 IU/mL (reference < 200)",
        "Validated by the referral laboratory.",
    ]))
    (COMMANDS / "01-retry.txt").write_bytes(b"RETRY^2\r\n")
    text = "\r\n".join(report_commands(crc_of(FILES / "attachment.pdf"))) + "\r\n"
    (COMMANDS / "02-report.txt").write_bytes(text.encode("latin-1"))


if __name__ == "__main__":
    main()
