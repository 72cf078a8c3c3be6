"""RUVO document generator.

Turns a JSON job {"format", "path", "spec"} into a real .xlsx, .docx, .pptx or .pdf file.
Prints "OK: <path>" on success; on failure prints "docgen error: <message>" to stderr and
exits with status 1. A missing library is installed with pip the first time it is needed,
but only when the job says the user allowed it ("allowInstall": true); otherwise the script
prints "docgen needs: <package>" to stderr and exits with status 3, so that the program can
ask. Where pip may not install (a distribution's externally managed Python) the error names
the distribution package instead. Slide decks are written with python-pptx when it is importable
and otherwise with the standard library alone.

Usage: python ruvo_docgen.py <spec.json>
"""

import datetime
import importlib
import json
import re
import subprocess
import sys
import zipfile

BLOCK_KEYS = ("h1", "h2", "h3", "p", "bullets", "table")
HEADER_FILL = "5CC9C0"
PDF_HEADER_BG = "#5CC9C0"
PDF_ALT_ROW_BG = "#F2FAF9"

# The Debian/Ubuntu packages that carry each library for the system Python.
APT_PACKAGES = {"openpyxl": "python3-openpyxl", "python-docx": "python3-docx",
                "reportlab": "python3-reportlab"}


def system_python():
    """True for the distribution's own interpreter (not a virtualenv, pyenv or conda one)."""
    return sys.prefix == sys.base_prefix and sys.prefix == "/usr"


def install_failure(package, cmd, status, complaint):
    """Why pip could not install a library, and what to do about it, in one sentence or two."""
    if "externally-managed-environment" in complaint:
        message = ("%s is not installed and pip cannot install it here (externally managed Python)."
                   % package)
    elif "No module named pip" in complaint:
        message = "%s is not installed and this Python has no pip to install it." % package
    else:
        message = ("could not install %s: '%s' exited with status %d (is the network reachable?)."
                   % (package, " ".join(cmd), status))
    apt = APT_PACKAGES.get(package)
    if apt and system_python():
        message += " Install it with: sudo apt install " + apt
    return message


# Set from the job: pip may download what is missing (the user said so).
ALLOW_INSTALL = False


class NeedsInstall(Exception):
    """A library is missing and installing it from the network was not allowed."""

    def __init__(self, package):
        Exception.__init__(self, package)
        self.package = package


def ensure(module, package):
    """Import a library, installing it with the running interpreter's pip when missing."""
    try:
        return importlib.import_module(module)
    except ImportError:
        pass
    if not ALLOW_INSTALL:
        raise NeedsInstall(package)
    cmd = [sys.executable, "-m", "pip", "install", "--quiet", "--disable-pip-version-check", package]
    # pip's own complaint is read to tell a refusal from a network failure, and still shown.
    proc = subprocess.run(cmd, stderr=subprocess.PIPE)
    complaint = proc.stderr.decode("utf-8", "replace")
    if complaint:
        sys.stderr.write(complaint if complaint.endswith("\n") else complaint + "\n")
    if proc.returncode != 0:
        raise RuntimeError(install_failure(package, cmd, proc.returncode, complaint))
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


# ---- Slide decks with the standard library alone ----
# The slides build_pptx makes with python-pptx, written as a PresentationML package by hand:
# one slide master with a title layout and a title-and-content layout, a theme, one part per
# slide, and a notes master with one notes part per slide that has notes. The page is 4:3,
# like python-pptx's template.

NS_A = "http://schemas.openxmlformats.org/drawingml/2006/main"
NS_R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
NS_P = "http://schemas.openxmlformats.org/presentationml/2006/main"
PML = 'xmlns:a="%s" xmlns:r="%s" xmlns:p="%s"' % (NS_A, NS_R, NS_P)
XML_DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
PML_TYPE = "application/vnd.openxmlformats-officedocument.presentationml."
SLIDE_W, SLIDE_H = 9144000, 6858000
BULLET_PT = 18
# Characters XML 1.0 cannot hold; they are written as _xHHHH_, as Office does.
NOT_XML = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ud800-\udfff\ufffe\uffff]")


