// create_document end to end: the embedded generator runs under a real Python interpreter and
// the documents are read back with openpyxl, python-docx, the standard library's zip and XML
// readers, poppler and, where it is installed, LibreOffice.

#include "tools/documents/document_tool.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/posix_process_runner.hpp"
#include "test_support.hpp"
#include "tool_call.hpp"
#include "util/json_io.hpp"

namespace ruvo::tools {
namespace {

namespace fs = std::filesystem;
using ruvo::testing::read_text;
using ruvo::testing::ScopedEnv;
using ruvo::testing::TempDir;
using ruvo::testing::write_text;

// Takes either outcome, so it can stand in any assertion: a call that succeeds by mistake prints
// its text in angle brackets instead of failing on a missing error.
std::string err_of(const util::Result<std::string>& r) {
    return r.ok() ? "<ok: " + *r + ">" : r.error().message;
}

// Starts a fresh interpreter for one import and goes by its exit status; the import's output is
// thrown away. The path is placed between single quotes for the shell, so it must not contain one
// itself.
bool python_has(const std::string& python, const std::string& module) {
    const std::string cmd = "'" + python + "' -c 'import " + module + "' > /dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// The first interpreter that has the three libraries Debian packages (a user-level Python
// earlier on PATH may lack them).
std::optional<std::string> probe_document_python() {
    // Runs before the fixture narrows PATH, so the search sees the caller's own PATH. If the
    // interpreter found there lacks a library, /usr/bin/python3 is the second candidate.
    platform::PosixProcessRunner runner;
    std::vector<std::string> candidates;
    if (auto p = runner.find_program("python3")) candidates.push_back(p->string());
    candidates.push_back("/usr/bin/python3");
    for (const auto& c : candidates) {
        // The existence test comes first, so no shell is started for a path that is not there. The
        // module that python-docx provides is called docx.
        if (fs::exists(c) && python_has(c, "openpyxl") && python_has(c, "docx") &&
            python_has(c, "reportlab")) {
            return c;
        }
    }
    // An empty result makes the fixture skip its tests rather than fail them.
    return std::nullopt;
}

const std::optional<std::string>& find_document_python() {
    // A function-local static: the probe starts up to three interpreters for a candidate, so its
    // answer is kept for the whole process, including the answer that nothing was found.
    static const std::optional<std::string> found = probe_document_python();
    return found;
}

// The first answer is kept whatever path a later call passes. That holds here because the fixture
// takes its interpreter from find_document_python, which does not change within a process.
bool python_has_pptx(const std::string& python) {
    static const bool has = python_has(python, "pptx");
    return has;
}

// Counts leftover job files. The error_code form of the iterator turns a missing folder into an
// empty range, so a data folder that was never created counts as 0 instead of throwing.
std::size_t job_files_in(const fs::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        // rfind with position 0 can match at the start alone, which makes it a prefix test.
        if (e.path().filename().string().rfind("docjob-", 0) == 0) ++n;
    }
    return n;
}

// On POSIX the result is a wait status, not the plain exit code, so callers should compare it with
// 0 and nothing else.
int run_shell(const std::string& cmd) {
    return std::system(cmd.c_str());
}

// A data folder, the tool registered against it, and PATH leading to the chosen `python3`.
class DocumentTool : public ::testing::Test {
  protected:
    // The interpreter is chosen before PATH is changed, and deps_ is filled in before the tool is
    // registered with it, so no test depends on whether registration keeps a copy.
    void SetUp() override {
        python_ = find_document_python();
        // Skipping here also keeps the test body from running, so the tests may dereference
        // python_ without checking it.
        if (!python_) GTEST_SKIP() << "no python3 with openpyxl, python-docx and reportlab";
        fs::create_directory(tmp_ / "bin");
        // The link gives the chosen interpreter the name python3 in a folder that comes first on
        // PATH. Without it, a tool looking for python3 could pick one that lacks the libraries.
        fs::create_symlink(*python_, tmp_ / "bin/python3");
        // The system folders stay on PATH because the tests also run shell commands such as
        // pdfinfo and pdftotext.
        env_.set("PATH", (tmp_ / "bin").string() + ":/usr/bin:/bin");
        // Named but not created: making the data folder is left to the tool.
        deps_.data_dir = tmp_ / "data";
        deps_.runner = &runner_;
        // Records the action text, then answers with the current value of allow_install_. Since
        // the lambda captures this, a test can change the answer between two calls without
        // registering the tool again.
        deps_.approve = [this](const std::string&, const std::string& action, const std::string&,
                               const CallEnv&) {
            asked_.push_back(action);
            return allow_install_;
        };
        register_document_tool(reg_, deps_);
    }

    util::Result<std::string> call(const Json& args) {
        return testing::run_tool_text(reg_, "create_document", args);
    }

    // Runs a Python snippet with the document interpreter; its standard output parsed as JSON.
    util::Json read_back(const std::string& snippet, const fs::path& doc) {
        // The snippet goes through a file, so its quotes and line breaks need no shell escaping.
        // The document's path reaches it as sys.argv[1].
        write_text(tmp_ / "read_back.py", snippet);
        const fs::path out = tmp_ / "read_back.json";
        const std::string cmd = "'" + *python_ + "' '" + (tmp_ / "read_back.py").string() + "' '" +
                                doc.string() + "' > '" + out.string() + "'";
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. After a failed run the parse below still works on whatever output there is.
        EXPECT_EQ(run_shell(cmd), 0) << cmd;
        return util::Json::parse(read_text(out));
    }

