/*
 * Shrinks a model request until its estimated tokens, plus room for the reply, fit the context
 * window. fit_request handles the agent's own requests: a Fitter copies the conversation and tools
 * and applies its cuts in a fixed order, stopping once the request fits and noting each cut.
 * chat_fitted is the simpler path for a single call without tools; it shortens the longest message
 * and then sends the request. Both scale the local estimate by the model's token ratio and a
 * margin, and both take the reply's share from reply_room.
 */
#include "agent/context_fit.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "agent/conversation.hpp"
#include "util/text.hpp"

namespace ruvo::agent {
namespace {

using llm::ChatMessage;
using llm::Role;
using util::Json;

constexpr double kToolResultShare = 0.15;  // of the window, per tool result
// Results are cut to this size only when they exceed it by more than 80 bytes: one of 450 bytes
// stays whole, one of 500 is cut to 400 plus the marker.
constexpr std::size_t kOlderResultBytes = 400;
// The last cut leaves at least this much of the system prompt.
constexpr std::size_t kSystemHeadBytes = 1500;
// The estimate is rough: a twentieth more is counted so that small errors do not overflow.
constexpr double kMargin = 1.05;

// A byte length cut at a character boundary, with the marker after it.
std::string shortened(const std::string& text, std::size_t bytes, const char* marker) {
    // Stepping back, not forward, keeps the text within `bytes`; the marker is added on top. When
    // nothing is cut, text[size] is the terminating null, which ends the loop at once.
    std::size_t cut = std::min(bytes, text.size());
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + marker;
}

// Serves one request: run() moves the result out, so it must be called only once. It keeps a
// reference to the FitInput, which must outlive it.
class Fitter {
  public:
    // `needed` is taken before any cut and so records what the whole request would have required.
    // The tools estimate must be set first, because estimate() adds it.
    explicit Fitter(const FitInput& in)
        : in_(in), ratio_(std::clamp(in.ratio, 0.5, 3.0)), room_(reply_room(in.window)) {
        out_.messages = in.conversation;
        out_.tools = in.catalogue.is_array() ? in.catalogue : Json::array();
        tools_estimate_ = estimate_tools(out_.tools);
        out_.needed = server_tokens(estimate()) + room_;
    }

    // Each step runs only if the ones before it did not suffice. The reply gets whatever the
    // window has left, but at least room_ and at most kMaxReplyTokens. If even the last cut is not
    // enough, the request is still returned, with `fits` false.
    FittedRequest run() {
        if (!fits()) cap_tool_results();
        if (!fits()) drop_old_exchanges();
        if (!fits()) shorten_older_results();
        if (!fits()) drop_unused_groups();
        if (!fits()) cut_system_tail();
        out_.estimated = estimate();
        out_.fits = fits();
        const std::size_t used = server_tokens(out_.estimated);
        out_.max_tokens =
            std::min(kMaxReplyTokens,
                     used < in_.window && in_.window - used > room_ ? in_.window - used : room_);
        return std::move(out_);
    }

  private:
    std::size_t estimate() const { return estimate_tokens(out_.messages) + tools_estimate_; }
    // Rounds up: an estimate of 1,000 at ratio 1 counts as 1,050.
    std::size_t server_tokens(std::size_t estimated) const {
        return static_cast<std::size_t>(
            std::ceil(static_cast<double>(estimated) * ratio_ * kMargin));
    }
    // A window of 0 counts as fitting, so no cut is made.
    bool fits() const { return in_.window == 0 || server_tokens(estimate()) + room_ <= in_.window; }
    // Bytes of text that make `tokens` of the server's.
    std::size_t bytes_for(double tokens) const {
        // The inverse of server_tokens, at four bytes per estimated token.
        return static_cast<std::size_t>(tokens / (ratio_ * kMargin) * 4.0);
    }

    void cap_tool_results() {
        // With a window of 8,000 and ratio 1 the cap is 1,200 server tokens, or 4,571 bytes. It
        // applies to every tool result, the newest included.
        const std::size_t cap = bytes_for(static_cast<double>(in_.window) * kToolResultShare);
        std::size_t n = 0;
        for (auto& m : out_.messages) {
            if (m.role == Role::Tool && m.content && m.content->size() > cap) {
                m.content = shortened(*m.content, cap, kFitMarker);
                ++n;
            }
        }
        if (n > 0)
            out_.cuts.push_back("capped " + std::to_string(n) + " tool result(s) to " +
                                std::to_string(cap) + " bytes");
    }