def xml_escape(value):
    value = NOT_XML.sub(lambda m: "_x%04X_" % ord(m.group()), value)
    return (value.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def deck_text(value):
    return text(value).replace("\r\n", "\n").replace("\r", "\n")


def paragraph_xml(line, size=None):
    """One paragraph: its text as runs, a line feed or vertical tab as a line break."""
    rpr = '<a:rPr lang="en-US"%s dirty="0"/>' % (' sz="%d"' % (size * 100) if size else "")
    parts = []
    for i, piece in enumerate(re.split("[\n\v]", line)):
        if i:
            parts.append("<a:br>%s</a:br>" % rpr)
        if piece:
            parts.append("<a:r>%s<a:t>%s</a:t></a:r>" % (rpr, xml_escape(piece)))
    return "<a:p>%s</a:p>" % "".join(parts)


def frame_paragraphs(value):
    """A whole text frame's text: one paragraph per line."""
    return [paragraph_xml(line) for line in value.split("\n")]


def geometry(x, y, cx, cy):
    return ('<a:xfrm><a:off x="%d" y="%d"/><a:ext cx="%d" cy="%d"/></a:xfrm>'
            '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom>' % (x, y, cx, cy))


def placeholder(shape_id, name, ph, paragraphs=(), where="", body_pr="", list_style="",
                locks='noGrp="1"', has_text=True):
    body = ""
    if has_text:
        body = "<p:txBody><a:bodyPr%s/><a:lstStyle>%s</a:lstStyle>%s</p:txBody>" % (
            body_pr, list_style, "".join(paragraphs) or "<a:p/>")
    return ('<p:sp><p:nvSpPr><p:cNvPr id="%d" name="%s"/><p:cNvSpPr><a:spLocks %s/></p:cNvSpPr>'
            "<p:nvPr>%s</p:nvPr></p:nvSpPr><p:spPr>%s</p:spPr>%s</p:sp>"
            % (shape_id, name, locks, ph, where, body))


def shape_tree(shapes, name=None, background=False):
    bg = ('<p:bg><p:bgRef idx="1001"><a:schemeClr val="bg1"/></p:bgRef></p:bg>'
          if background else "")
    return ('<p:cSld%s>%s<p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/>'
            '</p:nvGrpSpPr><p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/>'
            '<a:chOff x="0" y="0"/><a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr>%s'
            "</p:spTree></p:cSld>" % (' name="%s"' % name if name else "", bg, "".join(shapes)))


def relationships(rels):
    """A .rels part; rels are (type, target) pairs, numbered rId1, rId2, ... in order. A type
    is a full URI or the last word of an officeDocument relationship type."""
    items = "".join('<Relationship Id="rId%d" Type="%s" Target="%s"/>'
                    % (i, kind if ":" in kind else NS_R + "/" + kind, target)
                    for i, (kind, target) in enumerate(rels, start=1))
    return (XML_DECL + '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
            'relationships">%s</Relationships>' % items)


def font_level(tag, size, attrs="", spacing_and_bullet="", major=False):
    """One level of a text style: paragraph attributes, then spacing and bullet, then the font
    (the theme's heading font when major, else its body font) at `size` points."""
    font = "mj" if major else "mn"
    return ('<a:%s%s>%s<a:defRPr sz="%d" kern="1200"><a:solidFill><a:schemeClr val="tx1"/>'
            '</a:solidFill><a:latin typeface="+%s-lt"/><a:ea typeface="+%s-ea"/>'
            '<a:cs typeface="+%s-cs"/></a:defRPr></a:%s>'
            % (tag, attrs, spacing_and_bullet, size * 100, font, font, font, tag))


BULLET = '<a:buFont typeface="Arial"/><a:buChar char="\u2022"/>'
CLR_MAP = ('<p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" '
           'accent3="accent3" accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" '
           'folHlink="folHlink"/>')
MASTER_STYLES = (
    "<p:txStyles><p:titleStyle>"
    + font_level("lvl1pPr", 44, ' algn="ctr"', '<a:spcBef><a:spcPct val="0"/></a:spcBef><a:buNone/>',
                 major=True)
    + "</p:titleStyle><p:bodyStyle>"
    + font_level("lvl1pPr", 32, ' marL="342900" indent="-342900" algn="l"',
                 '<a:spcBef><a:spcPct val="20000"/></a:spcBef>' + BULLET)
    + font_level("lvl2pPr", 28, ' marL="742950" indent="-285750" algn="l"',
                 '<a:spcBef><a:spcPct val="20000"/></a:spcBef>' + BULLET)
    + "</p:bodyStyle><p:otherStyle>"
    + font_level("lvl1pPr", 18, ' marL="0" algn="l"')
    + "</p:otherStyle></p:txStyles>")


def theme_xml():
    colors = [("dk1", '<a:sysClr val="windowText" lastClr="000000"/>'),
              ("lt1", '<a:sysClr val="window" lastClr="FFFFFF"/>')]
    colors += [(name, '<a:srgbClr val="%s"/>' % rgb) for name, rgb in (
        ("dk2", "1F497D"), ("lt2", "EEECE1"), ("accent1", "4F81BD"), ("accent2", "C0504D"),
        ("accent3", "9BBB59"), ("accent4", "8064A2"), ("accent5", "4BACC6"),
        ("accent6", "F79646"), ("hlink", "0000FF"), ("folHlink", "800080"))]
    fonts = '<a:latin typeface="Calibri"/><a:ea typeface=""/><a:cs typeface=""/>'
    solid = '<a:solidFill><a:schemeClr val="phClr"/></a:solidFill>'
    lines = "".join('<a:ln w="%d" cap="flat" cmpd="sng" algn="ctr">%s<a:prstDash val="solid"/></a:ln>'
                    % (w, solid) for w in (9525, 25400, 38100))
    return (XML_DECL + '<a:theme xmlns:a="%s" name="Office Theme"><a:themeElements>' % NS_A
            + '<a:clrScheme name="Office">'
            + "".join("<a:%s>%s</a:%s>" % (n, c, n) for n, c in colors)
            + '</a:clrScheme><a:fontScheme name="Office"><a:majorFont>%s</a:majorFont>'
              "<a:minorFont>%s</a:minorFont></a:fontScheme>" % (fonts, fonts)
            + '<a:fmtScheme name="Office"><a:fillStyleLst>%s</a:fillStyleLst>' % (solid * 3)
            + "<a:lnStyleLst>%s</a:lnStyleLst>" % lines
            + "<a:effectStyleLst>%s</a:effectStyleLst>" % ("<a:effectStyle><a:effectLst/></a:effectStyle>" * 3)
            + "<a:bgFillStyleLst>%s</a:bgFillStyleLst></a:fmtScheme>" % (solid * 3)
            + "</a:themeElements><a:objectDefaults/><a:extraClrSchemeLst/></a:theme>")


def slide_master_xml():
    title = placeholder(2, "Title Placeholder 1", '<p:ph type="title"/>',
                        where=geometry(457200, 274638, 8229600, 1143000), body_pr=' anchor="ctr"')
    body = placeholder(3, "Text Placeholder 2", '<p:ph type="body" idx="1"/>',
                       where=geometry(457200, 1600200, 8229600, 4525963))
    return (XML_DECL + "<p:sldMaster %s>" % PML + shape_tree([title, body], background=True)
            + CLR_MAP + '<p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/>'
            '<p:sldLayoutId id="2147483650" r:id="rId2"/></p:sldLayoutIdLst>' + MASTER_STYLES
            + "</p:sldMaster>")


def slide_layout_xml(kind):
    if kind == "title":
        name = "Title Slide"
        shapes = [placeholder(2, "Title 1", '<p:ph type="ctrTitle"/>',
                              where=geometry(685800, 2130425, 7772400, 1470025)),
                  placeholder(3, "Subtitle 2", '<p:ph type="subTitle" idx="1"/>',
                              where=geometry(1371600, 3886200, 6400800, 1752600),
                              list_style='<a:lvl1pPr marL="0" indent="0" algn="ctr"><a:buNone/>'
                                         '<a:defRPr sz="3200"/></a:lvl1pPr>')]
    else:
        name = "Title and Content"
        shapes = [placeholder(2, "Title 1", '<p:ph type="title"/>'),
                  placeholder(3, "Content Placeholder 2", '<p:ph idx="1"/>')]
    return (XML_DECL + '<p:sldLayout %s type="%s" preserve="1">' % (PML, kind)
            + shape_tree(shapes, name=name)
            + "<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>")


def notes_master_xml():
    image = placeholder(2, "Slide Image Placeholder 1", '<p:ph type="sldImg" idx="2"/>',
                        where=geometry(1143000, 685800, 4572000, 3429000),
                        locks='noGrp="1" noRot="1" noChangeAspect="1"', has_text=False)
    body = placeholder(3, "Notes Placeholder 2", '<p:ph type="body" sz="quarter" idx="1"/>',
                       where=geometry(685800, 4343400, 5486400, 4114800))
    return (XML_DECL + "<p:notesMaster %s>" % PML + shape_tree([image, body], background=True)
            + CLR_MAP + "<p:notesStyle>" + font_level("lvl1pPr", 12, ' marL="0" algn="l"')
            + "</p:notesStyle></p:notesMaster>")


def slide_xml(shapes):
    return (XML_DECL + "<p:sld %s>" % PML + shape_tree(shapes)
            + "<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>")


def notes_slide_xml(notes):
    image = placeholder(2, "Slide Image Placeholder 1", '<p:ph type="sldImg"/>',
                        locks='noGrp="1" noRot="1" noChangeAspect="1"', has_text=False)
    body = placeholder(3, "Notes Placeholder 2", '<p:ph type="body" idx="1"/>',
                       frame_paragraphs(notes))
    return (XML_DECL + "<p:notes %s>" % PML + shape_tree([image, body])
            + "<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:notes>")


def plain_deck(spec, slides):
    """The deck as (layout number, shapes, notes or None): 1 is the title layout, 2 the content one."""
    deck = []
    deck_title = spec.get("deck_title")
    if deck_title:
        subtitle = spec.get("deck_subtitle")
        deck.append((1, [placeholder(2, "Title 1", '<p:ph type="ctrTitle"/>',
                                     frame_paragraphs(deck_text(deck_title))),
                         placeholder(3, "Subtitle 2", '<p:ph type="subTitle" idx="1"/>',
                                     frame_paragraphs(deck_text(subtitle)) if subtitle else [])],
                     None))
    for item in slides:
        title = frame_paragraphs(deck_text(item.get("title")))
        bullets = [paragraph_xml(deck_text(b), BULLET_PT) for b in item.get("bullets") or []]
        notes = item.get("notes")
        deck.append((2, [placeholder(2, "Title 1", '<p:ph type="title"/>', title),
                         placeholder(3, "Content Placeholder 2", '<p:ph idx="1"/>', bullets)],
                     deck_text(notes) if notes else None))
    return deck


def write_plain_pptx(spec, slides, path):
    deck = plain_deck(spec, slides)
    parts = {}  # part name -> XML, for the slides and their notes
    types = {}  # part name -> content type
    pres_rels = [("slideMaster", "slideMasters/slideMaster1.xml"), ("theme", "theme/theme1.xml"),
                 ("presProps", "presProps.xml"), ("viewProps", "viewProps.xml"),
                 ("tableStyles", "tableStyles.xml")]
    has_notes = any(notes for _, _, notes in deck)
    if has_notes:
        pres_rels.append(("notesMaster", "notesMasters/notesMaster1.xml"))
        notes_master_rid = len(pres_rels)

    slide_ids = []
    for n, (layout, shapes, notes) in enumerate(deck, start=1):
        rels = [("slideLayout", "../slideLayouts/slideLayout%d.xml" % layout)]
        if notes:
            rels.append(("notesSlide", "../notesSlides/notesSlide%d.xml" % n))
            name = "ppt/notesSlides/notesSlide%d.xml" % n
            parts[name] = notes_slide_xml(notes)
            types[name] = PML_TYPE + "notesSlide+xml"
            parts["ppt/notesSlides/_rels/notesSlide%d.xml.rels" % n] = relationships(
                [("notesMaster", "../notesMasters/notesMaster1.xml"),
                 ("slide", "../slides/slide%d.xml" % n)])
        name = "ppt/slides/slide%d.xml" % n
        parts[name] = slide_xml(shapes)
        types[name] = PML_TYPE + "slide+xml"
        parts["ppt/slides/_rels/slide%d.xml.rels" % n] = relationships(rels)
        pres_rels.append(("slide", "slides/slide%d.xml" % n))
        slide_ids.append('<p:sldId id="%d" r:id="rId%d"/>' % (255 + n, len(pres_rels)))

    presentation = (
        XML_DECL + '<p:presentation %s saveSubsetFonts="1">' % PML
        + '<p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst>'
        + ('<p:notesMasterIdLst><p:notesMasterId r:id="rId%d"/></p:notesMasterIdLst>'
           % notes_master_rid if has_notes else "")
        + ("<p:sldIdLst>%s</p:sldIdLst>" % "".join(slide_ids) if slide_ids else "")
        + '<p:sldSz cx="%d" cy="%d" type="screen4x3"/>' % (SLIDE_W, SLIDE_H)
        + '<p:notesSz cx="%d" cy="%d"/></p:presentation>' % (SLIDE_H, SLIDE_W))

    fixed = [
        ("ppt/presentation.xml", PML_TYPE + "presentation.main+xml", presentation),
        ("ppt/_rels/presentation.xml.rels", None, relationships(pres_rels)),
        ("ppt/slideMasters/slideMaster1.xml", PML_TYPE + "slideMaster+xml", slide_master_xml()),
        ("ppt/slideMasters/_rels/slideMaster1.xml.rels", None, relationships(
            [("slideLayout", "../slideLayouts/slideLayout1.xml"),
             ("slideLayout", "../slideLayouts/slideLayout2.xml"),
             ("theme", "../theme/theme1.xml")])),
        ("ppt/slideLayouts/slideLayout1.xml", PML_TYPE + "slideLayout+xml", slide_layout_xml("title")),
        ("ppt/slideLayouts/slideLayout2.xml", PML_TYPE + "slideLayout+xml", slide_layout_xml("obj")),
        ("ppt/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml",
         theme_xml()),
        ("ppt/presProps.xml", PML_TYPE + "presProps+xml",
         XML_DECL + "<p:presentationPr %s/>" % PML),
        ("ppt/viewProps.xml", PML_TYPE + "viewProps+xml", XML_DECL + "<p:viewPr %s/>" % PML),
        ("ppt/tableStyles.xml", PML_TYPE + "tableStyles+xml",
         XML_DECL + '<a:tblStyleLst xmlns:a="%s" def="{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}"/>'
         % NS_A),
    ]
    for layout in (1, 2):
        fixed.append(("ppt/slideLayouts/_rels/slideLayout%d.xml.rels" % layout, None,
                      relationships([("slideMaster", "../slideMasters/slideMaster1.xml")])))
    if has_notes:
        fixed += [
            ("ppt/notesMasters/notesMaster1.xml", PML_TYPE + "notesMaster+xml", notes_master_xml()),
            ("ppt/notesMasters/_rels/notesMaster1.xml.rels", None,
             relationships([("theme", "../theme/theme2.xml")])),
            ("ppt/theme/theme2.xml", "application/vnd.openxmlformats-officedocument.theme+xml",
             theme_xml()),
        ]

    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    title = spec.get("deck_title")
    core = (XML_DECL + '<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/'
            'metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/" '
            'xmlns:dcterms="http://purl.org/dc/terms/" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
            + ("<dc:title>%s</dc:title>" % xml_escape(deck_text(title)) if title else "")
            + '<dcterms:created xsi:type="dcterms:W3CDTF">%s</dcterms:created>'
              '<dcterms:modified xsi:type="dcterms:W3CDTF">%s</dcterms:modified>'
              "</cp:coreProperties>" % (now, now))
    app = (XML_DECL + '<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/'
           'extended-properties"><Application>RUVO</Application><Slides>%d</Slides>'
           "<Notes>%d</Notes></Properties>" % (len(deck), sum(1 for d in deck if d[2])))
    package_rels = relationships(
        [("officeDocument", "ppt/presentation.xml"),
         ("http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
          "docProps/core.xml"),
         ("extended-properties", "docProps/app.xml")])

    parts = dict([(name, xml) for name, _, xml in fixed] + list(parts.items()))
    types.update((name, kind) for name, kind, _ in fixed if kind)
    types["docProps/core.xml"] = "application/vnd.openxmlformats-package.core-properties+xml"
    types["docProps/app.xml"] = ("application/vnd.openxmlformats-officedocument."
                                 "extended-properties+xml")
    content_types = (
        XML_DECL + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
        'relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>'
        + "".join('<Override PartName="/%s" ContentType="%s"/>' % item for item in types.items())
        + "</Types>")

    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("[Content_Types].xml", content_types)
        archive.writestr("_rels/.rels", package_rels)
        archive.writestr("docProps/core.xml", core)
        archive.writestr("docProps/app.xml", app)
        for name, xml in parts.items():
            archive.writestr(name, xml)



def build_pptx(spec, path):
    slides = spec.get("slides") or []
    if not slides and spec.get("title"):
        slides = [{"title": spec.get("title")}]
    try:
        pptx = importlib.import_module("pptx")
    except ImportError:
        write_plain_pptx(spec, slides, path)
        return
    from pptx.util import Pt

    prs = pptx.Presentation()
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
    global ALLOW_INSTALL
    ALLOW_INSTALL = job.get("allowInstall") is True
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
    except NeedsInstall as need:
        sys.stderr.write("docgen needs: %s\n" % need.package)
        sys.exit(3)
    except Exception as exc:
        message = " ".join(str(exc).splitlines()) or type(exc).__name__
        sys.stderr.write("docgen error: %s\n" % message)
        sys.exit(1)