    // Members are destroyed in reverse order, so the registry and deps_ go before the runner they
    // point to, and the temporary folder goes last.
    TempDir tmp_;
    ScopedEnv env_;
    std::optional<std::string> python_;
    platform::PosixProcessRunner runner_;
    DocumentToolDeps deps_;
    ToolRegistry reg_;
    std::vector<std::string> asked_;  // approvals asked for, by their action text
    // True by default, so tests about pip failures get as far as running pip; the test about
    // consent sets it for each turn.
    bool allow_install_ = true;
};

TEST_F(DocumentTool, SpreadsheetFromTopLevelHeadersAndRows) {
    const fs::path doc = tmp_ / "out/Budget.XLSX";  // folder created, format from the ending
    // There is no sheets list, so headers and rows describe a single sheet. The rows cover a
    // number, an overlong text, a fraction, an empty cell and a boolean.
    Json spec = {{"headers", {"Item", "Cost"}},
                 {"rows", {{"tea", 3}, {std::string(100, 'x'), 2.5}, {nullptr, true}}}};
    auto r = call({{"path", doc.string()}, {"spec", spec}});
    ASSERT_TRUE(r.ok()) << err_of(r);
    // The format is reported in lower case while the path keeps the caller's spelling, .XLSX
    // included.
    EXPECT_EQ(*r, "Created a valid xlsx document at " + doc.string());

    auto j = read_back(R"PY(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.active
h = ws["A1"]
print(json.dumps({"sheets": wb.sheetnames, "freeze": ws.freeze_panes,
  "values": [[c.value for c in row] for row in ws.iter_rows()],
  "widths": {k: v.width for k, v in ws.column_dimensions.items()},
  "bold": h.font.b, "color": h.font.color.rgb, "fill": h.fill.fgColor.rgb}))
)PY",
                       doc);
    EXPECT_EQ(j["sheets"], Json({"Sheet1"}));
    // Freezing at A2 keeps what lies above that cell in view, which is row 1 with the headers.
    EXPECT_EQ(j["freeze"], "A2");
    // values[0] is the header row, so the first data row has index 1.
    EXPECT_EQ(j["values"][1], Json({"tea", 3}));  // numbers stay numbers
    EXPECT_EQ(j["values"][2][1], 2.5);
    EXPECT_EQ(j["values"][3][1], true);
    EXPECT_EQ(j["widths"]["A"], 60.0);  // 100 characters, capped
    EXPECT_EQ(j["widths"]["B"], 10.0);  // "Cost" is short: the minimum
    EXPECT_TRUE(j["bold"].get<bool>());
    // openpyxl reports a colour as eight hex digits with alpha first, and puts 00 in front of a
    // six-digit colour. The header is therefore white FFFFFF on 5CC9C0.
    EXPECT_EQ(j["color"], "00FFFFFF");
    EXPECT_EQ(j["fill"], "005CC9C0");
    // The job file must be gone after a success too, not just after the failures tested further
    // down.
    EXPECT_EQ(job_files_in(deps_.data_dir), 0u);
}

TEST_F(DocumentTool, SpreadsheetSheetsKeepOrderAndClipNames) {
    const fs::path doc = tmp_ / "two.xlsx";
    Json spec = {{"sheets",
                  {{{"name", std::string(40, 'N')}, {"rows", {{1, 2}}}},
                   {{"name", ""}, {"headers", {"h"}}}}}};
    auto r = call({{"path", doc.string()}, {"format", "xlsx"}, {"spec", spec}});
    ASSERT_TRUE(r.ok()) << err_of(r);
    auto j = read_back(R"PY(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(json.dumps({"names": wb.sheetnames, "freeze": [ws.freeze_panes for ws in wb]}))
)PY",
                       doc);
    // Excel allows 31 characters in a sheet name, so the 40 are cut to 31. An empty name becomes
    // Sheet1 although it belongs to the second sheet.
    EXPECT_EQ(j["names"], Json({std::string(31, 'N'), "Sheet1"}));
    // Freezing depends on headers: the first sheet has rows alone and gets no frozen pane.
    EXPECT_EQ(j["freeze"], Json({nullptr, "A2"}));
}

TEST_F(DocumentTool, PathOnlyDocxMeansDocxWithAnEmptySpec) {
    const fs::path doc = tmp_ / "blank.docx";
    auto r = call({{"path", doc.string()}});
    ASSERT_TRUE(r.ok()) << err_of(r);
    EXPECT_EQ(*r, "Created a valid docx document at " + doc.string());
    auto j = read_back(R"PY(
import json, sys, docx
d = docx.Document(sys.argv[1])
print(json.dumps({"paragraphs": [p.text for p in d.paragraphs], "tables": len(d.tables)}))
)PY",
                       doc);
    EXPECT_EQ(j["tables"], 0);
    // The number of paragraphs is left open, since a blank document may hold an empty one; text in
    // any of them fails the test.
    for (const auto& p : j["paragraphs"]) EXPECT_EQ(p, "");
}

TEST_F(DocumentTool, WordDocumentBlocks) {
    const fs::path doc = tmp_ / "report.docx";
    // Besides the ordinary blocks, the list has a number as a paragraph and as a bullet, a block
    // with an unknown key, a null cell and a second row shorter than the first.
    Json spec = {{"title", "Quarterly"},
                 {"blocks",
                  {{{"p", "x"}, {"h1", "y"}},  // h1 wins over p, whatever the key order
                   {{"h3", "Details"}},
                   {{"p", 42}},
                   {{"bullets", {"one", 2}}},
                   {{"unknown", "ignored"}},
                   {{"table", {{"rows", {{1, nullptr, "c"}, {4, 5}}}}}}}}};
    auto r = call({{"path", doc.string()}, {"format", "DOCX"}, {"spec", spec}});
    ASSERT_TRUE(r.ok()) << err_of(r);
    auto j = read_back(R"PY(
import json, sys, docx
d = docx.Document(sys.argv[1])
t = d.tables[0]
print(json.dumps({"paragraphs": [[p.style.name, p.text] for p in d.paragraphs],
  "columns": len(t.columns), "cells": [[c.text for c in row.cells] for row in t.rows],
  "style": t.style.name}))
)PY",
                       doc);
    // Json::array is spelled out because a braced list of pairs that start with a string becomes
    // an object: {"Title", "Quarterly"} would turn into a key with its value. The unknown block
    // leaves no entry here, not even an empty paragraph.
    Json want =
        Json::array({Json::array({"Title", "Quarterly"}), Json::array({"Heading 1", "y"}),
                     Json::array({"Heading 3", "Details"}), Json::array({"Normal", "42"}),
                     Json::array({"List Bullet", "one"}), Json::array({"List Bullet", "2"})});
    EXPECT_EQ(j["paragraphs"], want);
    // The first row has three cells and sets the width. A later row may be shorter, but one that
    // is longer makes the generator fail, as GeneratorFailureReportsItsLastLine shows.
    EXPECT_EQ(j["columns"], 3);
    // Null and the absent third cell of the second row both read back as empty text, and numbers
    // are written as text.
    EXPECT_EQ(j["cells"], Json({{"1", "", "c"}, {"4", "5", ""}}));
    EXPECT_EQ(j["style"], "Light Grid Accent 1");
}

