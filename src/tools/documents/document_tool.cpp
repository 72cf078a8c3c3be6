#include "tools/documents/document_tool.hpp"

#include <array>
#include <system_error>
#include <utility>

#include "tools/args.hpp"
#include "tools/documents/python_finder.hpp"
#include "tools/files/file_tools.hpp"
#include "tools/files/undo_store.hpp"
#include "tools/host_words.hpp"
#include "tools/phrasing.hpp"
#include "tools/schema.hpp"
#include "util/file_io.hpp"
#include "util/path_text.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace ruvo::tools {

namespace fs = std::filesystem;
using util::Error;

namespace {

// Lower case, as choose_format lowers its input before the lookup. The tool's schema and the error
// texts spell out the same four names, so a new format has to be added there too.
constexpr std::array<std::string_view, 4> kFormats = {"xlsx", "docx", "pptx", "pdf"};

bool known_format(const std::string& f) {
    for (auto k : kFormats) {
        if (f == k) return true;
    }
    return false;
}

// A given format wins over the path: "DOCX" with "a.pdf" yields docx. Without one, "Report.XLSX"
// yields xlsx, while "/tmp/v1.2/report" has "2/report" after its last dot and is an error. An
// empty but present format is an error as well, not a reason to look at the path.
util::Result<std::string> choose_format(const std::string& path,
                                        const std::optional<std::string>& format) {
    std::string chosen;
    if (format) {
        chosen = util::ascii_lower(*format);
    } else {
        auto dot = path.rfind('.');
        std::string ext = util::ascii_lower(dot == std::string::npos ? path : path.substr(dot + 1));
        if (!known_format(ext)) {
            return Error(
                "missing 'format' and the path has no known extension (xlsx/docx/pptx/pdf)");
        }
        chosen = ext;
    }
    if (!known_format(chosen)) return Error("format must be one of: xlsx, docx, pptx, pdf");
    return chosen;
}

// The error_code overload does not throw, so a file that cannot be deleted never replaces the
// outcome being reported.
void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

}  // namespace

// Python prints the exception itself at the end of a traceback, so the search runs backwards. For
// "Traceback\nValueError: bad\r\n" the first piece is empty, and the second, without its '\r', is
// returned as "ValueError: bad".
std::string last_error_line(std::string_view err) {
    const std::string text = util::to_valid_utf8(err);
    std::string_view rest(text);
    while (!rest.empty()) {
        auto nl = rest.rfind('\n');
        std::string_view line = nl == std::string_view::npos ? rest : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!util::trim(line).empty()) return std::string(line);
        if (nl == std::string_view::npos) break;
        rest = rest.substr(0, nl);
    }
    return "unknown error";
}

namespace {

constexpr int kNeedsInstallStatus = 3;
constexpr std::string_view kNeedsInstallPrefix = "docgen needs: ";

}  // namespace

