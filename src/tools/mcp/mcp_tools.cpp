#include "tools/mcp/mcp_tools.hpp"

#include <cstdio>
#include <set>

#include "util/text.hpp"

namespace ruvo::tools::mcp {
namespace {

constexpr std::size_t kMaxName = 64;
constexpr std::size_t kMaxDescription = 1024;
constexpr std::size_t kApprovalArgsChars = 400;

std::string sanitized(const std::string& text) {
    std::string out;
    for (unsigned char ch : text) {
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                        (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
        out += ok ? static_cast<char>(ch) : '_';
    }
    return out;
}

// FNV-1a: a short, stable tag for a name that had to be cut.
std::string short_tag(const std::string& text) {
    std::uint32_t h = 2166136261u;
    for (unsigned char ch : text) {
        h ^= ch;
        h *= 16777619u;
    }
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", h);
    return std::string(buf, 6);
}

}  // namespace

std::string server_tool_name(const std::string& server, const std::string& tool) {
    std::string name = sanitized(server) + "__" + sanitized(tool);
    if (name.size() <= kMaxName) return name;
    const std::string tag = short_tag(server + "\n" + tool);
    return name.substr(0, kMaxName - tag.size() - 1) + "_" + tag;
}

std::vector<ToolDescriptor> server_tool_descriptors(std::shared_ptr<McpServers> servers,
                                                    const std::vector<McpToolEntry>& tools,
                                                    ApprovalFn approve) {
    std::vector<ToolDescriptor> out;
    std::set<std::string> taken;
    int position = kFirstServerToolPosition;
    for (const auto& entry : tools) {
        const std::string name = server_tool_name(entry.server, entry.tool.name);
        if (!taken.insert(name).second) continue;  // two tools that read the same once cleaned
        const std::string server = entry.server;
        const std::string tool = entry.tool.name;
        const bool read_only = entry.tool.read_only;
        ToolDescriptor d;
        d.name = name;
        d.position = position++;
        std::string description = entry.tool.description;
        if (description.empty()) description = "The tool \"" + tool + "\".";
        d.description =
            util::take_chars("(tool server \"" + server + "\") " + description, kMaxDescription);
        d.parameters = entry.tool.input_schema;
        d.handler = [servers, server, tool, read_only, approve, name](
                        const Json& args, const CallEnv& env) -> ToolResult {
            if (!read_only) {
                const std::string action =
                    server + ": " + tool + " " +
                    util::take_chars(util::dump_json(args), kApprovalArgsChars);
                const std::string reason =
                    "uses the tool \"" + tool + "\" of the tool server \"" + server + "\"";
                if (!(approve && approve(name, action, reason, env)))
                    return ToolOutput(kServerToolDeniedText, std::nullopt, kServerToolDeniedText);
            }
            auto result = servers->call(server, tool, args, env.stop);
            if (!result) return result.error();
            if (result->is_error)
                return util::Error(result->text.empty() ? "the tool failed" : result->text);
            return ToolOutput(result->text.empty() ? "(the tool returned nothing)" : result->text,
                              std::nullopt, server);
        };
        // What a server hands back came from outside RUVO unless the server says its tool
        // stays within this machine; what such a tool is asked may carry data read here.
        if (entry.tool.open_world) {
            d.outside_source = [server](const Json&, const CallEnv&) -> std::optional<std::string> {
                return "the tool server " + server;
            };
            d.effect = [](const Json& args) -> std::optional<CallEffect> {
                return CallEffect{.kind = CallEffect::Kind::Sends, .target = util::dump_json(args)};
            };
        } else {
            d.reads_local = true;
        }
        d.status = [tool](const Json&) { return "using " + tool + "..."; };
        d.describe = [server, tool](const Json&) {
            return "Using " + tool + " of the tool server " + server;
        };
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace ruvo::tools::mcp