TEST_F(DocumentTool, PdfWithTitleTableAndUpperCaseFormat) {
    const fs::path doc = tmp_ / "summary.pdf";
    Json spec = {{"title", "Sales Summary"},
                 {"blocks",
                  {{{"h2", "Overview"}},
                   {{"p", "Revenue grew <b>strongly</b>."}},
                   {{"bullets", {"north", "south"}}},
                   {{"table",
                     {{"headers", {"Region", "Total"}},
                      // an explicit array: a lone {"East", 1200} would read as a pair
                      {"rows", Json::array({Json::array({"East", 1200})})}}}}}}};
    auto r = call({{"path", doc.string()}, {"format", "PDF"}, {"spec", spec}});
    ASSERT_TRUE(r.ok()) << err_of(r);
    EXPECT_EQ(*r, "Created a valid pdf document at " + doc.string());

    const fs::path info = tmp_ / "info.txt", text = tmp_ / "text.txt";
    // ASSERT, because the checks below read the files these two commands write.
    ASSERT_EQ(run_shell("pdfinfo '" + doc.string() + "' > '" + info.string() + "'"), 0);
    ASSERT_EQ(run_shell("pdftotext '" + doc.string() + "' '" + text.string() + "'"), 0);
    // pdfinfo prints the document's metadata, so this finds the title there; the loop below looks
    // for it again in the page text.
    EXPECT_NE(read_text(info).find("Sales Summary"), std::string::npos);
    const std::string body = read_text(text);
    // "Revenue grew strongly." is expected without its b tags, so inline markup must be
    // interpreted and not printed. The cell 1200 appears without a thousands separator.
    for (const char* s : {"Sales Summary", "Overview", "Revenue grew strongly.", "north", "Region",
                          "East", "1200"}) {
        EXPECT_NE(body.find(s), std::string::npos) << s << " in:\n" << body;
    }
}

TEST_F(DocumentTool, PdfWithoutContentIsStillAReadableDocument) {
    const fs::path doc = tmp_ / "empty.pdf";
    // The block's key is not one the generator knows, so it adds nothing to the page and the PDF
    // has to be built from no content at all.
    auto r = call({{"path", doc.string()}, {"spec", {{"blocks", {{{"nothing", 1}}}}}}});
    ASSERT_TRUE(r.ok()) << err_of(r);
    const fs::path info = tmp_ / "info.txt";
    ASSERT_EQ(run_shell("pdfinfo '" + doc.string() + "' > '" + info.string() + "'"), 0);
    const std::string meta = read_text(info);
    // With no title in the spec, the metadata still has to carry a fallback containing this word.
    EXPECT_NE(meta.find("Document"), std::string::npos) << meta;
    const auto pages = meta.find("Pages:");
    ASSERT_NE(pages, std::string::npos) << meta;
    // "Pages:" is six characters long, and stoi skips the blanks that follow it and stops after
    // the digits. An empty document must still have one page.
    EXPECT_EQ(std::stoi(meta.substr(pages + 6)), 1) << meta;
}

// ---- slide decks ----

// Reads a deck with the standard library alone, so decks from either writer are read alike: the
// slides in presentation order, each with its layout's type, the text of each placeholder (line
// feeds between paragraphs, a vertical tab for a line break), the point sizes of the runs after
// the title, and the notes. Besides, every fault found in the package's structure: parts named
// by a content type, a relationship or an r: attribute that are missing, parts without a
// content type or unreachable, XML that does not parse, and slide or master ids out of range.
constexpr const char* kReadDeck = R"PY(
import json, posixpath, sys, zipfile
import xml.etree.ElementTree as ET

A = "{http://schemas.openxmlformats.org/drawingml/2006/main}"
P = "{http://schemas.openxmlformats.org/presentationml/2006/main}"
R = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"
PKG = "{http://schemas.openxmlformats.org/package/2006/relationships}"
CT = "{http://schemas.openxmlformats.org/package/2006/content-types}"

z = zipfile.ZipFile(sys.argv[1])
names = set(z.namelist())
problems = []
if z.testzip() is not None:
    problems.append("bad zip member " + z.testzip())

def rels_name(part):
    folder, leaf = posixpath.split(part)
    return posixpath.join(folder, "_rels", leaf + ".rels")

def rels(part):
    name = rels_name(part)
    if name not in names:
        return {}
    folder = posixpath.dirname(part)
    out = {}
    for r in ET.fromstring(z.read(name)).iter(PKG + "Relationship"):
        if r.get("Id") in out:
            problems.append("%s: duplicate %s" % (name, r.get("Id")))
        if r.get("TargetMode") == "External":
            continue
        target = posixpath.normpath(posixpath.join(folder, r.get("Target"))).lstrip("/")
        out[r.get("Id")] = (r.get("Type").rsplit("/", 1)[1], target)
    return out

def xml(name):
    return ET.fromstring(z.read(name))

types = xml("[Content_Types].xml")
defaults = {d.get("Extension"): d.get("ContentType") for d in types.iter(CT + "Default")}
overrides = {o.get("PartName").lstrip("/"): o.get("ContentType") for o in types.iter(CT + "Override")}
for part in overrides:
    if part not in names:
        problems.append("content type for a missing part " + part)
for name in sorted(names - {"[Content_Types].xml"}):
    try:
        root = xml(name)
    except ET.ParseError as e:
        problems.append("%s does not parse: %s" % (name, e))
        continue
    if name.endswith(".rels"):
        continue
    if name not in overrides:
        problems.append("no content type of its own for " + name)
    known = rels(name)
    for el in root.iter():
        for key, value in el.attrib.items():
            if key.startswith(R) and value not in known:
                problems.append("%s: %s names no relationship" % (name, value))
    for rid, (_, target) in known.items():
        if target not in names:
            problems.append("%s: %s points at missing %s" % (name, rid, target))

for rid, (_, target) in rels("").items():
    if target not in names:
        problems.append("_rels/.rels: %s points at missing %s" % (rid, target))
reached, todo = set(), [t for _, t in rels("").values()]
while todo:
    part = todo.pop()
    if part in reached or part not in names:
        continue
    reached.add(part)
    todo += [t for _, t in rels(part).values()]
for name in sorted(names):
    if not name.endswith(".rels") and name != "[Content_Types].xml" and name not in reached:
        problems.append("nothing leads to " + name)

