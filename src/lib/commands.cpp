/*
 * Keeps the table of named commands that the page can invoke, and runs one on request. A request
 * goes through invoke_command, which looks the name up, checks the JSON arguments against the
 * entry's specs and then calls its body with the shared AppState; the bodies read their required
 * arguments without checking them again, so that order must hold. The table is built on first use
 * and does not change afterwards. The last functions edit ruvo.env: a key pasted into the chat is
 * sealed first and then written together with its host.
 */
#include "lib/commands.hpp"

#include "lib/build_config.hpp"
#include "lib/local_models.hpp"
#include "lib/mcp_commands.hpp"
#include "lib/window_control.hpp"
#include "llm/model_check.hpp"
#include "platform/autostart.hpp"
#include "platform/program_start.hpp"
#include "util/app_events.hpp"
#include "util/file_io.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace ruvo::lib {
namespace {

using util::Json;
using util::Result;

// The words complete the "expected ..." part of the validate_args error. Both places treat
// whatever is not String as a boolean, so a new ArgType needs a case in each.
const char* type_name(ArgType t) {
    return t == ArgType::String ? "a string" : "a boolean";
}

// Any ASCII or Unicode white space character.
bool has_white_space(const std::string& s) {
    // Walks the text one UTF-8 character at a time, because trim can only recognise a multi-byte
    // space when it gets all of its bytes. The lead byte gives the length: U+3000 is E3 80 80, and
    // E3 lies between E0 and F0, so three bytes are tested together.
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 1;
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0xF0)
            len = 4;
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC0)
            len = 2;
        // The length is capped at the bytes left, so text cut off inside a character is not read
        // past its end. A character that trim reduces to nothing is white space.
        std::string_view ch(s.data() + i, std::min(len, s.size() - i));
        if (util::trim(ch).empty()) return true;
        i += len;
    }
    return false;
}

// Takes one of three ways: blank text is accepted and dropped, a pasted key is installed and
// saved, and other text is queued for the agent. The key branch returns before the queue, so a key
// is not passed on as a chat job.
Result<Json> send_message(AppState& st, const Json& args) {
    const std::string text(util::trim(args["text"].get<std::string>()));
    if (text.empty()) return Json(nullptr);
    if (is_pasted_key(text)) {
        // The client gets the key before the attempt to save it, so a failed save still leaves a
        // working key until the program closes.
        st.model_client->set_api_key(text);
        st.status->has_key.store(true);
        // Starts out as a failure, so without protected storage the warning and the chat message
        // below report that nothing was saved.
        util::Result<void> saved = util::Error("no protected storage on this system");
        if (st.platform.secrets)
            saved =
                save_api_key(st.data_dir, text, st.model_client->key_host(), *st.platform.secrets);
        if (!saved) {
            util::log_warn("ruvo_lib", "the API key could not be saved",
                           {{"error", saved.error().full()}});
        }
        util::EventEmitter(*st.events)
            .chat_message(util::new_uuid(), llm::to_string(llm::Role::Assistant),
                          saved ? "🔑 Got your key — saved and active! Give me a task. 🐾"
                                : "⚠️ Got your key, but it could not be saved (" +
                                      saved.error().message +
                                      "). It works until RUVO closes; paste it again after "
                                      "a restart.");
        return Json(nullptr);
    }
    if (!st.jobs->send(agent::ChatJob{text})) return util::Error("agent unavailable: queue closed");
    return Json(nullptr);
}

// Each value is loaded on its own, not under one lock, so a change made meanwhile can show in one
// field and not in another. With no model known, "model" is null.
Json status_report(AppState& st) {
    Json j = Json::object();
    j["paused"] = st.status->paused.load();
    j["busy"] = st.status->busy.load();
    auto m = st.status->model();
    j["model"] = m ? Json(*m) : Json(nullptr);
    j["hasKey"] = st.status->has_key.load();
    j["hideShortcut"] = st.hide_shortcut->load();
    return j;
}

