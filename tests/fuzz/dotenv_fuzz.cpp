// Settings files: any text parses (bad lines are skipped), names are never empty and hold
// no line breaks or '=', and writing the pairs back in the quoted form reads the same pairs.
#include "fuzz_support.hpp"
#include "lib/dotenv.hpp"

namespace {

std::string quoted(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ruvo;
    const auto pairs = lib::parse_dotenv(fuzz::as_text(data, size));
    std::string again;
    for (const auto& [name, value] : pairs) {
        fuzz::check(!name.empty(), "empty variable name");
        fuzz::check(name.find_first_of("=\n\r") == std::string::npos,
                    "name with '=' or a line break", name);
        again += name + "=" + quoted(value) + "\n";
    }
    fuzz::check(lib::parse_dotenv(again) == pairs, "pairs written back read differently", again);
    return 0;
}