pres_name = [t for kind, t in rels("").values() if kind == "officeDocument"][0]
pres = xml(pres_name)
pres_rels = rels(pres_name)
slide_ids = [int(s.get("id")) for s in pres.iter(P + "sldId")]
if any(i < 256 or i >= 2147483648 for i in slide_ids) or len(set(slide_ids)) != len(slide_ids):
    problems.append("slide ids %s" % slide_ids)
master_ids = [int(m.get("id")) for m in pres.iter(P + "sldMasterId")]
for kind, target in pres_rels.values():
    if kind == "slideMaster":
        master_ids += [int(l.get("id")) for l in xml(target).iter(P + "sldLayoutId")]
if any(i < 2147483648 for i in master_ids) or len(set(master_ids)) != len(master_ids):
    problems.append("master and layout ids %s" % master_ids)

def placeholders(part):
    out = []
    for sp in xml(part).iter(P + "sp"):
        ph = sp.find(P + "nvSpPr/" + P + "nvPr/" + P + "ph")
        if ph is None:
            continue
        paras, sizes = [], []
        for p in sp.iter(A + "p"):
            line = ""
            for el in p:
                if el.tag == A + "r":
                    line += el.find(A + "t").text or ""
                    rpr = el.find(A + "rPr")
                    sz = rpr.get("sz") if rpr is not None else None
                    sizes.append(int(sz) / 100 if sz else None)
                elif el.tag == A + "br":
                    line += "\v"
            paras.append(line)
        out.append((ph.get("type", "obj"), "\n".join(paras), sizes))
    return out

slides = []
try:
    for sid in pres.iter(P + "sldId"):
        part = pres_rels[sid.get(R + "id")][1]
        links = rels(part)
        layout = [t for kind, t in links.values() if kind == "slideLayout"][0]
        shapes = placeholders(part)
        notes = [placeholders(t) for kind, t in links.values() if kind == "notesSlide"]
        slides.append({"layout": xml(layout).get("type"),
                       "texts": [t for _, t, _ in shapes],
                       "sizes": [s for _, _, sz in shapes[1:] for s in sz],
                       "notes": "".join(t for n in notes for kind, t, _ in n if kind == "body")})
except Exception as e:  # a broken package is reported, not a crash of the reader
    problems.append("reading the slides: %r" % e)
print(json.dumps({"problems": problems, "slides": slides}))
)PY";

// One spec with the slides expected from it. The expectation does not depend on which writer made
// the deck, so both writers are held to the same value.
struct DeckCase {
    std::string name;
    Json spec;
    Json want;  // the slides as kReadDeck reports them
};

// Builds one expected slide in the reader's shape. texts has one entry for each placeholder, title
// first; sizes has one entry for each text run after the title, in points, with null for a run
// that sets no size of its own.
Json slide(const char* layout, Json texts, Json sizes, const char* notes = "") {
    return {{"layout", layout},
            {"texts", std::move(texts)},
            {"sizes", std::move(sizes)},
            {"notes", notes}};
}

// A title slide and two bullet slides whose text needs escaping and is not ASCII.
const DeckCase& awkward_deck() {
    // Built once and returned by reference, so callers may hold on to it. The deck title and
    // subtitle make slide 1 and the two entries make slides 2 and 3. Text escaped twice would read
    // back as &lt; instead of <, so the comparison catches that as well as missing escapes. The
    // subtitle run sets no size, hence its null, while bullets are set to 18 points.
    static const DeckCase c{
        "title slide and two bullet slides",
        {{"deck_title", "Plan <Q3> & \"more\""},
         {"deck_subtitle", "Équipe Zürich"},
         {"slides",
          {{{"title", "Goals & <targets>"},
            {"bullets", {"grow < 5 & 'safe'", "naïve \"quotes\" — Привет"}},
            {"notes", "say hi & bye\nsecond line"}},
           {{"title", "Δ Risks"}, {"bullets", {"a > b", 42}}}}}},
        Json::array(
            {slide("title", {"Plan <Q3> & \"more\"", "Équipe Zürich"}, {nullptr}),
             slide("obj", {"Goals & <targets>", "grow < 5 & 'safe'\nnaïve \"quotes\" — Привет"},
                   {18.0, 18.0}, "say hi & bye\nsecond line"),
             slide("obj", {"Δ Risks", "a > b\n42"}, {18.0, 18.0})})};
    return c;
}

// The cases fix what happens to absent parts. A missing subtitle or bullet list leaves its
// placeholder in place with empty text and no runs, so sizes is empty too. A lone title makes a
// content slide, whereas deck_title makes a title slide.
std::vector<DeckCase> deck_cases() {
    // In the line feed case, the bullets "a\nb" and "c\vd" each become one paragraph of two runs
    // with a break between them. They read back as "a\vb\nc\vd", and the four runs give four sizes
    // of 18.
    return {
        awkward_deck(),
        {"only a title: one content slide with an empty body",
         {{"title", "Only"}},
         Json::array({slide("obj", {"Only", ""}, Json::array())})},
        {"deck title without subtitle; a slide without bullets; empty notes are none",
         {{"deck_title", "T"}, {"slides", {{{"title", "S"}, {"notes", ""}}, Json::object()}}},
         Json::array({slide("title", {"T", ""}, Json::array()),
                      slide("obj", {"S", ""}, Json::array()),
                      slide("obj", {"", ""}, Json::array())})},
        {"line feeds: new paragraphs in a title, line breaks in a bullet",
         {{"slides", {{{"title", "one\ntwo"}, {"bullets", {"a\nb", "c\vd"}}}}}},
         Json::array({slide("obj", {"one\ntwo", "a\vb\nc\vd"}, {18.0, 18.0, 18.0, 18.0})})},
        {"nothing at all: a deck with no slides", Json::object(), Json::array()},
    };
}

// Makes `import pptx` fail for the generator, so it writes the deck with the standard library
// whether or not python-pptx is installed.
void hide_python_module(ScopedEnv& env, const fs::path& dir, const std::string& module) {
    // The folder holds a package of the same name whose import raises ImportError. Python searches
    // PYTHONPATH before its installed packages, so this one is found first and looks like a
    // library that is not there.
    fs::create_directories(dir / module);
    write_text(dir / module / "__init__.py", "raise ImportError('hidden for this test')\n");
    env.set("PYTHONPATH", dir.string());
}

