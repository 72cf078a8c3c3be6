"""RUVO document generator.

Turns a JSON job {"format", "path", "spec"} into a real .xlsx, .docx, .pptx or .pdf file.
Prints "OK: <path>" on success; on failure prints "docgen error: <message>" to stderr and
exits with status 1. A missing library is installed with pip the first time it is needed.

Usage: python ruvo_docgen.py <spec.json>
"""

import importlib
import json
import subprocess
import sys

BLOCK_KEYS = ("h1", "h2", "h3", "p", "bullets", "table")
HEADER_FILL = "5CC9C0"
PDF_HEADER_BG = "#5CC9C0"
PDF_ALT_ROW_BG = "#F2FAF9"


def ensure(module, package):
    """Import a library, installing it with the running interpreter's pip when missing."""
    try:
        return importlib.import_module(module)
    except ImportError:
        pass
    cmd = [sys.executable, "-m", "pip", "install", "--quiet", "--disable-pip-version-check", package]
    status = subprocess.call(cmd)
    if status != 0:
        raise RuntimeError(
            "could not install %s: '%s' exited with status %d "
            "(is the network reachable and pip installed?)" % (package, " ".join(cmd), status)
        )
    importlib.invalidate_caches()
    return importlib.import_module(module)


def text(value):
    return "" if value is None else str(value)


def block_kind(block):
    """The first known key of a block decides what it is."""
    if isinstance(block, dict):
        for key in BLOCK_KEYS:
            if key in block:
                return key, block[key]
    return None, None


def build_xlsx(spec, path):
    openpyxl = ensure("openpyxl", "openpyxl")
    from openpyxl.styles import Alignment, Font, PatternFill
    from openpyxl.utils import get_column_letter

    wb = openpyxl.Workbook()
    wb.remove(wb.active)
    sheets = spec.get("sheets") or [spec]
    for sheet in sheets:
        name = text(sheet.get("name"))[:31] or "Sheet1"
        ws = wb.create_sheet(title=name)
        headers = sheet.get("headers") or []
        rows = sheet.get("rows") or []
        widths = {}
        row_no = 1
        if headers:
            for col, header in enumerate(headers, start=1):
                label = text(header)
                cell = ws.cell(row=1, column=col, value=label)
                cell.font = Font(bold=True, color="FFFFFF")
                cell.fill = PatternFill(fill_type="solid", start_color=HEADER_FILL, end_color=HEADER_FILL)
                cell.alignment = Alignment(vertical="center", wrap_text=True)
                widths[col] = len(label)
            row_no = 2
        for row in rows:
            for col, value in enumerate(row, start=1):
                if value is None:
                    value = ""
                ws.cell(row=row_no, column=col, value=value)
                widths[col] = max(widths.get(col, 0), len(text(value)))
            row_no += 1
        for col, width in widths.items():
            ws.column_dimensions[get_column_letter(col)].width = min(max(width + 2, 10), 60)
        ws.freeze_panes = "A2" if headers else "A1"
    wb.save(path)


def add_docx_table(doc, table):
    headers = table.get("headers") or []
    rows = table.get("rows") or []
    cols = max(len(headers), len(rows[0]) if rows else 1)
    grid = doc.add_table(rows=0, cols=cols)
    if headers:
        cells = grid.add_row().cells
        for i, header in enumerate(headers):
            cells[i].text = text(header)
    for row in rows:
        cells = grid.add_row().cells
        for i, value in enumerate(row):
            cells[i].text = text(value)
    grid.style = "Light Grid Accent 1"


def build_docx(spec, path):
    docx = ensure("docx", "python-docx")
    doc = docx.Document()
    title = spec.get("title")
    if title:
        doc.add_heading(text(title), level=0)
    for block in spec.get("blocks") or []:
        kind, value = block_kind(block)
        if kind in ("h1", "h2", "h3"):
            doc.add_heading(text(value), level=int(kind[1]))
        elif kind == "p":
            doc.add_paragraph(text(value))
        elif kind == "bullets":
            for item in value or []:
                doc.add_paragraph(text(item), style="List Bullet")
        elif kind == "table":
            add_docx_table(doc, value or {})
    doc.save(path)


