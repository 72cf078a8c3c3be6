// Tool-argument readers over the argument text a model sends: any text is read without a
// crash, the required and optional readers agree, and the shell-command classifier takes any
// command string.
#include "fuzz_support.hpp"
#include "platform/host.hpp"
#include "tools/args.hpp"
#include "tools/risky_patterns.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ruvo;
    // As the turn reads a call's arguments.
    const util::Json args = util::Json::parse(fuzz::as_text(data, size), nullptr, false);
    if (args.is_discarded()) return 0;
    for (const char* key : {"path", "command", "seconds", "index", "steps", "append", ""}) {
        auto s = tools::arg_str(args, key);
        auto o = tools::opt_str(args, key);
        fuzz::check(s.ok() == o.has_value() && (!o || *s == *o), "string readers disagree", key);
        if (auto p = tools::arg_path(args, key, "/home/fuzz")) {
            fuzz::check(*p == tools::expand_home(*s, "/home/fuzz"),
                        "path reader expands differently");
        }
        auto i = tools::arg_int(args, key);
        auto oi = tools::opt_int(args, key);
        fuzz::check(i.ok() == oi.has_value() && (!oi || *i == *oi), "integer readers disagree",
                    key);
        (void)tools::opt_bool(args, key);
        (void)tools::opt_number(args, key, 1.5);
    }
    if (auto command = tools::opt_str(args, "command")) {
        (void)tools::classify_command(*command, platform::ShellKind::PowerShell);
        (void)tools::classify_command(*command, platform::ShellKind::Bash);
    }
    return 0;
}