    // Where the current task begins: its user message, with the system messages (recall, the
    // date) just before it.
    std::size_t task_start() const {
        const auto& msgs = out_.messages;
        std::size_t u = msgs.size();
        // Visits the last index down to 1; message 0 is never taken for the task. Without a user
        // message the result is 1, which tells drop_old_exchanges that there is nothing old.
        for (std::size_t i = msgs.size(); i-- > 1;) {
            if (msgs[i].role == Role::User) {
                u = i;
                break;
            }
        }
        if (u == msgs.size()) return 1;
        while (u > 1 && msgs[u - 1].role == Role::System) --u;
        return u;
    }

    // Whole old exchanges leave, oldest first, each from a user message on.
    void drop_old_exchanges() {
        const std::size_t start = task_start();
        if (start <= 1) return;
        std::size_t dropped = 0;
        auto& msgs = out_.messages;
        // `start - dropped` is where the task stands after the erasures so far. With system, U, A,
        // U, A, task, start is 5: the first pass erases indexes 1 and 2, the second does the same,
        // and the task ends up at 1. Cutting only at user messages keeps tool calls together with
        // the results that follow them.
        while (!fits() && start - dropped > 1) {
            // The next user message after the first kept one, or the task itself.
            std::size_t next = start - dropped;
            for (std::size_t i = 2; i < start - dropped; ++i) {
                if (msgs[i].role == Role::User) {
                    next = i;
                    break;
                }
            }
            msgs.erase(msgs.begin() + 1, msgs.begin() + static_cast<std::ptrdiff_t>(next));
            dropped += next - 1;
        }
        if (dropped > 0)
            out_.cuts.push_back("left out " + std::to_string(dropped) + " older message(s)");
    }

    // The current task's tool results before its newest ones are cut short.
    void shorten_older_results() {
        auto& msgs = out_.messages;
        // Results after the newest assistant message with tool calls stay whole, as the model has
        // yet to act on them. If there is no such message, every tool result may be shortened.
        std::size_t newest_calls = msgs.size();
        for (std::size_t i = msgs.size(); i-- > 0;) {
            if (msgs[i].role == Role::Assistant && msgs[i].tool_calls) {
                newest_calls = i;
                break;
            }
        }
        std::size_t n = 0;
        for (std::size_t i = 1; i < newest_calls && !fits(); ++i) {
            auto& m = msgs[i];
            if (m.role == Role::Tool && m.content && m.content->size() > kOlderResultBytes + 80) {
                m.content = shortened(*m.content, kOlderResultBytes, kTrimMarker);
                ++n;
            }
        }
        if (n > 0) out_.cuts.push_back("shortened " + std::to_string(n) + " older tool result(s)");
    }

    void drop_unused_groups() {
        std::set<std::string> used;
        // Reads the original conversation, not the trimmed copy, so a tool called in an exchange
        // already dropped still counts as used.
        for (const auto& m : in_.conversation) {
            if (!m.tool_calls) continue;
            for (const auto& c : *m.tool_calls) used.insert(c.function.name);
        }
        // The groups, most needed first; tools in none are groups of their own, after them.
        std::vector<ToolGroup> groups = in_.groups;
        std::set<std::string> grouped;
        for (const auto& g : groups) grouped.insert(g.tools.begin(), g.tools.end());
        for (const auto& t : out_.tools) {
            const std::string name = t.value("function", Json::object()).value("name", "");
            if (!name.empty() && !grouped.contains(name)) groups.push_back({name, {name}});
        }
        std::vector<std::string> left_out;
        std::set<std::string> removed;
        // Goes from the least needed group backwards, which means ungrouped tools are the first to
        // leave.
        for (auto g = groups.rbegin(); g != groups.rend() && !fits(); ++g) {
            const bool in_use = std::any_of(g->tools.begin(), g->tools.end(),
                                            [&](const std::string& t) { return used.contains(t); });
            if (in_use) continue;
            removed.insert(g->tools.begin(), g->tools.end());
            Json kept = Json::array();
            for (const auto& t : out_.tools) {
                if (!removed.contains(t.value("function", Json::object()).value("name", "")))
                    kept.push_back(t);
            }
            if (kept.size() == out_.tools.size()) continue;  // none of its tools was offered
            out_.tools = std::move(kept);
            // fits() relies on this stored figure, so it must be refreshed whenever the tool list
            // changes.
            tools_estimate_ = estimate_tools(out_.tools);
            left_out.push_back(g->name);
        }
        if (!left_out.empty())
            out_.cuts.push_back("left out the tools of " + util::join(left_out, ", "));
    }