def build_pptx(spec, path):
    pptx = ensure("pptx", "python-pptx")
    from pptx.util import Pt

    prs = pptx.Presentation()
    slides = spec.get("slides") or []
    if not slides and spec.get("title"):
        slides = [{"title": spec.get("title")}]

    deck_title = spec.get("deck_title")
    if deck_title:
        slide = prs.slides.add_slide(prs.slide_layouts[0])
        slide.shapes.title.text = text(deck_title)
        subtitle = spec.get("deck_subtitle")
        placeholders = list(slide.placeholders)
        if subtitle and len(placeholders) > 1:
            placeholders[1].text = text(subtitle)

    for item in slides:
        slide = prs.slides.add_slide(prs.slide_layouts[1])
        slide.shapes.title.text = text(item.get("title"))
        bullets = item.get("bullets") or []
        placeholders = list(slide.placeholders)
        if bullets and len(placeholders) > 1:
            frame = placeholders[1].text_frame
            frame.clear()
            for i, bullet in enumerate(bullets):
                para = frame.paragraphs[0] if i == 0 else frame.add_paragraph()
                para.text = text(bullet)
                for run in para.runs:
                    run.font.size = Pt(18)
        notes = item.get("notes")
        if notes:
            slide.notes_slide.notes_text_frame.text = text(notes)
    prs.save(path)


def build_pdf(spec, path):
    ensure("reportlab", "reportlab")
    from reportlab.lib import colors
    from reportlab.lib.pagesizes import A4
    from reportlab.lib.styles import getSampleStyleSheet
    from reportlab.platypus import (ListFlowable, ListItem, Paragraph, SimpleDocTemplate, Spacer,
                                    Table, TableStyle)

    styles = getSampleStyleSheet()
    body = styles["BodyText"]
    doc = SimpleDocTemplate(path, pagesize=A4, title=text(spec.get("title", "Document")))
    story = []
    title = spec.get("title")
    if title:
        story.append(Paragraph(text(title), styles["Title"]))
        story.append(Spacer(1, 12))
    for block in spec.get("blocks") or []:
        kind, value = block_kind(block)
        if kind in ("h1", "h2", "h3"):
            story.append(Paragraph(text(value), styles["Heading" + kind[1]]))
        elif kind == "p":
            story.append(Paragraph(text(value), body))
        elif kind == "bullets":
            items = [ListItem(Paragraph(text(item), body)) for item in value or []]
            if items:
                story.append(ListFlowable(items, bulletType="bullet"))
        elif kind == "table":
            table = value or {}
            data = []
            headers = table.get("headers") or []
            if headers:
                data.append([text(h) for h in headers])
            for row in table.get("rows") or []:
                data.append([text(v) for v in row])
            if data:
                grid = Table(data, hAlign="LEFT")
                grid.setStyle(TableStyle([
                    ("BACKGROUND", (0, 0), (-1, 0), colors.HexColor(PDF_HEADER_BG)),
                    ("TEXTCOLOR", (0, 0), (-1, 0), colors.white),
                    ("FONTNAME", (0, 0), (-1, 0), "Helvetica-Bold"),
                    ("GRID", (0, 0), (-1, -1), 0.5, colors.grey),
                    ("VALIGN", (0, 0), (-1, -1), "TOP"),
                    ("ROWBACKGROUNDS", (0, 1), (-1, -1), [colors.white, colors.HexColor(PDF_ALT_ROW_BG)]),
                ]))
                story.append(grid)
        story.append(Spacer(1, 8))
    if not story:
        # An empty story would give a PDF with no pages, which readers reject.
        story.append(Spacer(1, 0))
    doc.build(story)


BUILDERS = {"xlsx": build_xlsx, "docx": build_docx, "pptx": build_pptx, "pdf": build_pdf}


def main(argv):
    if len(argv) < 2:
        raise RuntimeError("Usage: python ruvo_docgen.py <spec.json>")
    with open(argv[1], encoding="utf-8") as f:
        job = json.load(f)
    fmt = str(job["format"]).lower()
    path = job["path"]
    spec = job.get("spec") or {}
    builder = BUILDERS.get(fmt)
    if builder is None:
        raise ValueError(repr(fmt))
    builder(spec, path)
    print("OK: " + str(path))


if __name__ == "__main__":
    # Never let an odd character in the path turn a written document into a failure.
    sys.stdout.reconfigure(errors="replace")
    try:
        main(sys.argv)
    except Exception as exc:
        message = " ".join(str(exc).splitlines()) or type(exc).__name__
        sys.stderr.write("docgen error: %s\n" % message)
        sys.exit(1)