TEST_F(DocumentTool, SlideDeckFollowsTheSlideRulesWithEitherWriter) {
    struct Writer {
        const char* name;
        bool hide_pptx;
    };
    // The standard library writer is tested on each machine that gets this far; the other one
    // joins in where python-pptx can be imported.
    std::vector<Writer> writers = {{"standard library", true}};
    if (python_has_pptx(*python_)) writers.push_back({"python-pptx", false});
    for (const auto& w : writers) {
        // Declared inside the loop so that the hiding ends with its turn. If it lasted longer, the
        // python-pptx turn would quietly test the standard library writer again.
        ScopedEnv env;
        if (w.hide_pptx) hide_python_module(env, tmp_ / "hide", "pptx");
        for (const auto& c : deck_cases()) {
            SCOPED_TRACE(std::string(w.name) + ": " + c.name);
            // Each case writes to the same path, so creating a deck over an existing one is
            // covered as well.
            const fs::path doc = tmp_ / "deck.pptx";
            auto r = call({{"path", doc.string()}, {"spec", c.spec}});
            ASSERT_TRUE(r.ok()) << err_of(r);
            EXPECT_EQ(*r, "Created a valid pptx document at " + doc.string());
            // Only the slides are compared here. The reader's list of structural problems is
            // checked in the next test, for the standard library writer alone.
            EXPECT_EQ(read_back(kReadDeck, doc)["slides"], c.want);
        }
    }
}

TEST_F(DocumentTool, PlainSlideDeckIsACompletePackage) {
    // Uses the fixture's own env_, because the hiding has to last for the whole test.
    hide_python_module(env_, tmp_ / "hide", "pptx");
    for (const auto& c : deck_cases()) {
        SCOPED_TRACE(c.name);
        const fs::path doc = tmp_ / "deck.pptx";
        auto r = call({{"path", doc.string()}, {"spec", c.spec}});
        ASSERT_TRUE(r.ok()) << err_of(r);
        EXPECT_EQ(read_back(kReadDeck, doc)["problems"], Json::array());
    }
    // A value XML cannot carry at all still gives a readable deck.
    const fs::path doc = tmp_ / "control.pptx";
    // The hex escape ends at the h, which is not a hex digit, so the title is "bell", the control
    // character 7 and "here".
    auto r = call({{"path", doc.string()}, {"spec", {{"title", "bell\x07here"}}}});
    ASSERT_TRUE(r.ok()) << err_of(r);
    auto j = read_back(kReadDeck, doc);
    EXPECT_EQ(j["problems"], Json::array());
    // The character comes back as visible text: its code in four hex digits between _x and _.
    EXPECT_EQ(j["slides"][0]["texts"][0], "bell_x0007_here");
}

// The deck as a real presentation program lays it out: LibreOffice turns it into a PDF and every
// title and bullet must be in that PDF's text.
TEST_F(DocumentTool, PlainSlideDeckOpensInLibreOffice) {
    platform::PosixProcessRunner probe;
    const auto soffice = probe.find_program("soffice");
    if (!soffice) {
        GTEST_SKIP() << "soffice is not installed (apt-get install -y --no-install-recommends "
                        "libreoffice-impress poppler-utils)";
    }
    // Without this, an installed python-pptx would write the deck and the test would say nothing
    // about the plain writer.
    hide_python_module(env_, tmp_ / "hide", "pptx");
    const DeckCase& c = awkward_deck();
    const fs::path doc = tmp_ / "deck.pptx";
    auto r = call({{"path", doc.string()}, {"spec", c.spec}});
    ASSERT_TRUE(r.ok()) << err_of(r);

    // Its own profile folder, so a running office or a parallel test never gets in the way.
    const fs::path profile = tmp_ / "office-profile";
    // HOME points into the temporary folder as well, so settings are not written to the user's
    // home. timeout ends a hung conversion after 240 seconds with a non-zero status, and both
    // output streams go to a log that the assertions print.
    const std::string convert = "HOME='" + tmp_.path().string() + "' timeout 240 '" +
                                soffice->string() + "' -env:UserInstallation=file://" +
                                profile.string() + " --headless --convert-to pdf --outdir '" +
                                tmp_.path().string() + "' '" + doc.string() + "' > '" +
                                (tmp_ / "soffice.log").string() + "' 2>&1";
    ASSERT_EQ(run_shell(convert), 0) << read_text(tmp_ / "soffice.log");
    // soffice names its result after the input, so deck.pptx becomes deck.pdf in the output
    // folder.
    const fs::path pdf = tmp_ / "deck.pdf", info = tmp_ / "info.txt", out = tmp_ / "deck.txt";
    // Checked separately, since a zero exit status alone does not prove that a PDF was written.
    ASSERT_TRUE(fs::exists(pdf)) << read_text(tmp_ / "soffice.log");
    ASSERT_EQ(run_shell("pdfinfo '" + pdf.string() + "' > '" + info.string() + "'"), 0);
    const std::string meta = read_text(info);
    const auto pages = meta.find("Pages:");
    ASSERT_NE(pages, std::string::npos) << meta;
    // One page for each slide: the title slide and two bullet slides.
    EXPECT_EQ(std::stoi(meta.substr(pages + 6)), 3) << meta;
    ASSERT_EQ(run_shell("pdftotext '" + pdf.string() + "' '" + out.string() + "'"), 0);
    // Compared without blanks: the text layer may drop a space between narrow glyphs ("a>b").
    const auto unspaced = [](std::string text) {
        // Works on its own copy, so the failure message can still show the text with its blanks.
        // Line breaks are kept.
        std::erase_if(text, [](char ch) { return ch == ' '; });
        return text;
    };
    const std::string body = read_text(out);
    for (const auto& s : c.want) {
        for (const auto& t : s["texts"]) {
            // Paragraphs may end up apart in the PDF text, so each line is searched for by itself:
            // "a > b\n42" becomes a search for "a>b" and another for "42".
            std::istringstream lines(t.get<std::string>());
            for (std::string line; std::getline(lines, line);) {
                EXPECT_NE(unspaced(body).find(unspaced(line)), std::string::npos)
                    << line << " in:\n"
                    << body;
            }
        }
    }
}