    void cut_system_tail() {
        if (out_.messages.empty() || out_.messages[0].role != Role::System ||
            !out_.messages[0].content)
            return;
        std::string& prompt = *out_.messages[0].content;
        // Positive because run() calls this only when the request does not fit; a negative value
        // could not be converted to a size. At ratio 1, 105 tokens over means cutting 400 + 16
        // bytes, so a prompt of 10,000 keeps 9,584.
        const double over = static_cast<double>(server_tokens(estimate()) + room_) -
                            static_cast<double>(in_.window);
        const std::size_t cut = bytes_for(over) + 16;
        const std::size_t keep = std::max(std::min(kSystemHeadBytes, prompt.size()),
                                          prompt.size() > cut ? prompt.size() - cut : 0);
        if (keep >= prompt.size()) return;
        prompt = util::truncate_text(prompt, keep);
        out_.cuts.push_back("cut the system prompt to its first " + std::to_string(keep) +
                            " bytes");
    }

    const FitInput& in_;
    const double ratio_;
    const std::size_t room_;
    FittedRequest out_;
    std::size_t tools_estimate_ = 0;
};

}  // namespace

std::size_t reply_room(std::size_t window) {
    // A quarter of the window: 512 tokens would give 128, which is raised to 256. std::clamp
    // requires kMaxReplyTokens to be at least 256.
    return std::clamp<std::size_t>(window / 4, 256, kMaxReplyTokens);
}

std::size_t estimate_tools(const util::Json& tools) {
    if (!tools.is_array() || tools.empty()) return 0;
    return util::dump_json(tools).size() / 4;
}

FittedRequest fit_request(const FitInput& in) {
    return Fitter(in).run();
}

// The first model in the chain stands for the request. An empty chain gives an empty name, and the
// default window applies when none is known for the name.
std::pair<std::string, llm::ContextWindow> window_in_use(const llm::ModelClient& model) {
    const auto chain = model.chain_order(model.service().models);
    const std::string name = chain.empty() ? "" : chain.front();
    return {name, model.context_window(name).value_or(model.default_window())};
}

util::Result<llm::ModelReply> chat_fitted(llm::ModelClient& model,
                                          std::vector<llm::ChatMessage> messages) {
    const auto in_use = window_in_use(model);
    const std::string& name = in_use.first;
    const llm::ContextWindow& window = in_use.second;
    // Unlike Fitter's ratio_, this one already includes the margin.
    const double ratio = std::clamp(model.token_ratio(name), 0.5, 3.0) * kMargin;
    const std::size_t room = reply_room(window.tokens);
    // Computed in double because the result is negative once the request fits; unsigned arithmetic
    // would wrap.
    auto over = [&]() -> double {
        return static_cast<double>(estimate_tokens(messages)) * ratio + static_cast<double>(room) -
               static_cast<double>(window.tokens);
    };
    while (over() > 0) {
        auto longest = std::max_element(
            messages.begin(), messages.end(), [](const ChatMessage& a, const ChatMessage& b) {
                return a.content.value_or("").size() < b.content.value_or("").size();
            });
        // Below 800 bytes there is little left to gain, so the request is sent as it stands, even
        // if it is still too large.
        if (longest == messages.end() || !longest->content || longest->content->size() < 800) break;
        // Converts the excess to bytes: 1,050 tokens over at a combined ratio of 1.05 gives 4,000
        // + 64. The message keeps at least 600 bytes before the marker.
        const std::size_t cut = static_cast<std::size_t>(over() / ratio * 4.0) + 64;
        const std::size_t size = longest->content->size();
        longest->content =
            shortened(*longest->content, size > cut + 600 ? size - cut : 600, kFitMarker);
    }
    llm::ChatOptions options;
    const double used = static_cast<double>(estimate_tokens(messages)) * ratio;
    options.max_tokens =
        used + static_cast<double>(room) <= static_cast<double>(window.tokens)
            ? std::min(kMaxReplyTokens, window.tokens - static_cast<std::size_t>(used))
            : room;
    return model.chat(messages, util::Json::array(), options);
}

}  // namespace ruvo::agent
