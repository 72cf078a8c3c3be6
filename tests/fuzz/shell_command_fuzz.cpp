// The POSIX command-line splitter behind the approval check: any line (the model writes it)
// is taken apart without a crash or a hang, and every command position it names is a word of
// its command.
#include "fuzz_support.hpp"
#include "platform/host.hpp"
#include "tools/risky_patterns.hpp"
#include "tools/shell_commands.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ruvo;
    const std::string_view line = fuzz::as_text(data, size);
    for (const auto& cmd : tools::split_commands(line)) {
        for (std::size_t i : tools::command_positions(cmd.words)) {
            fuzz::check(i < cmd.words.size(), "a command position past the words");
            (void)tools::program_name(cmd.words[i]);
        }
    }
    (void)tools::classify_command(line, platform::ShellKind::Bash);
    (void)tools::classify_command(line, platform::ShellKind::PowerShell);
    return 0;
}
