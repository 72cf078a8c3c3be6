/*
 * Tests how a conversation is kept within its limits and stored between runs. estimate_tokens is
 * the measure for both reductions: trim_for_turn shortens old tool outputs in place, while
 * cut_after_turn drops whole exchanges from the front. The builders below make lists of known
 * size, so each limit can be hit exactly or passed by one token. The fixture tests then follow a
 * chat through saving, loading, repair of damaged content and archiving, using real files in a
 * temporary folder.
 */
#include "agent/conversation.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "util/clock.hpp"

namespace ruvo::agent {
namespace {

using llm::ChatMessage;
using llm::FunctionCall;
using llm::ToolCall;
using ruvo::testing::read_text;
using ruvo::testing::TempDir;
using ruvo::testing::write_text;
namespace fs = std::filesystem;

// Must match the trimmer's text byte for byte. It is 47 bytes long, as the ellipsis takes three in
// UTF-8, so a cut ASCII output has 600 + 47 = 647 bytes and falls below the 700 that make an
// output eligible.
const std::string kMarker = "\n\u2026[older tool output trimmed to save context]";

ChatMessage tool_msg(std::string content) {
    return ChatMessage::tool(std::move(content), "call-1", "read_file");
}

TEST(EstimateTokens, CountsBytesOfContentAndArguments) {
    ChatMessage no_content{.role = llm::Role::Assistant};
    ChatMessage calls = ChatMessage::assistant(
        std::string(7, 'x'),
        {ToolCall{.id = "a", .function = FunctionCall{"f", std::string(10, 'y')}},
         ToolCall{.id = "b", .function = FunctionCall{"g", ""}}});
    // A message costs 8, plus a quarter of its content bytes rounded down, plus for each call 12
    // and a quarter of its argument bytes. For the last case that is 8 + 7/4 + (12 + 10/4) + 12 =
    // 8 + 1 + 14 + 12 = 35.
    const std::vector<std::pair<ChatMessage, std::size_t>> cases = {
        {no_content, 8},
        {ChatMessage::user(""), 8},
        {ChatMessage::user("abc"), 8},
        {ChatMessage::user("abcd"), 9},
        {ChatMessage::user("\u00e9\u00e9"), 9},  // bytes, not characters
        {calls, 8 + 1 + (12 + 2) + 12},
    };
    for (const auto& [m, expected] : cases)
        EXPECT_EQ(estimate_tokens(m), expected) << llm::to_json(m).dump();
    EXPECT_EQ(estimate_tokens(std::vector<ChatMessage>{ChatMessage::user("abcd"), no_content}),
              17u);
}

// system, user, then `middle`, then twelve tool outputs of `tail_bytes` each.
std::vector<ChatMessage> turn(std::vector<ChatMessage> middle, std::size_t tail_bytes) {
    std::vector<ChatMessage> conv{ChatMessage::system("prompt"), ChatMessage::user("do it")};
    for (auto& m : middle) conv.push_back(std::move(m));
    // The last twelve messages are protected from trimming, so with this tail only the entries of
    // middle, which start at index 2, can be cut.
    for (int i = 0; i < 12; ++i) conv.push_back(tool_msg(std::string(tail_bytes, 't')));
    return conv;
}

// Pads the last-but-twelve position so the whole list estimates at exactly limit + excess.
void set_excess(std::vector<ChatMessage>& conv, std::size_t excess) {
    // The pad goes between middle and the tail, so the indexes of middle do not shift. It is an
    // assistant message, which trimming passes over, and it is inserted empty so that its fixed
    // cost of 8 is already part of the measurement.
    conv.insert(conv.end() - 12, ChatMessage::assistant(""));
    // Taken after the insert, which may move the elements and would invalidate an earlier
    // reference.
    ChatMessage& pad = conv[conv.size() - 13];
    const std::size_t without = estimate_tokens(conv);
    // The subtraction below is unsigned and would wrap to a huge length if the list were already
    // too big. An ASSERT here ends only this helper; the calling test runs on.
    ASSERT_LT(without, kTurnTokenLimit + excess);
    // Four bytes for each token still needed divide evenly, so rounding cannot make the total miss
    // its target.
    pad.content = std::string((kTurnTokenLimit + excess - without) * 4, 'p');
    ASSERT_EQ(estimate_tokens(conv), kTurnTokenLimit + excess);
}

TEST(TrimForTurn, CutsTheOldestLongToolOutputsUntilTheExcessIsGone) {
    const std::string a(5000, 'a');
    const std::string c(5000, 'c');
    const std::string exact(700, 'e');

    // Excess 1: the first eligible output alone pays it off; later ones stay whole.
    auto conv = turn({tool_msg(exact), tool_msg(a), tool_msg(c)}, 7000);
    set_excess(conv, 1);
    // Trimming works in place, so a copy is needed to compare the tail with.
    auto before = conv;
    trim_for_turn(conv);
    EXPECT_EQ(conv[2].content, exact);  // exactly 700 bytes: never cut
    EXPECT_EQ(conv[3].content, std::string(600, 'a') + kMarker);
    EXPECT_EQ(conv[4].content, c);
    for (std::size_t i = conv.size() - 12; i < conv.size(); ++i) EXPECT_EQ(conv[i], before[i]);

    // Excess just above what the first cut saves ((5000 - 700) / 4 = 1075): both are cut.
    conv = turn({tool_msg(a), tool_msg(c)}, 7000);
    // The credit for a cut is counted down to 700 bytes, not to the 647 that remain. The real
    // saving is 1250 - 161 = 1089 tokens, which would cover 1076 by itself; the credit of 1075
    // does not, so the second output is cut too.
    set_excess(conv, 1076);
    trim_for_turn(conv);
    EXPECT_EQ(conv[2].content, std::string(600, 'a') + kMarker);
    EXPECT_EQ(conv[3].content, std::string(600, 'c') + kMarker);
}

TEST(TrimForTurn, LeavesSmallOrShortConversationsAlone) {
    // At the limit exactly: nothing.
    auto conv = turn({tool_msg(std::string(5000, 'a'))}, 7000);
    set_excess(conv, 0);
    auto before = conv;
    trim_for_turn(conv);
    EXPECT_EQ(conv, before);

    // Thirteen messages far over the limit: nothing is outside the protected tail.
    std::vector<ChatMessage> thirteen{ChatMessage::system("prompt")};
    for (int i = 0; i < 12; ++i) thirteen.push_back(tool_msg(std::string(20000, 'x')));
    before = thirteen;
    trim_for_turn(thirteen);
    EXPECT_EQ(thirteen, before);

    // Only tool messages are cut, and the system message never.
    conv = turn(
        {ChatMessage::user(std::string(5000, 'u')), ChatMessage::assistant(std::string(5000, 'v'))},
        8000);
    // The list now estimates at 12 * 2008 + 3 * 1258 + 9 = 27879 tokens. That has to stay above
    // kTurnTokenLimit, or nothing would be trimmed for the wrong reason.
    conv[0].content = std::string(5000, 's');
    before = conv;
    trim_for_turn(conv);
    EXPECT_EQ(conv, before);
}

TEST(TrimForTurn, CountsCharactersNotBytesAndSkipsOutputsAlreadyCut) {
    // 1000 two-byte characters: the first 600 characters are 1200 bytes.
    std::string accents;
    for (int i = 0; i < 1000; ++i) accents += "\u00e9";
    std::string kept;
    for (int i = 0; i < 600; ++i) kept += "\u00e9";

    // An earlier cut of multi-byte text is still above 700 bytes; it must not use up the
    // excess, or the long output after it would stay.
    const std::string already = kept + kMarker;
    auto conv =
        turn({tool_msg(already), tool_msg(accents), tool_msg(std::string(5000, 'c'))}, 7000);
    // The earlier cut is 1200 + 47 = 1247 bytes long, and (1247 - 700) / 4 = 136. Crediting that
    // would pay off the excess of 100 and leave the accented output whole.
    ASSERT_GT((already.size() - 700) / 4, 100u);  // what a second cut would wrongly count
    set_excess(conv, 100);
    trim_for_turn(conv);
    EXPECT_EQ(conv[2].content, already);
    EXPECT_EQ(conv[3].content, kept + kMarker);
    EXPECT_EQ(conv[4].content, std::string(5000, 'c'));  // (2000 - 700) / 4 = 325 >= 100
}

// system + `roles` (u = user, a = assistant, t = tool), each with `bytes` of content.
std::vector<ChatMessage> chat(const std::string& roles, std::size_t bytes = 4) {
    // roles[i] ends up at index i + 1, behind the system message. The number at the start of each
    // text makes every message distinct, so a comparison shows exactly which one was kept. Other
    // letters are skipped without an error.
    std::vector<ChatMessage> conv{ChatMessage::system("")};
    for (std::size_t i = 0; i < roles.size(); ++i) {
        std::string text = std::to_string(i) + std::string(bytes, '.');
        if (roles[i] == 'u') conv.push_back(ChatMessage::user(text));
        if (roles[i] == 'a') conv.push_back(ChatMessage::assistant(text));
        if (roles[i] == 't') conv.push_back(tool_msg(text));
    }
    return conv;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(CutAfterTurn, DropsWholeOldExchanges) {
    struct Case {
        std::string name;
        std::vector<ChatMessage> conv;
        std::size_t expected_size;
        std::size_t first_kept;  // index in the original list of the message after the system one
    };
    // The last user message, at index 3, is the latest point where the kept part may start, so the
    // output after it stays even at 25000 tokens.
    auto huge_tail = chat("uaut");
    huge_tail.back().content = std::string(100000, 'x');
    auto at_limits = chat(repeat("ua", 19) + "u");  // 40 messages
    // Emptied first so that the estimate below counts only the fixed 8 for this message; the new
    // text then fills the list to exactly the limit.
    at_limits[5].content = "";
    at_limits[5].content = std::string((kCutTokenLimit - estimate_tokens(at_limits)) * 4, 'x');
    auto over_tokens = at_limits;
    // Four more bytes are one more token.
    over_tokens[5].content->append("xxxx");

    // In each row expected_size is 1 + (size - first_kept), the 1 being the system message. In the
    // last row the 54 messages have users only at 1 and 52, so the cut has to go to 52 and keeps 1
    // + 2 = 3.
    const std::vector<Case> cases = {
        {"20 short messages stay", chat(repeat("ua", 9) + "u"), 20, 1},
        {"exactly 40 messages at exactly the token limit stay", at_limits, 40, 1},
        {"one token over cuts from the next user message", over_tokens, 38, 3},
        // 45 messages: users at odd positions; 1 + (45 - i) <= 40 needs i >= 6, so 7.
        {"45 messages start at the first user keeping 40 or fewer", chat(repeat("ua", 22)), 39, 7},
        {"last user message and its tool output always stay", huge_tail, 3, 3},
        {"tool messages never start the kept part", chat("u" + repeat("at", 25) + "ua"), 3, 52},
    };
    for (const auto& c : cases) {
        auto conv = c.conv;
        cut_after_turn(conv);
        // Stops the test before the indexes below could run past a list that was cut too short.
        ASSERT_EQ(conv.size(), c.expected_size) << c.name;
        EXPECT_EQ(conv[0], c.conv[0]) << c.name;
        EXPECT_EQ(conv[1], c.conv[c.first_kept]) << c.name;
        EXPECT_EQ(conv.back(), c.conv.back()) << c.name;
    }
}

TEST(CutAfterTurn, LeavesItWhenNothingCanBeDropped) {
    // 61 messages are over the limit of 40, but without a user message there is no point to start
    // the kept part from.
    auto no_user = chat(repeat("at", 30));
    auto before = no_user;
    cut_after_turn(no_user);
    EXPECT_EQ(no_user, before);

    // The only user message is the first one: everything after it belongs to it.
    auto one_user = chat("u" + repeat("at", 30));
    before = one_user;
    cut_after_turn(one_user);
    EXPECT_EQ(one_user, before);
}

// gtest builds a new fixture for every test, so each one starts with its own folder and an empty
// history.
class ConversationFiles : public ::testing::Test {
  protected:
    TempDir data;
    DisplayHistory history;
    // Initialised from data, so it must stay declared after it.
    fs::path file = data / "conversation.json";
};

TEST_F(ConversationFiles, LoadDropsSystemMessagesAndFillsTheHistory) {
    write_text(
        file,
        R"([{"role":"system","content":"old prompt"},)"
        R"({"role":"user","content":"hi"},)"
        R"({"role":"assistant","tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}}]},)"
        R"({"role":"tool","content":"result","tool_call_id":"c1","name":"f"},)"
        R"({"role":"system","content":"date line"},)"
        R"({"role":"assistant","content":"  \n "},)"
        R"({"role":"assistant","content":" hello "}])");
    auto conv = load_conversation(data.path(), "new prompt", history);
    // Of the seven stored messages the two system ones are dropped, and the new prompt is put in
    // front: 5 + 1 = 6.
    ASSERT_EQ(conv.size(), 6u);
    EXPECT_EQ(conv[0], ChatMessage::system("new prompt"));
    EXPECT_EQ(conv[4].content, "  \n ");  // blank lines stay in the model's context
    EXPECT_EQ(conv[1].role, llm::Role::User);
    ASSERT_TRUE(conv[2].tool_calls.has_value());
    EXPECT_EQ(conv[2].tool_calls->at(0).function.name, "f");
    EXPECT_EQ(conv[3].tool_call_id, "c1");
    // The history takes only user and assistant messages with visible text. The bare tool call,
    // the tool result and the blank reply are left out, and the spaces around " hello " are kept.
    EXPECT_EQ(history.entries(), (std::vector<HistoryEntry>{{llm::Role::User, "hi"},
                                                            {llm::Role::Assistant, " hello "}}));
    EXPECT_EQ(history.to_json().dump(),
              R"([{"role":"user","content":"hi"},{"role":"assistant","content":" hello "}])");
}