// With pip refusing or failing, the error says which distribution package to install.
TEST_F(DocumentTool, MissingLibraryNamesTheDistributionPackage) {
    // True for an interpreter installed under /usr and not running in a virtual environment. The
    // expected texts advise apt packages, which would not help another Python. The snippet ignores
    // its argument, so the document path need not exist.
    if (read_back("import json, sys\nprint(json.dumps(sys.prefix == sys.base_prefix == '/usr'))\n",
                  tmp_ / "unused") != Json(true)) {
        GTEST_SKIP() << *python_ << " is not the distribution's own Python";
    }
    // Each way pip can fail is paired with a different library. Import, pip and apt names can all
    // differ, as with docx, python-docx and python3-docx, and the messages must use the right one
    // in each place.
    struct Case {
        std::string name;
        // The ending selects the format and thereby the library the generator asks for, so it has
        // to match the hidden module.
        std::string path;
        std::string hidden;    // the library made missing
        std::string pip_main;  // pip/__main__.py of the stand-in; empty: a pip without one
        std::string want;
    } cases[] = {
        {"pip refuses: externally managed", "a.xlsx", "openpyxl",
         "import sys\nsys.stderr.write('error: externally-managed-environment\\n\\nhint: PEP "
         "668\\n')\nsys.exit(1)\n",
         "openpyxl is not installed and pip cannot install it here (externally managed Python). "
         "Install it with: sudo apt install python3-openpyxl"},
        {"pip fails for another reason", "a.docx", "docx", "import sys\nsys.exit(3)\n",
         "could not install python-docx: '" + (tmp_ / "bin/python3").string() +
             " -m pip install --quiet --disable-pip-version-check python-docx' exited with "
             "status 3 (is the network reachable?). Install it with: sudo apt install "
             "python3-docx"},
        {"no pip to run", "a.pdf", "reportlab", "",
         "reportlab is not installed and this Python has no pip to install it. Install it "
         "with: sudo apt install python3-reportlab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path site = tmp_ / ("site-" + c.hidden);
        fs::create_directories(site / "pip");
        // The empty file makes pip an importable package that comes before the real one. Without a
        // __main__.py beside it, running it with -m fails, and that is the third case.
        write_text(site / "pip/__init__.py", "");
        if (!c.pip_main.empty()) write_text(site / "pip/__main__.py", c.pip_main);
        ScopedEnv env;
        hide_python_module(env, site, c.hidden);
        auto r = call({{"path", (tmp_ / c.path).string()}});
        EXPECT_EQ(err_of(r), "document generation failed: docgen error: " + c.want);
        // A failed run must not leave an empty or partial document behind.
        EXPECT_FALSE(fs::exists(tmp_ / c.path));
        EXPECT_EQ(job_files_in(deps_.data_dir), 0u);
    }
}

// pip reaches the network: it runs only once the user has said yes to that library.
TEST_F(DocumentTool, AMissingLibraryIsFetchedOnlyWithTheUsersWord) {
    const fs::path site = tmp_ / "site";
    fs::create_directories(site / "pip");
    write_text(site / "pip/__init__.py", "");
    // Going up two folders from site/pip/__main__.py leads to site, where the marker file shows
    // that pip was started. It exits with 1 and installs nothing, so the library is still missing
    // on the second turn.
    write_text(site / "pip/__main__.py",
               "import os, sys\n"
               "here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))\n"
               "open(os.path.join(here, 'pip-ran.txt'), 'w').write(' '.join(sys.argv[1:]))\n"
               "sys.exit(1)\n");
    ScopedEnv env;
    hide_python_module(env, site, "openpyxl");
    // The refusal comes first; both turns use the same registered tool and differ in the answer
    // given to the approval request.
    for (const bool allow : {false, true}) {
        SCOPED_TRACE(allow ? "allowed" : "denied");
        asked_.clear();
        allow_install_ = allow;
        // Clears the marker of an earlier turn. Removing a file that is not there is no error, so
        // the first turn passes too.
        fs::remove(site / "pip-ran.txt");
        auto r = call({{"path", (tmp_ / "sheet.xlsx").string()}});
        ASSERT_FALSE(r.ok());
        // Exactly one request is made whichever way it is answered, and its text names the package
        // to be installed.
        EXPECT_EQ(asked_, std::vector<std::string>{"pip install openpyxl"});
        EXPECT_EQ(fs::exists(site / "pip-ran.txt"), allow);
        if (allow) {
            EXPECT_TRUE(
                err_of(r).starts_with("document generation failed: docgen error: could "
                                      "not install openpyxl"))
                << err_of(r);
        } else {
            // A refusal has a message of its own, without the "docgen error" prefix that the
            // script's errors carry.
            EXPECT_EQ(err_of(r),
                      "document generation needs the Python library openpyxl, and installing it "
                      "from the internet was not allowed (install it yourself, or ask the user)");
        }
        EXPECT_FALSE(fs::exists(tmp_ / "sheet.xlsx"));
        EXPECT_EQ(job_files_in(deps_.data_dir), 0u);
    }
}

TEST_F(DocumentTool, GeneratorFailureReportsItsLastLine) {
    // A table row longer than the table is rejected by the library.
    Json spec = {{"blocks", {{{"table", {{"rows", {{1, 2, 3}, {1, 2, 3, 4}}}}}}}}};
    auto r = call({{"path", (tmp_ / "bad.docx").string()}, {"spec", spec}});
    ASSERT_FALSE(r.ok());
    // The first row makes the table three columns wide, so the fourth value asks for index 3 in a
    // tuple of three cells. The user sees Python's message for that and no traceback.
    EXPECT_EQ(r.error().message,
              "document generation failed: docgen error: tuple index out of range");
    EXPECT_EQ(job_files_in(deps_.data_dir), 0u);
}

TEST_F(DocumentTool, WritesTheEmbeddedScriptOverAnyEarlierCopy) {
    fs::create_directories(deps_.data_dir);
    // If this copy were run, it would stop the interpreter with an error, so the success below
    // already shows that it was replaced.
    write_text(deps_.data_dir / "ruvo_docgen.py", "raise SystemExit('stale copy')\n");
    auto r = call({{"path", (tmp_ / "fresh.pdf").string()}});
    ASSERT_TRUE(r.ok()) << err_of(r);
    EXPECT_EQ(read_text(deps_.data_dir / "ruvo_docgen.py"), read_text(RUVO_DOCGEN_SOURCE));
    // Compares the embedded text with its source file character by character, so a change to the
    // script that has not reached the embedded constant shows up here.
    EXPECT_EQ(std::string(DOCGEN_SCRIPT), read_text(RUVO_DOCGEN_SOURCE));
}

// The script's own protocol, with the job written by hand.
TEST_F(DocumentTool, ScriptErrorProtocol) {
    // The script is run directly, without the tool around it, so exit status, output and error
    // text are seen as the script produces them.
    const fs::path script = tmp_ / "ruvo_docgen.py";
    write_text(script, std::string(DOCGEN_SCRIPT));
    // A missing key is reported as its name in quotes, which is how Python prints a KeyError, and
    // an unknown format is reported in the same form.
    struct Case {
        std::string job;  // empty: no job argument at all
        std::string want_err;
    } cases[] = {
        {R"({"format":"pdf"})", "docgen error: 'path'\n"},
        {R"({"path":"x.pdf"})", "docgen error: 'format'\n"},
        {R"({"format":"csv","path":"x.csv"})", "docgen error: 'csv'\n"},
        {"", "docgen error: Usage: python ruvo_docgen.py <spec.json>\n"},
    };
    for (const auto& c : cases) {
        platform::ProcessSpec spec;
        // Looked up on the PATH from SetUp, which leads to the chosen interpreter.
        spec.program = "python3";
        spec.args = {script.string()};
        if (!c.job.empty()) {
            write_text(tmp_ / "job.json", c.job);
            spec.args.push_back((tmp_ / "job.json").string());
        }
        auto out = runner_.run(spec);
        ASSERT_TRUE(out.ok()) << out.error().full();
        // Each failure has to give status 1, a single line on stderr and nothing on stdout, so a
        // traceback would fail the test.
        EXPECT_EQ(out->exit_code, 1) << c.job;
        EXPECT_EQ(out->err, c.want_err) << c.job;
        EXPECT_EQ(out->out, "") << c.job;
    }

    // "Pdf" shows that the script ignores case by itself and does not rely on the tool for it. The
    // job has no spec, which must be accepted too.
    write_text(tmp_ / "job.json",
               R"({"format":"Pdf","path":")" + (tmp_ / "p.pdf").string() + R"("})");
    platform::ProcessSpec ok;
    ok.program = "python3";
    ok.args = {script.string(), (tmp_ / "job.json").string()};
    auto out = runner_.run(ok);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->exit_code, 0) << out->err;
    EXPECT_EQ(out->out, "OK: " + (tmp_ / "p.pdf").string() + "\n");
}

