#pragma once
// `web_fetch`: one page as plain text, with the page-reader service as the fallback for pages
// that show little without scripts.

#include <string>

#include "tools/tool_registry.hpp"
#include "tools/web/web_client.hpp"

namespace ruvo::tools {

ToolResult web_fetch(const WebSettings& settings, const std::string& url, const CallEnv& env);

}  // namespace ruvo::tools
