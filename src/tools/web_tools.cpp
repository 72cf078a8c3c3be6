/*
 * Wires three web tools into a registry as lambdas that read their JSON arguments and call the
 * function doing the work. A missing or unusable required argument ends the call early with the
 * error from arg_str. The search and fetch handlers share one immutable settings object, while the
 * request handler holds the approval callback instead.
 */
#include "tools/web_tools.hpp"

#include <memory>

#include "tools/args.hpp"
#include "tools/http_request.hpp"
#include "tools/web_fetch.hpp"
#include "tools/web_search.hpp"

namespace ruvo::tools {

void register_web_tools(ToolRegistry& registry, WebSettings settings, ApprovalFn approve) {
    auto shared = std::make_shared<const WebSettings>(std::move(settings));

    registry.add("web_search", [shared](const Json& args, const CallEnv& env) -> ToolResult {
        auto query = arg_str(args, "query");
        if (!query) return query.error();
        return web_search(*shared, *query, env);
    });

    registry.add("web_fetch", [shared](const Json& args, const CallEnv& env) -> ToolResult {
        auto url = arg_str(args, "url");
        if (!url) return url.error();
        return web_fetch(*shared, *url, env);
    });

    registry.add("http_request", [approve = std::move(approve)](const Json& args, const CallEnv& env) -> ToolResult {
        auto url = arg_str(args, "url");
        if (!url) return url.error();
        // Method and body are optional; headers are copied as the raw JSON value, with no check of
        // their shape here.
        HttpCall call;
        call.url = std::move(*url);
        call.method = opt_str(args, "method");
        call.body = opt_str(args, "body");
        if (args.is_object()) {
            if (auto it = args.find("headers"); it != args.end()) call.headers = *it;
        }
        return http_request(call, approve, env);
    });
}

}  // namespace ruvo::tools
