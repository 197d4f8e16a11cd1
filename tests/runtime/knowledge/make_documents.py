#!/usr/bin/python3
"""Writes the loader tests' documents with real tools: python-docx, openpyxl, XlsxWriter,
reportlab and qpdf, plus hostile archives made with zipfile. Usage: make_documents.py OUT_DIR"""
import datetime
import os
import subprocess
import sys
import zipfile

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def path(name):
    return os.path.join(out, name)


def docx():
    import docx
    document = docx.Document()
    document.sections[0].header.paragraphs[0].text = "HEADER MUST NOT APPEAR"
    document.add_paragraph("First")
    document.add_paragraph("")
    p = document.add_paragraph("Tab")
    p.add_run().add_tab()
    p.add_run("after")
    p.add_run().add_break()
    p.add_run("next line")
    table = document.add_table(rows=1, cols=2)
    table.cell(0, 0).text = "cell A"
    table.cell(0, 1).text = "cell B"
    document.add_paragraph("Second")
    document.core_properties.title = "Ignored title"
    document.save(path("memo.docx"))


def xlsx_openpyxl():
    import openpyxl
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "Data"
    sheet["A1"] = "name"
    sheet["B1"] = "when"
    sheet["C1"] = "ok"
    sheet["A2"] = "tea"
    sheet["B2"] = datetime.datetime(2024, 3, 5, 14, 30, 0)
    sheet["C2"] = True
    sheet["A3"] = 3
    sheet["B3"] = 2.5
    sheet["C3"] = False
    sheet["A4"] = datetime.time(6, 15, 30)
    sheet["B4"] = 1e3
    sheet["B4"].number_format = "0.00"
    sheet["D6"].number_format = "0.00"  # formatted, no value: does not widen the range
    book.create_sheet("Empty")
    later = book.create_sheet("Later")
    later["B3"] = "x"
    book.create_chartsheet("Chart")
    book.save(path("book.xlsx"))


def xlsx_xlsxwriter():
    import xlsxwriter
    book = xlsxwriter.Workbook(path("written.xlsx"), {"date_1904": True})
    sheet = book.add_worksheet("Nums")
    custom = book.add_format({"num_format": 'yyyy"-"mm"-"dd hh:mm'})
    plain = book.add_format({"num_format": '"day" 0'})
    sheet.write_string(0, 0, "shared")
    sheet.write_number(0, 1, 7)
    sheet.write_datetime(0, 2, datetime.datetime(2020, 1, 2, 3, 4, 5), custom)
    sheet.write_number(0, 3, 12, plain)
    sheet.write_formula(1, 0, "=B1*2", None, 14)
    sheet.write_formula(1, 1, '="a"&"b"', None, "ab")
    sheet.write_formula(1, 2, "=1/0", None, "#DIV/0!")
    sheet.write_boolean(1, 3, False)
    book.close()


def xlsx_iso_dates():
    import openpyxl
    book = openpyxl.Workbook(iso_dates=True)  # dates as ISO text in "d" cells
    sheet = book.active
    sheet.title = "Iso"
    sheet["A1"] = datetime.datetime(2024, 3, 5, 14, 30, 0, 250000)
    sheet["B1"] = datetime.date(2024, 3, 5)
    sheet["C1"] = datetime.time(6, 15, 30)
    sheet["D1"] = datetime.datetime(2024, 3, 5, 14, 30)
    book.save(path("iso.xlsx"))


def xlsx_prefixed(name, prefixed):
    """A copy of workbook `name` with the main namespace bound to the prefix x: in every part."""
    import re
    main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    with zipfile.ZipFile(path(name)) as source, \
            zipfile.ZipFile(path(prefixed), "w", zipfile.ZIP_DEFLATED) as target:
        for item in source.infolist():
            data = source.read(item.filename)
            if item.filename.endswith(".xml") and f'xmlns="{main}"'.encode() in data:
                text = data.decode()
                text = re.sub(r"<(/?)([A-Za-z]+)(?=[\s/>])", r"<\1x:\2", text)
                text = text.replace(f'xmlns="{main}"', f'xmlns:x="{main}"')
                data = text.encode()
            target.writestr(item, data)


def pdf():
    from reportlab.pdfgen import canvas
    c = canvas.Canvas(path("report.pdf"))
    c.setTitle("Quarterly Report")
    c.drawString(72, 720, "Intro")
    c.showPage()
    c.showPage()  # a page with no text
    c.drawString(72, 720, "End")
    c.showPage()
    c.save()
    c = canvas.Canvas(path("scan.pdf"))
    c.showPage()
    c.save()
    subprocess.run(["qpdf", "--object-streams=generate", path("report.pdf"), path("streams.pdf")],
                   check=True)


def with_first_sheet(name, rows, shared=None):
    """book.xlsx with its first sheet's data replaced by `rows` (the XML of its row elements) and,
    when given, its shared strings by `shared` (the XML of their items)."""
    main = b'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    with zipfile.ZipFile(path("book.xlsx")) as source, \
            zipfile.ZipFile(path(name), "w", zipfile.ZIP_DEFLATED) as target:
        for item in source.infolist():
            data = source.read(item.filename)
            if item.filename == "xl/worksheets/sheet1.xml":
                data = b'<worksheet ' + main + b'><sheetData>' + rows + b'</sheetData></worksheet>'
            target.writestr(item, data)
        if shared is not None:
            target.writestr("xl/sharedStrings.xml", b'<sst ' + main + b'>' + shared + b'</sst>')