TEST_F(ConversationFiles, LoadAnswersEveryCallAndReplacesBrokenArguments) {
    // Written before every call got its answer: c2 was never answered, c3's text is cut.
    write_text(file,
               R"([{"role":"user","content":"hi"},)"
               R"({"role":"assistant","tool_calls":[)"
               R"({"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}},)"
               R"({"id":"c2","type":"function","function":{"name":"g","arguments":"{\"a\":1}"}},)"
               R"({"id":"c3","type":"function","function":{"name":"h","arguments":"{\"a\":"}}]},)"
               R"({"role":"tool","content":"r1","tool_call_id":"c1","name":"f"},)"
               R"({"role":"tool","content":"bad","tool_call_id":"c3","name":"h"},)"
               R"({"role":"user","content":"again"}])");
    auto conv = load_conversation(data.path(), "prompt", history);
    ASSERT_EQ(conv.size(), 7u);
    ASSERT_TRUE(conv[2].tool_calls.has_value());
    EXPECT_EQ(conv[2].tool_calls->at(1).function.arguments, R"({"a":1})");
    EXPECT_EQ(conv[2].tool_calls->at(2).function.arguments, "{}");
    EXPECT_EQ(conv[3].tool_call_id, "c1");
    EXPECT_EQ(conv[4].tool_call_id, "c3");
    EXPECT_EQ(conv[5], ChatMessage::tool(kCallNotRun, "c2", "g"));
    EXPECT_EQ(conv[6].content, "again");
}