ToolResult create_document(const DocumentToolDeps& deps, const std::string& path,
                           const std::optional<std::string>& format, const Json& spec,
                           const CallEnv& env) {
    auto fmt = choose_format(path, format);
    if (!fmt.ok()) return fmt.error();

    std::error_code ec;
    fs::path parent = util::path_from_utf8(path).parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
    fs::create_directories(deps.data_dir, ec);

    // Rewritten every time so an edited or stale copy never decides the output.
    const fs::path script = fs::absolute(deps.data_dir / "ruvo_docgen.py", ec);
    if (auto w = util::write_file_atomic_private(script, DOCGEN_SCRIPT); !w.ok()) {
        return Error("writing docgen script", w.error());
    }

    util::Result<PythonCommand> python =
        util::Error("failed to run Python (is it installed and on PATH?)");
    if (deps.runner != nullptr) python = find_python(*deps.runner, deps.host.os, env.stop);

    // One run of the generator; `allow_install` lets it fetch a missing library with pip.
    auto generate = [&](bool allow_install) -> util::Result<platform::ProcessOutput> {
        Json job = Json::object();
        job["format"] = *fmt;
        job["path"] = path;
        job["spec"] = spec;
        if (allow_install) job["allowInstall"] = true;
        const fs::path job_path =
            fs::absolute(deps.data_dir / ("docjob-" + util::new_uuid() + ".json"), ec);
        if (auto w = util::write_file_atomic_private(job_path, util::dump_json(job)); !w.ok()) {
            return Error("writing doc spec", w.error());
        }
        if (!python) {
            remove_quietly(job_path);
            return python.error();
        }
        platform::ProcessSpec run;
        run.program = util::utf8_bytes_of(python->program);
        run.args = python->leading_args;
        run.args.push_back(util::utf8_bytes_of(script));
        run.args.push_back(util::utf8_bytes_of(job_path));
        run.timeout = deps.time_limit;
        auto out = deps.runner->run(run, env.stop);
        remove_quietly(job_path);
        if (!out.ok())
            return Error("failed to run Python (is it installed and on PATH?)", out.error());
        return out;
    };

    if (auto kept = keep_for_undo(env, "create_document", path); !kept) return kept.error();
    const WrittenNote noted{env, path};
    auto out = generate(false);
    if (!out.ok()) return out.error();
    // A missing library is fetched from the network only with the user's word.
    if (out->exit_code == kNeedsInstallStatus) {
        const std::string last = last_error_line(out->err);
        if (last.starts_with(kNeedsInstallPrefix)) {
            const std::string package = last.substr(kNeedsInstallPrefix.size());
            const bool allowed =
                deps.approve &&
                deps.approve("create_document", "pip install " + package,
                             "This document needs the Python library " + package +
                                 ", which is not installed; pip would download it from the "
                                 "internet.",
                             env);
            if (!allowed) {
                return Error("document generation needs the Python library " + package +
                             ", and installing it from the internet was not allowed (install it "
                             "yourself, or ask the user)");
            }
            out = generate(true);
            if (!out.ok()) return out.error();
        }
    }
    if (out->timed_out) {
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(deps.time_limit).count();
        return Error("document generation timed out after " + std::to_string(secs) +
                     "s and was killed (Python may be stuck installing libraries — check the "
                     "internet connection)");
    }
    // Shutting down abandons the wait; the runner has killed the interpreter by then.
    if (out->stopped) return Error("python did not produce output");
    if (out->exit_code != 0) {
        return Error("document generation failed: " + last_error_line(out->err));
    }
    return "Created a valid " + *fmt + " document at " + path;
}

void register_document_tool(ToolRegistry& registry, DocumentToolDeps deps) {
    const std::filesystem::path home = deps.host.home;
    registry.add({
        .name = "create_document",
        .position = 320,
        .description =
            "Create a REAL, valid Office/PDF file. ALWAYS use this for xlsx/docx/pptx/pdf — NEVER "
            "write_file "
            "for those (it corrupts them). Give `format`, an absolute `path` (e.g. " +
            host_text(HostText::DocumentPathExample, deps.host) +
            R"(), and a `spec` object. Shapes — xlsx: )"
            R"({"sheets":[{"name":str,"headers":[str],"rows":[[cell,...]]}]}. docx & pdf: )"
            R"({"title":str,"blocks":[{"h1"|"h2"|"h3"|"p":str} | {"bullets":[str]} | )"
            R"({"table":{"headers":[str],"rows":[[cell,...]]}}]}. pptx: )"
            R"({"deck_title":str,"slides":[{"title":str,"bullets":[str],"notes":str}]}.)",
        .parameters = schema::object({{"format", schema::one_of({"xlsx", "docx", "pptx", "pdf"})},
                                      {"path", schema::of("string")},
                                      {"spec", schema::of("object")}},
                                     {"format", "path", "spec"}),
        .needs_shell = true,
        .handler = [deps = std::move(deps)](const Json& args, const CallEnv& env) -> ToolResult {
            auto path = arg_path(args, "path", deps.host.home);
            if (!path.ok()) return path.error();
            auto format = opt_str(args, "format");
            Json spec = args.is_object() && args.contains("spec") ? args["spec"] : Json::object();
            return create_document(deps, *path, format, spec, env);
        },
        .describe =
            [](const Json& a) {
                std::string format = util::ascii_upper(phrase_str(a, "format"));
                if (format.empty()) format = "document";
                return "Creating a " + format + " file: " + short_path(phrase_str(a, "path"));
            },
        .effect = writes_path_arg("path", home),
    });
}

}  // namespace ruvo::tools
