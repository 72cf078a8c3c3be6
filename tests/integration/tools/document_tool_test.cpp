// create_document end to end: the embedded generator runs under a real Python interpreter and
// the documents are read back with openpyxl, python-docx, python-pptx and poppler.

#include "tools/documents/document_tool.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/linux/posix_process_runner.hpp"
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

std::string err_of(const util::Result<std::string>& r) {
    return r.ok() ? "<ok: " + *r + ">" : r.error().message;
}

bool python_has(const std::string& python, const std::string& module) {
    const std::string cmd = "'" + python + "' -c 'import " + module + "' > /dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// The first interpreter that has the three libraries Debian packages (a user-level Python
// earlier on PATH may lack them).
std::optional<std::string> probe_document_python() {
    platform::PosixProcessRunner runner;
    std::vector<std::string> candidates;
    if (auto p = runner.find_program("python3")) candidates.push_back(p->string());
    candidates.push_back("/usr/bin/python3");
    for (const auto& c : candidates) {
        if (fs::exists(c) && python_has(c, "openpyxl") && python_has(c, "docx") &&
            python_has(c, "reportlab")) {
            return c;
        }
    }
    return std::nullopt;
}

const std::optional<std::string>& find_document_python() {
    static const std::optional<std::string> found = probe_document_python();
    return found;
}

bool python_has_pptx(const std::string& python) {
    static const bool has = python_has(python, "pptx");
    return has;
}

std::size_t job_files_in(const fs::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (e.path().filename().string().rfind("docjob-", 0) == 0) ++n;
    }
    return n;
}

int run_shell(const std::string& cmd) {
    return std::system(cmd.c_str());
}

// A data folder, the tool registered against it, and PATH leading to the chosen `python3`.
class DocumentTool : public ::testing::Test {
  protected:
    void SetUp() override {
        python_ = find_document_python();
        if (!python_) GTEST_SKIP() << "no python3 with openpyxl, python-docx and reportlab";
        fs::create_directory(tmp_ / "bin");
        fs::create_symlink(*python_, tmp_ / "bin/python3");
        env_.set("PATH", (tmp_ / "bin").string() + ":/usr/bin:/bin");
        deps_.data_dir = tmp_ / "data";
        deps_.runner = &runner_;
        register_document_tool(reg_, deps_);
    }

    util::Result<std::string> call(const Json& args) {
        return testing::run_tool_text(reg_, "create_document", args);
    }

    // Runs a Python snippet with the document interpreter; its standard output parsed as JSON.
    util::Json read_back(const std::string& snippet, const fs::path& doc) {
        write_text(tmp_ / "read_back.py", snippet);
        const fs::path out = tmp_ / "read_back.json";
        const std::string cmd = "'" + *python_ + "' '" + (tmp_ / "read_back.py").string() + "' '" +
                                doc.string() + "' > '" + out.string() + "'";
        EXPECT_EQ(run_shell(cmd), 0) << cmd;
        return util::Json::parse(read_text(out));
    }

    TempDir tmp_;
    ScopedEnv env_;
    std::optional<std::string> python_;
    platform::PosixProcessRunner runner_;
    DocumentToolDeps deps_;
    ToolRegistry reg_;
};

TEST_F(DocumentTool, SpreadsheetFromTopLevelHeadersAndRows) {
    const fs::path doc = tmp_ / "out/Budget.XLSX";  // folder created, format from the ending
    Json spec = {{"headers", {"Item", "Cost"}},
                 {"rows", {{"tea", 3}, {std::string(100, 'x'), 2.5}, {nullptr, true}}}};
    auto r = call({{"path", doc.string()}, {"spec", spec}});
    ASSERT_TRUE(r.ok()) << err_of(r);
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
    EXPECT_EQ(j["freeze"], "A2");
    EXPECT_EQ(j["values"][1], Json({"tea", 3}));  // numbers stay numbers
    EXPECT_EQ(j["values"][2][1], 2.5);
    EXPECT_EQ(j["values"][3][1], true);
    EXPECT_EQ(j["widths"]["A"], 60.0);  // 100 characters, capped
    EXPECT_EQ(j["widths"]["B"], 10.0);  // "Cost" is short: the minimum
    EXPECT_TRUE(j["bold"].get<bool>());
    EXPECT_EQ(j["color"], "00FFFFFF");
    EXPECT_EQ(j["fill"], "005CC9C0");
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
    EXPECT_EQ(j["names"], Json({std::string(31, 'N'), "Sheet1"}));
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
    for (const auto& p : j["paragraphs"]) EXPECT_EQ(p, "");
}

