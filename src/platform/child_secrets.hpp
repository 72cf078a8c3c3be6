#pragma once
// The variables a program RUVO starts never inherits: the model key, the bot token and the
// program's own secrets.

#include <string_view>

namespace ruvo::platform {

inline bool is_secret_variable(std::string_view name) {
    return name == "NVIDIA_API_KEY" || name == "RUVO_TELEGRAM_TOKEN" ||
           name.starts_with("RUVO_SECRET");
}

}  // namespace ruvo::platform