// `ensure` installs a missing library with the interpreter's pip, then imports it.
TEST_F(DocumentTool, ScriptInstallsAMissingLibraryOnFirstUse) {
    // Saved under an importable name, because the probe loads it as a module. Its main part must
    // not run on import, or the output compared below would differ.
    write_text(tmp_ / "ruvo_docgen.py", std::string(DOCGEN_SCRIPT));
    const fs::path site = tmp_ / "site";
    fs::create_directories(site / "pip");
    write_text(site / "pip/__init__.py", "");
    // The stand-in "installs" by writing the module, and records its arguments.
    write_text(site / "pip/__main__.py",
               "import os, sys\n"
               "here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))\n"
               "open(os.path.join(here, 'args.txt'), 'w').write(' '.join(sys.argv[1:]))\n"
               "open(os.path.join(here, 'ruvo_probe_lib.py'), 'w').write('VALUE = 7\\n')\n");
    // Both pip and the module it will write are found through this folder, and the pip process
    // started by the script inherits the variable.
    env_.set("PYTHONPATH", site.string());
    // The probe calls ensure twice. With installing not allowed it must raise NeedsInstall, which
    // carries the package name; after the switch is set, the same call installs the library and
    // returns the module.
    write_text(tmp_ / "probe.py",
               "import sys\n"
               "sys.path.insert(0, sys.argv[1])\n"
               "import ruvo_docgen\n"
               "try:\n"
               "    ruvo_docgen.ensure('ruvo_probe_lib', 'ruvo-probe-lib')\n"
               "except ruvo_docgen.NeedsInstall as need:\n"
               "    print('needs', need.package)\n"
               "ruvo_docgen.ALLOW_INSTALL = True  # what a job with allowInstall sets\n"
               "print(ruvo_docgen.ensure('ruvo_probe_lib', 'ruvo-probe-lib').VALUE)\n");
    platform::ProcessSpec spec;
    spec.program = "python3";
    spec.args = {(tmp_ / "probe.py").string(), tmp_.path().string()};
    auto out = runner_.run(spec);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->exit_code, 0) << out->err;
    EXPECT_EQ(out->out, "needs ruvo-probe-lib\n7\n");
    // pip receives the package name with hyphens, not the module name with underscores.
    EXPECT_EQ(read_text(site / "args.txt"),
              "install --quiet --disable-pip-version-check ruvo-probe-lib");
}

// ---- the program's side, with stand-in interpreters ----

class DocumentToolStandIn : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(tmp_ / "bin");
        env_.set("PATH", (tmp_ / "bin").string());
        deps_.data_dir = tmp_ / "data";
        deps_.runner = &runner_;
    }

    // An executable shell script named `name` in the PATH folder.
    void stand_in(const std::string& name, const std::string& body) {
        const fs::path p = tmp_ / "bin" / name;
        write_text(p, "#!/bin/sh\n" + body);
        // A newly written file is not executable, and without this the script could not be
        // started. Calling stand_in again with the same name replaces the body.
        fs::permissions(p, fs::perms::owner_all);
    }

    // Calls create_document directly with the current deps_, so a test can change the time limit
    // or the data folder after SetUp and see the effect.
    util::Result<std::string> create(const std::string& path,
                                     std::optional<std::string> format = std::nullopt,
                                     const Json& spec = Json::object()) {
        return testing::text_of(create_document(deps_, path, format, spec));
    }

    TempDir tmp_;
    ScopedEnv env_;
    platform::PosixProcessRunner runner_;
    DocumentToolDeps deps_;
};