TEST_F(DocumentTool, WordDocumentBlocks) {
    const fs::path doc = tmp_ / "report.docx";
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
    Json want =
        Json::array({Json::array({"Title", "Quarterly"}), Json::array({"Heading 1", "y"}),
                     Json::array({"Heading 3", "Details"}), Json::array({"Normal", "42"}),
                     Json::array({"List Bullet", "one"}), Json::array({"List Bullet", "2"})});
    EXPECT_EQ(j["paragraphs"], want);
    EXPECT_EQ(j["columns"], 3);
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
    ASSERT_EQ(run_shell("pdfinfo '" + doc.string() + "' > '" + info.string() + "'"), 0);
    ASSERT_EQ(run_shell("pdftotext '" + doc.string() + "' '" + text.string() + "'"), 0);
    EXPECT_NE(read_text(info).find("Sales Summary"), std::string::npos);
    const std::string body = read_text(text);
    for (const char* s : {"Sales Summary", "Overview", "Revenue grew strongly.", "north", "Region",
                          "East", "1200"}) {
        EXPECT_NE(body.find(s), std::string::npos) << s << " in:\n" << body;
    }
}

TEST_F(DocumentTool, PdfWithoutContentIsStillAReadableDocument) {
    const fs::path doc = tmp_ / "empty.pdf";
    auto r = call({{"path", doc.string()}, {"spec", {{"blocks", {{{"nothing", 1}}}}}}});
    ASSERT_TRUE(r.ok()) << err_of(r);
    const fs::path info = tmp_ / "info.txt";
    ASSERT_EQ(run_shell("pdfinfo '" + doc.string() + "' > '" + info.string() + "'"), 0);
    const std::string meta = read_text(info);
    EXPECT_NE(meta.find("Document"), std::string::npos) << meta;
    const auto pages = meta.find("Pages:");
    ASSERT_NE(pages, std::string::npos) << meta;
    EXPECT_EQ(std::stoi(meta.substr(pages + 6)), 1) << meta;
}

TEST_F(DocumentTool, SlideDeck) {
    if (!python_has_pptx(*python_)) {
        GTEST_SKIP() << "python-pptx is not installed for " << *python_
                     << " (it is not packaged in Debian 12)";
    }
    const fs::path doc = tmp_ / "deck.pptx";
    Json spec = {
        {"deck_title", "Plan"},
        {"deck_subtitle", "2025"},
        {"slides", {{{"title", "Goals"}, {"bullets", {"grow", "ship"}}, {"notes", "say hi"}}}}};
    auto r = call({{"path", doc.string()}, {"spec", spec}});
    ASSERT_TRUE(r.ok()) << err_of(r);
    auto j = read_back(R"PY(
import json, sys, pptx
p = pptx.Presentation(sys.argv[1])
out = []
for s in p.slides:
    ph = list(s.placeholders)
    out.append({"texts": [x.text for x in ph],
                "sizes": [r.font.size.pt if r.font.size else None
                          for x in ph[1:] for para in x.text_frame.paragraphs for r in para.runs],
                "notes": s.notes_slide.notes_text_frame.text if s.has_notes_slide else ""})
print(json.dumps(out))
)PY",
                       doc);
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0]["texts"], Json({"Plan", "2025"}));
    EXPECT_EQ(j[1]["texts"], Json({"Goals", "grow\nship"}));
    EXPECT_EQ(j[1]["sizes"], Json({18.0, 18.0}));
    EXPECT_EQ(j[1]["notes"], "say hi");
}

TEST_F(DocumentTool, MissingSlideLibraryIsAClearError) {
    if (python_has_pptx(*python_)) GTEST_SKIP() << "python-pptx is installed";
    // pip stand-in that fails, so the test never reaches for the network.
    fs::create_directories(tmp_ / "fakepip/pip");
    write_text(tmp_ / "fakepip/pip/__init__.py", "");
    write_text(tmp_ / "fakepip/pip/__main__.py", "import sys\nsys.exit(3)\n");
    env_.set("PYTHONPATH", (tmp_ / "fakepip").string());

    auto r = call({{"path", (tmp_ / "deck.pptx").string()}, {"spec", {{"title", "T"}}}});
    ASSERT_FALSE(r.ok());
    const std::string msg = r.error().message;
    EXPECT_EQ(
        msg.rfind("document generation failed: docgen error: could not install python-pptx", 0), 0u)
        << msg;
    EXPECT_NE(msg.find("exited with status 3"), std::string::npos) << msg;
    EXPECT_EQ(job_files_in(deps_.data_dir), 0u);
}

