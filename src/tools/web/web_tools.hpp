#pragma once
// Registers web_search, web_fetch and http_request.

#include "tools/tool_registry.hpp"
#include "tools/web/web_client.hpp"

namespace ruvo::tools {

void register_web_tools(ToolRegistry& registry, WebSettings settings, ApprovalFn approve);

}  // namespace ruvo::tools
