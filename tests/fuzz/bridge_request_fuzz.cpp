// The bridge's request head and command arguments. Input: a request head, a blank line and
// the body. Any head parses or is refused, ambiguous ones always refused; a command request's
// body is checked against the command's argument specs, and arguments that pass have the
// declared types.
#include <regex>

#include "fuzz_support.hpp"
#include "lib/commands.hpp"
#include "lib/loopback_http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ruvo;
    const std::string_view text = fuzz::as_text(data, size);
    const auto blank = text.find("\r\n\r\n");
    const std::string_view head = text.substr(0, blank);
    const std::string_view body =
        blank == std::string_view::npos ? std::string_view{} : text.substr(blank + 4);

    lib::HttpRequest req;
    if (!lib::parse_request_head(head, req)) return 0;
    fuzz::check(!req.target.empty() && req.target.front() == '/', "a target without a leading /");
    fuzz::check(req.target.starts_with(req.path), "the path is not the start of the target");
    // What two readers could take two ways never parses: a NUL, or a second length, host or
    // token.
    fuzz::check(head.find('\0') == std::string_view::npos, "a head with a NUL parsed");
    int lengths = 0, hosts = 0, tokens = 0;
    for (const auto& [name, value] : req.headers) {
        fuzz::check(!name.empty(), "a header without a name");
        fuzz::check(req.has_header(name), "a parsed header is not found");
        lengths += name == "content-length";
        hosts += name == "host";
        tokens += name == "authorization";
    }
    fuzz::check(lengths <= 1 && hosts <= 1 && tokens <= 1, "a repeated header parsed");
    (void)req.header("content-length");

    static const std::regex invoke_path(R"(/api/invoke/([A-Za-z0-9_]+))");
    std::smatch m;
    if (!std::regex_match(req.path, m, invoke_path)) return 0;
    const lib::Command* command = lib::find_command(m[1]);
    if (command == nullptr) return 0;
    const util::Json args =
        body.empty() ? util::Json::object() : util::Json::parse(body, nullptr, false);
    if (args.is_discarded()) return 0;
    if (!lib::validate_args(*command, args).ok()) return 0;
    fuzz::check(args.is_object(), "arguments that are not an object passed");
    for (const auto& spec : command->args) {
        auto it = args.find(spec.name);
        if (it == args.end()) continue;
        const bool typed = spec.type == lib::ArgType::String ? it->is_string() : it->is_boolean();
        fuzz::check(typed, "an argument of the wrong type passed", spec.name);
    }
    return 0;
}