TEST_F(DocumentTool, GeneratorFailureReportsItsLastLine) {
    // A table row longer than the table is rejected by the library.
    Json spec = {{"blocks", {{{"table", {{"rows", {{1, 2, 3}, {1, 2, 3, 4}}}}}}}}};
    auto r = call({{"path", (tmp_ / "bad.docx").string()}, {"spec", spec}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              "document generation failed: docgen error: tuple index out of range");
    EXPECT_EQ(job_files_in(deps_.data_dir), 0u);
}

TEST_F(DocumentTool, WritesTheEmbeddedScriptOverAnyEarlierCopy) {
    fs::create_directories(deps_.data_dir);
    write_text(deps_.data_dir / "ruvo_docgen.py", "raise SystemExit('stale copy')\n");
    auto r = call({{"path", (tmp_ / "fresh.pdf").string()}});
    ASSERT_TRUE(r.ok()) << err_of(r);
    EXPECT_EQ(read_text(deps_.data_dir / "ruvo_docgen.py"), read_text(RUVO_DOCGEN_SOURCE));
    EXPECT_EQ(std::string(DOCGEN_SCRIPT), read_text(RUVO_DOCGEN_SOURCE));
}

// The script's own protocol, with the job written by hand.
TEST_F(DocumentTool, ScriptErrorProtocol) {
    const fs::path script = tmp_ / "ruvo_docgen.py";
    write_text(script, std::string(DOCGEN_SCRIPT));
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
        spec.program = "python3";
        spec.args = {script.string()};
        if (!c.job.empty()) {
            write_text(tmp_ / "job.json", c.job);
            spec.args.push_back((tmp_ / "job.json").string());
        }
        auto out = runner_.run(spec);
        ASSERT_TRUE(out.ok()) << out.error().full();
        EXPECT_EQ(out->exit_code, 1) << c.job;
        EXPECT_EQ(out->err, c.want_err) << c.job;
        EXPECT_EQ(out->out, "") << c.job;
    }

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
    env_.set("PYTHONPATH", site.string());
    write_text(tmp_ / "probe.py",
               "import sys\n"
               "sys.path.insert(0, sys.argv[1])\n"
               "import ruvo_docgen\n"
               "print(ruvo_docgen.ensure('ruvo_probe_lib', 'ruvo-probe-lib').VALUE)\n");
    platform::ProcessSpec spec;
    spec.program = "python3";
    spec.args = {(tmp_ / "probe.py").string(), tmp_.path().string()};
    auto out = runner_.run(spec);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->exit_code, 0) << out->err;
    EXPECT_EQ(out->out, "7\n");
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
        fs::permissions(p, fs::perms::owner_all);
    }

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
    stand_in("python3", "exit 0\n");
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
    ToolRegistry reg;
    register_document_tool(reg, deps_);
    const std::string path = (tmp_ / "out/doc.docx").string();
    auto r = testing::run_tool_text(reg, "create_document", Json{{"path", path}}, CallEnv{});
    ASSERT_TRUE(r.ok()) << err_of(r);

    EXPECT_EQ(read_text(tmp_ / "job.json"),
              R"({"format":"docx","path":")" + path + R"(","spec":{}})");
    const std::string args = read_text(tmp_ / "args.txt");
    const std::string script = fs::absolute(deps_.data_dir / "ruvo_docgen.py").string();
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
    stand_in("python", "exit 0\n");
    auto r = create((tmp_ / "a.pdf").string());
    EXPECT_TRUE(r.ok()) << err_of(r);
}

TEST_F(DocumentToolStandIn, FailureTexts) {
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
    EXPECT_TRUE(fs::exists(deps_.data_dir / "ruvo_docgen.py"));
}

TEST_F(DocumentToolStandIn, TimeLimitKillsTheInterpreter) {
    stand_in("python3", "exec /bin/sleep 30\n");
    deps_.time_limit = std::chrono::seconds(1);
    auto r = create((tmp_ / "a.xlsx").string());
    EXPECT_EQ(err_of(r),
              "document generation timed out after 1s and was killed (Python may be stuck "
              "installing libraries — check the internet connection)");
    EXPECT_EQ(job_files_in(deps_.data_dir), 0u);
}

TEST_F(DocumentToolStandIn, UnwritableDataFolder) {
    stand_in("python3", "exit 0\n");
    write_text(tmp_ / "blocker", "a file where the data folder should be");
    deps_.data_dir = tmp_ / "blocker";
    EXPECT_EQ(err_of(create((tmp_ / "a.xlsx").string())), "writing docgen script");
}

}  // namespace
}  // namespace ruvo::tools