TEST_F(ConversationFiles, InvalidFileStartsWithTheSystemMessageAlone) {
    // In turn: an empty file, text that is not JSON, an object where an array is expected, a
    // message without a role, and an element that is not an object. One bad element rejects the
    // whole file, including the good message before it.
    const std::vector<std::string> cases = {
        "", "not json", R"({"role":"user","content":"hi"})",
        R"([{"role":"user","content":"hi"},{"content":"no role"}])", R"([{"role":"user"},42])"};
    for (const auto& text : cases) {
        write_text(file, text);
        DisplayHistory h;
        testing::CapturedLog log;
        auto conv = load_conversation(data.path(), "prompt", h);
        EXPECT_EQ(conv, std::vector<ChatMessage>{ChatMessage::system("prompt")}) << text;
        EXPECT_TRUE(h.entries().empty()) << text;
        // The unreadable chat is moved aside before a save could overwrite it.
        EXPECT_FALSE(fs::exists(file)) << text;
        auto aside = testing::set_aside_copies(file);
        ASSERT_EQ(aside.size(), 1u) << text;
        EXPECT_EQ(read_text(aside[0]), text);
        EXPECT_NE(log.text().find(aside[0].string()), std::string::npos) << log.text();
        // Removed so that the next pass again finds exactly one copy.
        fs::remove(aside[0]);
    }
    // By now the file has been moved away, so this load covers the case of no file at all.
    EXPECT_EQ(load_conversation(data.path(), "prompt", history).size(), 1u);
    EXPECT_TRUE(testing::set_aside_copies(file).empty()) << "a missing file is not corrupt";
}

