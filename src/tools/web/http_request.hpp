#pragma once
// `http_request`: one raw HTTP call to an API; anything but GET and HEAD needs the user's yes.

#include <optional>
#include <string>
#include <string_view>

#include "tools/tool_registry.hpp"

namespace ruvo::tools {

inline constexpr std::string_view kHttpDeniedText =
    "The user DENIED this request. Do NOT retry it; explain what you wanted to send and ask how "
    "they'd like to proceed.";
inline constexpr std::string_view kHttpApprovalReason = "sends data to an external service";

struct HttpCall {
    std::string url;  // as the model wrote it
    std::optional<std::string> method;
    std::optional<std::string> body;
    Json headers;  // used only when it is an object
};

ToolResult http_request(const HttpCall& call, const ApprovalFn& approve, const CallEnv& env);

}  // namespace ruvo::tools