Json telegram_status(AppState& st) {
    if (st.telegram) return st.telegram->status_json();
    return Json{{"enabled", false}, {"hasToken", false}, {"connected", false}};
}

// A spec lists only required arguments, as validate_args rejects a call that lacks one. An
// optional argument stays out of the list, and the body must check its presence and type itself,
// as ruvo_approve does with "session". Names must be unique: find_command returns the first match,
// so a later entry of the same name would not be reached.
std::vector<Command> build_commands() {
    using A = ArgType;
    // Shared reply for commands with nothing to report. The bodies capture it by value because
    // they live on in the table after this function has returned.
    auto null = [] { return Result<Json>(Json(nullptr)); };
    std::vector<Command> c;
    c.push_back({"ruvo_send_message", {{"text", A::String}}, send_message});
    c.push_back({"ruvo_cancel", {}, [null](AppState& st, const Json&) {
                     st.status->cancel_turn();
                     return null();
                 }});
    c.push_back({"ruvo_get_status", {}, [](AppState& st, const Json&) {
                     return Result<Json>(status_report(st));
                 }});
    c.push_back({"ruvo_set_paused", {{"paused", A::Bool}}, [null](AppState& st, const Json& a) {
                     st.status->paused.store(a["paused"].get<bool>());
                     return null();
                 }});
    c.push_back({"ruvo_set_corner",
                 {{"corner", A::String}},
                 [](AppState& st, const Json& a) -> Result<Json> {
                     auto r = set_corner(st, a["corner"].get<std::string>());
                     if (!r) return r.error();
                     return Json(nullptr);
                 }});
    c.push_back({"ruvo_set_chat_open", {{"open", A::Bool}}, [null](AppState& st, const Json& a) {
                     set_chat_open(st, a["open"].get<bool>());
                     return null();
                 }});
    c.push_back({"ruvo_list_runs", {}, [](AppState& st, const Json&) {
                     return Result<Json>(st.runs->list_json());
                 }});
    c.push_back(
        {"ruvo_undo_run", {{"id", A::String}}, [](AppState& st, const Json& a) -> Result<Json> {
             if (!st.undo) return util::Error("no file changes recorded for this run");
             auto report = st.undo->undo(a["id"].get<std::string>());
             if (!report) return report.error();
             return tools::to_json(*report);
         }});
    c.push_back({"ruvo_get_run", {{"id", A::String}}, [](AppState& st, const Json& a) {
                     const std::string id = a["id"].get<std::string>();
                     Json run = st.runs->get_json(id);
                     // The page offers the undo while the old versions are still kept.
                     if (run.is_object() && st.undo)
                         run["undoable"] = !st.undo->changes(id).empty();
                     return Result<Json>(run);
                 }});
    c.push_back({"ruvo_list_memories", {}, [](AppState& st, const Json&) {
                     return Result<Json>(memory::to_json(st.memory->list()));
                 }});
    c.push_back({"ruvo_clear_memory", {}, [null](AppState& st, const Json&) {
                     st.memory->clear();
                     return null();
                 }});
    c.push_back({"ruvo_get_history", {}, [](AppState& st, const Json&) {
                     return Result<Json>(st.status->history.to_json());
                 }});
    c.push_back({"ruvo_new_chat", {}, [](AppState& st, const Json&) -> Result<Json> {
                     if (!st.jobs->send(agent::NewChatJob{}))
                         return util::Error("agent unavailable: queue closed");
                     return Json(nullptr);
                 }});
    c.push_back({"ruvo_approve",
                 {{"id", A::String}, {"approved", A::Bool}},
                 [null](AppState& st, const Json& a) {
                     // Approved with "session": true goes to allow_for_session alone. Approved
                     // without it, or with no session handler set, goes to answer_approval as a
                     // yes. A refusal goes there as a no, even if the page also sent "session":
                     // true.
                     const std::string id = a["id"].get<std::string>();
                     const bool approved = a["approved"].get<bool>();
                     // "session": true allows this exact action again without asking.
                     const bool session = approved && a.contains("session") &&
                                          a["session"].is_boolean() && a["session"].get<bool>();
                     if (session && st.allow_for_session) {
                         st.allow_for_session(id);
                     } else if (st.answer_approval) {
                         st.answer_approval(id, approved);
                     }
                     return null();
                 }});
    // The approval requests still waiting, as their "ruvo://approval" events carried them.
    c.push_back({"ruvo_list_approvals", {}, [](AppState& st, const Json&) {
                     Json out = Json::array();
                     if (st.approvals) {
                         for (const auto& r : st.approvals->open_requests())
                             out.push_back(
                                 util::approval_request_payload(r.id, r.tool, r.action, r.reason));
                     }
                     return Result<Json>(std::move(out));
                 }});
    c.push_back({"ruvo_get_telegram", {}, [](AppState& st, const Json&) {
                     return Result<Json>(telegram_status(st));
                 }});
    c.push_back({"ruvo_set_telegram",
                 {{"token", A::String}, {"enabled", A::Bool}},
                 [](AppState& st, const Json& a) {
                     if (st.telegram)
                         st.telegram->update(a["token"].get<std::string>(),
                                             a["enabled"].get<bool>());
                     return Result<Json>(telegram_status(st));
                 }});
    c.push_back({"ruvo_toggle_hidden", {}, [](AppState& st, const Json&) {
                     return Result<Json>(Json(toggle_hidden(st)));
                 }});
    c.push_back({"ruvo_delete_run", {{"id", A::String}}, [null](AppState& st, const Json& a) {
                     st.runs->remove(a["id"].get<std::string>());
                     return null();
                 }});
    c.push_back({"ruvo_clear_runs", {}, [null](AppState& st, const Json&) {
                     st.runs->clear();
                     return null();
                 }});
    c.push_back(
        {"ruvo_get_autostart", {}, [](AppState&, const Json&) {
             return Result<Json>(Json{{"enabled", platform::make_user_autostart()->enabled()}});
         }});
    c.push_back({"ruvo_set_autostart",
                 {{"enabled", A::Bool}},
                 [](AppState&, const Json& a) -> Result<Json> {
                     const auto entry = platform::make_user_autostart();
                     auto r = entry->set(a["enabled"].get<bool>(), platform::running_program());
                     if (!r) return r.error();
                     // Asks the entry again after the change instead of echoing the argument, so
                     // the page shows the state that is really in place.
                     return Json{{"enabled", entry->enabled()}};
                 }});
    // What this desktop session gives (the start-up log's facts), for the settings view.
    // The consent given since the start (asked on first use) is read as it is now.
    c.push_back({"ruvo_get_session", {}, [](AppState& st, const Json&) {
                     // A copy, so refreshing the consent for this reply leaves the session facts
                     // kept in AppState as they were.
                     platform::DesktopSession session = st.platform.host.session;
                     if (st.platform.refresh_session) st.platform.refresh_session(session);
                     Json facts = Json::array();
                     for (const auto& [name, value] : platform::session_facts(session))
                         facts.push_back({{"name", name}, {"value", value}});
                     return Result<Json>(Json{{"facts", std::move(facts)}});
                 }});
    c.push_back({"ruvo_find_local_models", {}, [](AppState& st, const Json&) {
                     return Result<Json>(refresh_local_models(st));
                 }});
    c.push_back({"ruvo_test_models", {}, [](AppState& st, const Json&) {
                     Json out = Json::array();
                     for (const auto& check : llm::check_models(*st.model_client, *st.clock))
                         out.push_back(llm::to_json(check));
                     return Result<Json>(std::move(out));
                 }});
    add_mcp_commands(c);
    return c;
}

}  // namespace