def padded(name, parts, count):
    """book.xlsx with `count` empty elements put at the end of the root of each of `parts`."""
    with zipfile.ZipFile(path("book.xlsx")) as source, \
            zipfile.ZipFile(path(name), "w", zipfile.ZIP_DEFLATED) as target:
        for item in source.infolist():
            data = source.read(item.filename)
            if item.filename in parts:
                end = data.rfind(b"</")
                data = data[:end] + b"<a/>" * count + data[end:]
            target.writestr(item, data)


def far_cell():
    # One cell, in the last row and column a sheet can have.
    with_first_sheet("far.xlsx", b'<row r="1048576"><c r="XFD1048576"><v>1</v></c></row>')
    # References whose letters or digits run past what a machine word holds.
    keep = b'<c r="A1" t="inlineStr"><is><t>keep</t></is></c>'
    with_first_sheet("long-column.xlsx",
                     b'<row r="1">' + keep + b'<c r="ZZZZZZZZZZZZZZ1"><v>1</v></c></row>')
    with_first_sheet("long-row.xlsx",
                     b'<row r="1">' + keep + b'<c r="B99999999999999999999"><v>1</v></c></row>')


# Date-styled number cells, from the first and last days with a four-digit year to serials past
# them and past what a machine word holds.
SERIAL_DATES = {
    "first-day": b"-693593", "last-moment": b"2958465.9999999", "year-0": b"-693594",
    "year-10000": b"2958466", "rounds-to-10000": b"2958465.999999999", "huge": b"1.2e20",
    "negative-huge": b"-1.2e20", "inf": b"inf", "nan": b"nan",
}


def serial_dates():
    for name, serial in SERIAL_DATES.items():
        with_first_sheet(f"serial-{name}.xlsx", b'<row r="1"><c s="1"><v>' + serial + b'</v></c></row>')


def hostile():
    # A deflate bomb: 1 GB of zeros in a few megabytes.
    with zipfile.ZipFile(path("bomb.docx"), "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        with z.open("word/document.xml", "w", force_zip64=True) as entry:
            block = b"\0" * (1 << 20)
            for _ in range(1024):
                entry.write(block)
    with zipfile.ZipFile(path("many.docx"), "w", zipfile.ZIP_STORED) as z:
        for i in range(100_000):
            z.writestr(f"f{i}", b"")
    body = ('<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
            '<w:body><w:p><w:r><w:t>&e;</w:t></w:r></w:p></w:body></w:document>')
    entities = '<!DOCTYPE d [<!ENTITY a "aaaaaaaaaa"><!ENTITY e "&a;&a;&a;&a;&a;&a;">]>'
    external = '<!DOCTYPE d [<!ENTITY e SYSTEM "file:///etc/passwd">]>'
    for name, doctype in (("entities.docx", entities), ("external.docx", external)):
        with zipfile.ZipFile(path(name), "w") as z:
            z.writestr("word/document.xml", '<?xml version="1.0"?>' + doctype + body)
    # Declared sizes that lie: the central directory claims a tiny entry that inflates to 64 MB.
    with zipfile.ZipFile(path("lying.docx"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("word/document.xml", b"<" + b" " * (64 << 20))
    data = bytearray(open(path("lying.docx"), "rb").read())
    central = data.rfind(b"PK\x01\x02")
    data[central + 24:central + 28] = (100).to_bytes(4, "little")
    local = data.find(b"PK\x03\x04")
    data[local + 22:local + 26] = (100).to_bytes(4, "little")
    open(path("lying.docx"), "wb").write(bytes(data))
    with open(path("not-a-zip.xlsx"), "wb") as f:
        f.write(b"plain text, no archive")
    # Cells that all name one long shared string: a little XML asks for much text.
    with_first_sheet("one-string.xlsx",
                     b"".join(b'<row r="%d"><c t="s"><v>0</v></c></row>' % r for r in range(1, 101)),
                     shared=b"<si><t>" + b"x" * 65536 + b"</t></si>")
    # Parts of empty elements: 2 MiB inflated, a tree many times that.
    empty = b"<a/>" * (512 << 10)
    with zipfile.ZipFile(path("empty-elements.docx"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("word/document.xml",
                   b'<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/'
                   b'main"><w:body>' + empty +
                   b'<w:p><w:r><w:t>last</w:t></w:r></w:p></w:body></w:document>')
    with_first_sheet("empty-elements.xlsx", empty + b'<row r="1"><c><v>1</v></c></row>')
    # Parts whose trees each take 2.5 MiB: the workbook's own part is held while a sheet is read,
    # one sheet is freed before the next.
    padded("held-parts.xlsx", ("xl/workbook.xml", "xl/worksheets/sheet1.xml"), 40_000)
    padded("sheet-after-sheet.xlsx", ("xl/worksheets/sheet1.xml", "xl/worksheets/sheet3.xml"),
           40_000)


docx()
xlsx_openpyxl()
xlsx_xlsxwriter()
xlsx_iso_dates()
xlsx_prefixed("book.xlsx", "prefixed-book.xlsx")
xlsx_prefixed("written.xlsx", "prefixed-written.xlsx")
pdf()
far_cell()
serial_dates()
hostile()
