#include "agent/reflection.hpp"

#include "agent/context_fit.hpp"
#include "util/text.hpp"

namespace ruvo::agent {

// The keys named at the end are the ones parse_lessons reads, and the limit of three matches its
// loop, so the two have to change together.
const char* const kReflectionPrompt =
    "You are RUVO's self-reflection & self-improvement module. Extract 0-3 DURABLE lessons worth "
    "remembering for FUTURE tasks. Two kinds matter most: (1) MISTAKE-AVOIDANCE — if something "
    "FAILED or "
    "needed rework this run, save a concrete lesson on what went wrong and EXACTLY what to do "
    "instead next "
    "time (name the better tool/approach). Give these high importance (8-10). (2) reusable "
    "SKILLS/playbooks, the user's real preferences, and stable facts about their system. NEVER "
    "save "
    "lessons about refusing, safety, privacy, or content policy. Do NOT save one-off trivia or "
    "anything "
    "obvious. If nothing qualifies, return []. Respond with ONLY a JSON array of objects: "
    "{\"kind\":\"fact\"|\"preference\"|\"skill\"|\"episode\",\"title\":string,\"content\":string,"
    "\"tags\":[string],\"importance\":1-10}.";

std::vector<std::string> failure_lines(const std::vector<logger::Step>& steps) {
    std::vector<std::string> lines;
    for (const auto& s : steps) {
        // A result whose `ok` is unset carries no verdict and is not treated as a failure.
        if (s.kind == logger::StepKind::ToolResult && s.ok.has_value() && !*s.ok) {
            lines.push_back("tool `" + s.tool.value_or("") +
                            "` FAILED: " + util::take_chars(s.text, 180));
        } else if (s.kind == logger::StepKind::Verification) {
            lines.push_back(s.text);
        }
    }
    return lines;
}

bool should_reflect(const std::vector<logger::Step>& steps) {
    for (const auto& s : steps) {
        if (s.kind == logger::StepKind::ToolCall) return true;
    }
    // Reached only when no tool was called, so in practice a verification step is what makes such
    // a turn count.
    return !failure_lines(steps).empty();
}

std::string what_happened(const std::vector<llm::ChatMessage>& conversation) {
    std::string out;
    // The size is compared first because the subtraction is unsigned and would wrap for a short
    // conversation. With 20 messages the digest starts at index 6.
    std::size_t start = conversation.size() > 14 ? conversation.size() - 14 : 0;
    for (std::size_t i = start; i < conversation.size(); ++i) {
        const auto& m = conversation[i];
        std::string text;
        // A message that calls tools is reduced to their names, for example "(called tools: click,
        // wait)"; its arguments and any text beside them are left out.
        if (m.tool_calls && !m.tool_calls->empty()) {
            std::string names;
            for (const auto& c : *m.tool_calls) {
                if (!names.empty()) names += ", ";
                names += c.function.name;
            }
            text = "(called tools: " + names + ")";
        } else {
            text = util::truncate_text(m.content.value_or(""), 240);
        }
        // Blank messages produce no line but still use up one of the 14 places.
        if (util::trim(text).empty()) continue;
        // The message's own name is preferred over its role as the label.
        out += m.name.value_or(std::string(llm::to_string(m.role))) + ": " + text + "\n";
    }
    return out;
}

std::vector<Lesson> parse_lessons(const std::string& reply) {
    std::vector<Lesson> lessons;
    auto open = reply.find('[');
    if (open == std::string::npos) return lessons;
    auto close = reply.rfind(']');
    if (close == std::string::npos || close < open) return lessons;
    util::Json arr = util::parse_json(reply.substr(open, close - open + 1));
    if (arr.is_discarded() || !arr.is_array()) return lessons;

    std::size_t looked = 0;
    for (const auto& el : arr) {
        if (looked++ >= 3) break;
        if (!el.is_object()) continue;
        Lesson l;
        l.kind = util::json_string(el, "kind", "fact");
        l.title = std::string(util::trim(util::json_string(el, "title", "")));
        l.content = std::string(util::trim(util::json_string(el, "content", "")));
        if (l.title.empty() || l.content.empty()) continue;
        if (auto tags = el.find("tags"); tags != el.end() && tags->is_array()) {
            for (const auto& t : *tags) {
                if (t.is_string()) l.tags.push_back(t.get<std::string>());
            }
        }
        if (auto imp = util::json_uint(el, "importance"))
            l.importance = static_cast<std::uint8_t>(*imp & 0xFF);
        lessons.push_back(std::move(l));
    }
    return lessons;
}

void run_reflection(llm::ModelClient& model, const std::string& request,
                    const std::vector<llm::ChatMessage>& conversation,
                    const std::vector<logger::Step>& steps, const ReflectionHooks& hooks) {
    auto failures = failure_lines(steps);
    std::string problems;
    for (const auto& f : failures) {
        if (!problems.empty()) problems += '\n';
        problems += f;
    }
    if (problems.empty()) problems = "(none)";

    std::vector<llm::ChatMessage> messages = {
        llm::ChatMessage::system(kReflectionPrompt),
        llm::ChatMessage::user(
            "Goal: " + request + "\n\nWhat happened:\n" + what_happened(conversation) +
            "\n\nProblems/failures this run (learn to avoid these):\n" + problems)};
    auto reply = chat_fitted(model, std::move(messages));
    if (!reply) {
        hooks.record_step(logger::StepKind::Reflection,
                          "reflection skipped: " + reply.error().message);
        return;
    }
    int added = 0;
    for (const auto& lesson : parse_lessons(reply->content.value_or(""))) {
        if (!hooks.remember(lesson)) continue;
        hooks.record_step(logger::StepKind::Memory,
                          "learned [" + lesson.kind + "] " + lesson.title);
        ++added;
    }
    if (added == 0)
        hooks.record_step(logger::StepKind::Reflection, "nothing new worth remembering");
}

}  // namespace ruvo::agent