bool is_pasted_key(const std::string& trimmed) {
    // The caller must trim first: a leading blank would make the prefix test fail. The white space
    // test keeps a sentence that merely begins with the prefix an ordinary chat message.
    return trimmed.size() >= 6 && trimmed.starts_with(RUVO_KEY_PREFIX) && !has_white_space(trimmed);
}

const std::vector<Command>& commands() {
    // Initialised once even if several threads arrive together, and const from then on, so the
    // pointers that find_command returns stay valid while the program runs.
    static const std::vector<Command> all = build_commands();
    return all;
}

const Command* find_command(const std::string& name) {
    for (const auto& c : commands()) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

// Stops at the first argument that fails, in spec order. Keys that no spec names are let through,
// which is how "session" reaches ruvo_approve. For ruvo_undo_run, {"id": null} is reported as a
// missing key and {"id": 5} as "expected a string".
util::Result<void> validate_args(const Command& command, const util::Json& args) {
    if (!args.is_object()) {
        return util::Error("invalid arguments for command " + command.name +
                           ": expected a JSON object");
    }
    for (const auto& spec : command.args) {
        auto it = args.find(spec.name);
        if (it == args.end() || it->is_null()) {
            return util::Error("invalid args `" + spec.name + "` for command `" + command.name +
                               "`: missing required key " + spec.name);
        }
        const bool ok = spec.type == ArgType::String ? it->is_string() : it->is_boolean();
        if (!ok) {
            return util::Error("invalid args `" + spec.name + "` for command `" + command.name +
                               "`: expected " + type_name(spec.type));
        }
    }
    return {};
}

util::Result<util::Json> invoke_command(AppState& state, const std::string& name,
                                        const util::Json& args) {
    const Command* c = find_command(name);
    if (c == nullptr) return util::Error("unknown command " + name);
    if (auto v = validate_args(*c, args); !v) return v.error();
    return c->run(state, args);
}

namespace {

// ruvo.env with each of `entries` set, every other line kept.
util::Result<void> set_env_lines(const std::filesystem::path& data_dir,
                                 const std::vector<std::pair<std::string, std::string>>& entries) {
    const auto path = data_dir / "ruvo.env";
    auto existing = util::read_file(path);
    const std::string old = existing ? *existing : std::string();
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splits the old text into lines and leaves out those that set one of the names; the new
    // values are appended after the rest. With RUVO_KEY_HOST set to new,
    // "A=1\r\nRUVO_KEY_HOST=old\n" becomes "A=1\nRUVO_KEY_HOST=new": line ends turn into plain \n,
    // and a final newline adds no empty line, so repeated saves do not grow the file.
    while (start < old.size()) {
        std::size_t nl = old.find('\n', start);
        std::string line =
            old.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        start = nl == std::string::npos ? old.size() : nl + 1;
        std::size_t lead = 0;
        while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
        // Comparing with the name plus "=" keeps a longer name such as RUVO_KEY_HOST2 from being
        // taken for RUVO_KEY_HOST. Leading blanks are skipped for the test only; a kept line goes
        // back with them.
        bool replaced = false;
        for (const auto& [name, value] : entries)
            replaced |= std::string_view(line).substr(lead).starts_with(name + "=");
        if (!replaced) lines.push_back(std::move(line));
    }
    for (const auto& [name, value] : entries) lines.push_back(name + "=" + value);
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return util::write_file_atomic_private(path, out);
}

}  // namespace

util::Result<void> save_api_key(const std::filesystem::path& data_dir, const std::string& key,
                                const std::string& host, platform::SecretBox& box) {
    // Sealing comes before the file is touched, so a failure here leaves the earlier key and host
    // in place.
    auto sealed = seal_api_key(key, box);
    if (!sealed) return sealed.error();  // never fall back to writing the key in the clear
    // Both names go into one call, so the file does not pair a new key with the host of an earlier
    // one.
    return set_env_lines(data_dir, {{"NVIDIA_API_KEY", *sealed}, {"RUVO_KEY_HOST", host}});
}

util::Result<void> save_env_value(const std::filesystem::path& data_dir, const std::string& name,
                                  const std::string& value) {
    // Nothing is sealed here: the value lands in the file as readable text, so the API key must go
    // through save_api_key instead.
    return set_env_lines(data_dir, {{name, value}});
}

}  // namespace ruvo::lib
