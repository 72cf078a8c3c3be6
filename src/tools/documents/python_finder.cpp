#include "tools/documents/python_finder.hpp"

#include <chrono>

#include "util/path_text.hpp"
#include "util/text.hpp"

namespace ruvo::tools {
namespace {

// "Python 3.12.1" on stdout (older interpreters wrote it to stderr).
bool answers_as_python3(platform::ProcessRunner& runner, const PythonCommand& command,
                        std::stop_token stop) {
    platform::ProcessSpec probe;
    probe.program = util::utf8_bytes_of(command.program);
    probe.args = command.leading_args;
    probe.args.push_back("--version");
    probe.timeout = std::chrono::seconds(15);
    probe.max_output_bytes = 4096;
    auto out = runner.run(probe, stop);
    if (!out.ok() || out->exit_code != 0) return false;
    const std::string said(util::trim(out->out.empty() ? out->err : out->out));
    return said.starts_with("Python 3");
}

constexpr const char* kInstallOnWindows =
    "install Python 3 from https://www.python.org/downloads/ (tick \"Add python.exe to PATH\") "
    "or from the Microsoft Store, then ask again";

}  // namespace

bool is_store_python_alias(const std::filesystem::path& program) {
    const std::string text = util::ascii_lower(util::utf8_of(program));
    return text.find("\\microsoft\\windowsapps\\") != std::string::npos ||
           text.find("/microsoft/windowsapps/") != std::string::npos;
}

util::Result<PythonCommand> find_python(platform::ProcessRunner& runner, platform::HostOs os,
                                        std::stop_token stop) {
    if (os != platform::HostOs::Windows) {
        for (const char* name : {"python3", "python"}) {
            if (auto found = runner.find_program(name)) return PythonCommand{.program = *found};
        }
        return util::Error("failed to run Python (is it installed and on PATH?)");
    }
    struct Candidate {
        const char* name;
        std::vector<std::string> leading_args;
    };
    const Candidate candidates[] = {{"py", {"-3"}}, {"python", {}}, {"python3", {}}};
    std::vector<std::string> refused;  // found but not a working Python 3
    bool store_alias = false;
    for (const auto& c : candidates) {
        auto found = runner.find_program(c.name);
        if (!found) continue;
        const PythonCommand command{.program = *found, .leading_args = c.leading_args};
        if (answers_as_python3(runner, command, stop)) return command;
        if (is_store_python_alias(*found)) {
            store_alias = true;
        } else {
            refused.push_back(util::utf8_of(*found));
        }
    }
    if (stop.stop_requested()) return util::Error("stopped while looking for Python");
    std::string why = "failed to run Python (is it installed and on PATH?): ";
    if (store_alias && refused.empty()) {
        why +=
            "the python.exe on PATH is Windows' placeholder that only opens the Microsoft "
            "Store, not Python itself; ";
    } else if (!refused.empty()) {
        why += util::join(refused, ", ") + " did not answer as Python 3; ";
    } else {
        why += "no py launcher, python.exe or python3.exe was found; ";
    }
    return util::Error(why + kInstallOnWindows);
}

}  // namespace ruvo::tools