TEST_F(DocumentToolStandIn, ChoosesTheFormat) {
    // This interpreter writes no document and still counts as a success, since the tool goes by
    // the exit status.
    stand_in("python3", "exit 0\n");
    // An explicit format wins over the ending and is checked against the four known names. A file
    // called just "docx" has no dot, so it has no extension to go by.
    struct Case {
        std::string path;
        std::optional<std::string> format;
        std::string want;  // the success text's format, or the error
    } cases[] = {
        {"a/Report.XLSX", std::nullopt, "xlsx"},
        {"deck.pptx", std::nullopt, "pptx"},
        {"notes.docx", "PDF", "pdf"},  // the format is not checked against the ending
        {"x.pdf", "csv", "format must be one of: xlsx, docx, pptx, pdf"},
        {"notes.txt", std::nullopt,
         "missing 'format' and the path has no known extension (xlsx/docx/pptx/pdf)"},
        {"docx", std::nullopt,
         "missing 'format' and the path has no known extension (xlsx/docx/pptx/pdf)"},
    };
    for (const auto& c : cases) {
        const std::string path = (tmp_ / c.path).string();
        auto r = create(path, c.format);
        // The branch follows the actual outcome, yet a wrong outcome cannot pass: an error message
        // never equals "xlsx", and a success text never equals an error.
        if (r.ok()) {
            EXPECT_EQ(*r, "Created a valid " + c.want + " document at " + path) << c.path;
        } else {
            EXPECT_EQ(r.error().message, c.want) << c.path;
        }
    }
}

TEST_F(DocumentToolStandIn, JobFileAndArguments) {
    // The stand-in keeps what it was given: its arguments and the job file's text.
    stand_in("python3", "printf '%s\\n' \"$@\" > \"" + (tmp_ / "args.txt").string() +
                            "\"\n/bin/cat \"$2\" > \"" + (tmp_ / "job.json").string() + "\"\n");
    // Goes through the registered tool rather than create(), so the handling of left-out arguments
    // is covered as well.
    ToolRegistry reg;
    register_document_tool(reg, deps_);
    const std::string path = (tmp_ / "out/doc.docx").string();
    auto r = testing::run_tool_text(reg, "create_document", Json{{"path", path}}, CallEnv{});
    ASSERT_TRUE(r.ok()) << err_of(r);

    // Compared as exact text: keys in alphabetical order, no blanks, the format taken from the
    // ending and an empty object for the spec that was not given.
    EXPECT_EQ(read_text(tmp_ / "job.json"),
              R"({"format":"docx","path":")" + path + R"(","spec":{}})");
    const std::string args = read_text(tmp_ / "args.txt");
    const std::string script = fs::absolute(deps_.data_dir / "ruvo_docgen.py").string();
    // The first argument is the script and the second the job file, both as absolute paths. What
    // follows "docjob-" is left open, so the test compares just the beginning.
    EXPECT_EQ(args.rfind(script + "\n" + fs::absolute(deps_.data_dir).string() + "/docjob-", 0), 0u)
        << args;
    EXPECT_TRUE(fs::is_directory(tmp_ / "out")) << "the document's folder is created";
    EXPECT_EQ(job_files_in(deps_.data_dir), 0u);

    // A spec of any JSON kind is passed on unchanged.
    r = testing::run_tool_text(reg, "create_document", Json{{"path", path}, {"spec", {1, "two"}}},
                               CallEnv{});
    ASSERT_TRUE(r.ok()) << err_of(r);
    EXPECT_EQ(read_text(tmp_ / "job.json"),
              R"({"format":"docx","path":")" + path + R"(","spec":[1,"two"]})");
}

TEST_F(DocumentToolStandIn, FallsBackToPython) {
    // There is no python3 in the folder, so success means the tool went on to the name python.
    stand_in("python", "exit 0\n");
    auto r = create((tmp_ / "a.pdf").string());
    EXPECT_TRUE(r.ok()) << err_of(r);
}

TEST_F(DocumentToolStandIn, FailureTexts) {
    // The message is the last line of stderr that is not blank, without its line ending:
    // "first\r\nlast one\r\n" gives "last one". If no such line exists, a fixed text takes its
    // place. The byte FF is not valid UTF-8 and becomes U+FFFD, which is EF BF BD in UTF-8.
    struct Case {
        std::string stderr_text;
        std::string want;
    } cases[] = {
        {"Traceback (most recent call last):\n  File \"x\", line 1\nValueError: boom\n\n  \n",
         "document generation failed: ValueError: boom"},
        {"first\r\nlast one\r\n", "document generation failed: last one"},
        {"", "document generation failed: unknown error"},
        {"  \n\t\n", "document generation failed: unknown error"},
        {"bad byte \xFF here\n", "document generation failed: bad byte \xEF\xBF\xBD here"},
    };
    for (const auto& c : cases) {
        // The text is passed through a file, so quotes, carriage returns and the invalid byte
        // reach stderr without going through shell quoting.
        write_text(tmp_ / "err.txt", c.stderr_text);
        stand_in("python3", "/bin/cat \"" + (tmp_ / "err.txt").string() + "\" >&2\nexit 2\n");
        auto r = create((tmp_ / "a.xlsx").string());
        EXPECT_EQ(err_of(r), c.want);
        EXPECT_EQ(job_files_in(deps_.data_dir), 0u);
    }
}

TEST_F(DocumentToolStandIn, NoInterpreterOnPath) {
    auto r = create((tmp_ / "a.xlsx").string());
    EXPECT_EQ(err_of(r), "failed to run Python (is it installed and on PATH?)");
    EXPECT_EQ(job_files_in(deps_.data_dir), 0u);
    // The script is written even though no interpreter can be run, while the job file must not
    // stay behind.
    EXPECT_TRUE(fs::exists(deps_.data_dir / "ruvo_docgen.py"));
}

TEST_F(DocumentToolStandIn, TimeLimitKillsTheInterpreter) {
    // exec replaces the shell with sleep, so the process that gets killed is the sleeping one.
    // Otherwise sleep would be a child of the shell and could outlive it.
    stand_in("python3", "exec /bin/sleep 30\n");
    // Far below the 30 seconds of sleep, so the limit must be what ends the run. The value appears
    // in the message as "1s".
    deps_.time_limit = std::chrono::seconds(1);
    auto r = create((tmp_ / "a.xlsx").string());
    EXPECT_EQ(err_of(r),
              "document generation timed out after 1s and was killed (Python may be stuck "
              "installing libraries — check the internet connection)");
    EXPECT_EQ(job_files_in(deps_.data_dir), 0u);
}

TEST_F(DocumentToolStandIn, UnwritableDataFolder) {
    stand_in("python3", "exit 0\n");
    // A regular file at that path prevents a folder from being created there. Unlike removed write
    // permission, this also works when the tests run as root.
    write_text(tmp_ / "blocker", "a file where the data folder should be");
    deps_.data_dir = tmp_ / "blocker";
    EXPECT_EQ(err_of(create((tmp_ / "a.xlsx").string())), "writing docgen script");
}

}  // namespace
}  // namespace ruvo::tools