TEST_F(ConversationFiles, SaveWritesCompactWithoutSystemMessages) {
    std::vector<ChatMessage> conv{
        ChatMessage::system("prompt"), ChatMessage::system("memories"),
        ChatMessage::user("hi"),       ChatMessage::tool("out", "c1", "f"),
        ChatMessage::system("nudge"),  ChatMessage{.role = llm::Role::Assistant}};
    save_conversation(data.path(), conv);
    EXPECT_EQ(
        read_text(file),
        R"([{"role":"user","content":"hi"},{"role":"tool","content":"out","tool_call_id":"c1","name":"f"},{"role":"assistant"}])");

    DisplayHistory h;
    auto reloaded = load_conversation(data.path(), "prompt", h);
    // The prompt comes from the argument, not from the file. The tool message is kept although no
    // call with the id c1 is in the list.
    EXPECT_EQ(reloaded, (std::vector<ChatMessage>{conv[0], conv[2], conv[3], conv[5]}));
}

TEST_F(ConversationFiles, NewChatArchivesAndResets) {
    // This clock stands still unless it is moved, so both calls of new_chat below arrive at the
    // same archive name.
    util::ManualClock clock;
    std::vector<ChatMessage> conv{ChatMessage::system("prompt"), ChatMessage::user("hi"),
                                  ChatMessage::assistant("yo")};
    history.append(llm::Role::User, "hi");
    save_conversation(data.path(), conv);
    const std::string saved = read_text(file);

    new_chat(data.path(), conv, history, clock);
    const fs::path archive =
        data / ("conversations/chat-" + std::to_string(clock.now_ms()) + ".json");
    EXPECT_EQ(read_text(archive), saved);
    // Only the system message remains, and that is never written, which leaves an empty array.
    EXPECT_EQ(read_text(file), "[]");
    EXPECT_EQ(conv, std::vector<ChatMessage>{ChatMessage::system("prompt")});
    EXPECT_TRUE(history.entries().empty());

    // Same millisecond again: the archive of that name is replaced.
    conv.push_back(ChatMessage::user("second"));
    // The second chat has to be on disk before new_chat runs, since the archive is expected to
    // hold what was last saved.
    save_conversation(data.path(), conv);
    new_chat(data.path(), conv, history, clock);
    EXPECT_EQ(read_text(archive), R"([{"role":"user","content":"second"}])");
}

TEST_F(ConversationFiles, NewChatWithoutFileMakesNoArchive) {
    util::ManualClock clock;
    std::vector<ChatMessage> conv{ChatMessage::system("prompt")};
    new_chat(data.path(), conv, history, clock);
    // With nothing to archive, not even the folder is created, yet the empty chat is still
    // written.
    EXPECT_FALSE(fs::exists(data / "conversations"));
    EXPECT_EQ(read_text(file), "[]");
}

TEST_F(ConversationFiles, NewChatStillResetsWhenTheArchiveCannotBeMade) {
    util::ManualClock clock;
    // A plain file under the folder's name keeps the archive folder from being created. The list,
    // the history and the stored chat must be reset all the same.
    write_text(data / "conversations", "a file, not a folder");
    std::vector<ChatMessage> conv{ChatMessage::system("prompt"), ChatMessage::user("hi")};
    save_conversation(data.path(), conv);
    history.append(llm::Role::User, "hi");
    new_chat(data.path(), conv, history, clock);
    EXPECT_EQ(conv.size(), 1u);
    EXPECT_TRUE(history.entries().empty());
    EXPECT_EQ(read_text(file), "[]");
}

}  // namespace
}  // namespace ruvo::agent
