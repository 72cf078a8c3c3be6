#pragma once
// The approval request as a Telegram message: its text, its Allow / Deny buttons, and the
// button data read back when one is pressed. Both ends of the "appr:<id>:<0|1>" format live here.

#include <optional>
#include <string>
#include <string_view>

#include "util/json_io.hpp"

namespace ruvo::telegram {

// The message text: the reason in a sentence and the action, cut to 600 characters.
std::string approval_text(std::string_view action, std::string_view reason);

// The inline keyboard with one row: Allow (data "appr:<id>:1") and Deny ("appr:<id>:0").
util::Json approval_markup(std::string_view id);

struct ApprovalPress {
    std::string id;
    bool allow = false;
};

// The press a button's callback data stands for; nullopt for data that is not an approval.
std::optional<ApprovalPress> parse_approval_press(std::string_view data);

}  // namespace ruvo::telegram
