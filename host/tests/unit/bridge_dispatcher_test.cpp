#include "BridgeTestSupport.h"

#include <stdexcept>

#include "bridge/BridgeDispatcher.h"
#include "bridge/RequestCodec.h"

using namespace tolmi;
using tolmi::testing::InlineRunner;

namespace {

// The rule the application's capability states: listed commands, window "main", own pages.
class MainWindowOnly final : public CommandPermissions {
public:
    bool allows(std::string_view command, std::string_view window, PageOrigin origin) const override
    {
        return command != "fs.secret_unlisted" && window == "main" && origin == PageOrigin::Host;
    }
};

struct Fixture {
    Fixture()
    {
        registry.add("test.echo", [this](BridgeRequest const& request, ReplyCallback reply) {
            ++runs;
            reply(BridgeReply::json(request.args));
        });
        registry.add("fs.secret_unlisted", [this](BridgeRequest const&, ReplyCallback reply) {
            ++runs;
            reply(BridgeReply::null());
        });
        registry.add("test.on_main", [](BridgeRequest const&, ReplyCallback reply) { reply(BridgeReply::null()); },
            CommandThread::Main);
        registry.add(
            "test.inline",
            [this](BridgeRequest const&, ReplyCallback reply) {
                ++runs;
                reply(BridgeReply::json("in place"));
            },
            CommandThread::Inline);
        registry.add(
            "test.inline_throws",
            [](BridgeRequest const&, ReplyCallback) -> void { throw std::runtime_error("secret detail"); },
            CommandThread::Inline);
        registry.add("test.throws", [](BridgeRequest const&, ReplyCallback) -> void {
            throw std::runtime_error("secret detail");
        });
        registry.add("test.twice", [](BridgeRequest const&, ReplyCallback reply) {
            reply(BridgeReply::json(1));
            reply(BridgeReply::json(2));
        });
        registry.add("test.bytes", [](BridgeRequest const& request, ReplyCallback reply) {
            reply(BridgeReply::raw(request.body.value_or(std::vector<std::uint8_t> {})));
        });
    }

    BridgeRequest request(std::string command, std::string window = "main", PageOrigin origin = PageOrigin::Host)
    {
        BridgeRequest r;
        r.command = std::move(command);
        r.window_label = std::move(window);
        r.origin = origin;
        r.run_key = key;
        return r;
    }

    std::string key = "0123456789abcdef0123456789abcdef";
    CommandRegistry registry;
    MainWindowOnly permissions;
    InlineRunner runner;
    BridgeDispatcher dispatcher { registry, permissions, RunKey(key), runner };
    int runs = 0;
};

struct CapabilityCase {
    char const* name;
    std::string command;
    std::string window;
    PageOrigin origin;
    bool with_key;
    DispatchOutcome outcome;
    std::optional<std::string> error; // nothing: the command ran
};

}

TEST(BridgeDispatcher, ChecksKeyThenCommandThenCapability)
{
    std::vector<CapabilityCase> const cases = {
        { "allowed", "test.echo", "main", PageOrigin::Host, true, DispatchOutcome::Accepted, std::nullopt },
        { "unknown request", "window.create", "main", PageOrigin::Host, true, DispatchOutcome::Accepted,
            "command window.create not found" },
        { "unknown beats not allowed", "window.create", "other", PageOrigin::Foreign, true, DispatchOutcome::Accepted,
            "command window.create not found" },
        { "not listed", "fs.secret_unlisted", "main", PageOrigin::Host, true, DispatchOutcome::Accepted,
            "command fs.secret_unlisted not allowed" },
        { "another window", "test.echo", "settings", PageOrigin::Host, true, DispatchOutcome::Accepted,
            "command test.echo not allowed" },
        { "foreign page", "test.echo", "main", PageOrigin::Foreign, true, DispatchOutcome::Accepted,
            "command test.echo not allowed" },
        { "inline, allowed", "test.inline", "main", PageOrigin::Host, true, DispatchOutcome::Accepted, std::nullopt },
        { "inline, foreign page", "test.inline", "main", PageOrigin::Foreign, true, DispatchOutcome::Accepted,
            "command test.inline not allowed" },
        { "inline, missing key", "test.inline", "main", PageOrigin::Host, false, DispatchOutcome::Dropped, std::nullopt },
        { "missing key", "test.echo", "main", PageOrigin::Host, false, DispatchOutcome::Dropped, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto request = f.request(c.command, c.window, c.origin);
        if (!c.with_key)
            request.run_key.clear();
        int answers = 0;
        std::optional<BridgeResult> answer;
        auto outcome = f.dispatcher.dispatch(std::move(request), [&](BridgeResult r) {
            ++answers;
            answer = std::move(r);
        });
        EXPECT_EQ(outcome, c.outcome);
        if (c.outcome == DispatchOutcome::Dropped) {
            EXPECT_EQ(answers, 0);
            EXPECT_EQ(f.runs, 0);
            continue;
        }
        ASSERT_EQ(answers, 1);
        if (c.error) {
            EXPECT_EQ(tolmi::testing::error_text(*answer), *c.error);
            EXPECT_EQ(f.runs, 0) << "a refused command must not run";
        } else {
            EXPECT_TRUE(answer->has_value());
            EXPECT_EQ(f.runs, 1);
        }
    }
}

TEST(BridgeDispatcher, WrongKeysAreDropped)
{
    for (std::string key : { "", "0123456789abcdef0123456789abcdee", "0123456789abcdef0123456789abcdef0", "0" }) {
        Fixture f;
        auto request = f.request("test.echo");
        request.run_key = key;
        bool answered = false;
        EXPECT_EQ(f.dispatcher.dispatch(std::move(request), [&](BridgeResult) { answered = true; }),
            DispatchOutcome::Dropped)
            << key;
        EXPECT_FALSE(answered);
    }
}

TEST(BridgeDispatcher, RunsCommandsOnTheirThreadAndAnswersOnce)
{
    Fixture f;
    std::vector<BridgeResult> answers;
    auto collect = [&](BridgeResult r) { answers.push_back(std::move(r)); };
    f.dispatcher.dispatch(f.request("test.echo"), collect);
    f.dispatcher.dispatch(f.request("test.on_main"), collect);
    f.dispatcher.dispatch(f.request("test.throws"), collect);
    f.dispatcher.dispatch(f.request("test.twice"), collect);
    // An inline command is answered before dispatch returns, without a trip through the runner.
    f.dispatcher.dispatch(f.request("test.inline"), collect);
    f.dispatcher.dispatch(f.request("test.inline_throws"), collect);
    EXPECT_EQ(f.runner.posted,
        (std::vector { CommandThread::Worker, CommandThread::Main, CommandThread::Worker, CommandThread::Worker }));
    ASSERT_EQ(answers.size(), 6u);
    // The exception's own text stays in the host: it might carry anything.
    EXPECT_EQ(tolmi::testing::error_text(answers[2]), "command test.throws failed unexpectedly");
    EXPECT_EQ(answers[3]->value, 1);
    EXPECT_EQ(answers[4]->value, "in place");
    EXPECT_EQ(tolmi::testing::error_text(answers[5]), "command test.inline_throws failed unexpectedly");
}

TEST(RunKey, GeneratesDistinctHexKeys)
{
    auto a = RunKey::generate();
    auto b = RunKey::generate();
    EXPECT_EQ(a.value().size(), 32u);
    EXPECT_EQ(a.value().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a.value(), b.value());
    EXPECT_TRUE(a.matches(a.value()));
    EXPECT_FALSE(RunKey("").matches(""));
}

TEST(MessageCodec, ParsesRequestsAndEncodesReplies)
{
    struct Case {
        char const* name;
        std::string text;
        DispatchOutcome outcome;
        std::string reply;
    };
    std::string const key = "0123456789abcdef0123456789abcdef";
    std::vector<Case> const cases = {
        { "echo", R"({"key":")" + key + R"(","command":"test.echo","args":{"a":[1,"x"]}})", DispatchOutcome::Accepted,
            R"({"ok":{"a":[1,"x"]}})" },
        { "no args", R"({"key":")" + key + R"(","command":"test.echo"})", DispatchOutcome::Accepted, R"({"ok":{}})" },
        { "error reply", R"({"key":")" + key + R"(","command":"nope.nope","args":{}})", DispatchOutcome::Accepted,
            R"({"error":"command nope.nope not found"})" },
        { "args not an object", R"({"key":")" + key + R"(","command":"test.echo","args":[1]})",
            DispatchOutcome::Accepted, R"({"error":"arguments of test.echo must be a JSON object"})" },
        { "no command", R"({"key":")" + key + R"("})", DispatchOutcome::Accepted,
            R"({"error":"request without a command name"})" },
        { "bytes over JSON", R"({"key":")" + key + R"(","command":"test.bytes"})", DispatchOutcome::Accepted,
            R"({"error":"this command answers bytes and must be sent as a byte request"})" },
        { "not JSON", "{\"key\":", DispatchOutcome::Dropped, "" },
        { "not an object", "[1,2]", DispatchOutcome::Dropped, "" },
        { "key not text", R"({"key":5,"command":"test.echo"})", DispatchOutcome::Dropped, "" },
        { "wrong key", R"({"key":"x","command":"test.echo"})", DispatchOutcome::Dropped, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        std::vector<std::string> replies;
        auto outcome = handle_message(f.dispatcher, c.text, { "main", PageOrigin::Host, 1 },
            [&](std::string reply) { replies.push_back(std::move(reply)); });
        EXPECT_EQ(outcome, c.outcome);
        if (c.outcome == DispatchOutcome::Dropped)
            EXPECT_TRUE(replies.empty());
        else
            EXPECT_EQ(replies, std::vector<std::string> { c.reply });
    }
}

TEST(ByteCodec, TakesArgumentsFromHeaders)
{
    Fixture f;
    BridgeRequest seen;
    f.registry.add("test.capture", [&](BridgeRequest const& request, ReplyCallback reply) {
        seen = request;
        reply(BridgeReply::null());
    });
    std::vector<HttpReply> replies;
    auto collect = [&](HttpReply r) { replies.push_back(std::move(r)); };
    ByteRequestHeaders headers { f.key, "%2Fhome%2Fu%2FDocuments%2Fa%20b.txt", R"({"append":false})",
        "%7B%22id%22%3A%22s1%22%7D" };
    EXPECT_EQ(handle_byte_request(f.dispatcher, "test.capture", headers, { 1, 2, 3 }, { "main", PageOrigin::Host, 7 }, collect),
        DispatchOutcome::Accepted);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, 200);
    EXPECT_EQ(std::string(replies[0].body.begin(), replies[0].body.end()), "null");
    EXPECT_EQ(seen.args["path"], "/home/u/Documents/a b.txt");
    EXPECT_EQ(seen.args["options"], nlohmann::json({ { "append", false } }));
    EXPECT_EQ(seen.args["id"], "s1");
    EXPECT_EQ(seen.body, (std::vector<std::uint8_t> { 1, 2, 3 }));
    EXPECT_EQ(seen.page_generation, 7u);

    // Options that are no JSON leave the defaults; arguments that are no object are refused.
    replies.clear();
    headers.options = "{not json";
    headers.args.reset();
    handle_byte_request(f.dispatcher, "test.capture", headers, {}, { "main", PageOrigin::Host, 7 }, collect);
    EXPECT_FALSE(seen.args.contains("options"));
    headers.args = "%5B1%5D";
    handle_byte_request(f.dispatcher, "test.capture", headers, {}, { "main", PageOrigin::Host, 7 }, collect);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].status, 400);
    EXPECT_EQ(std::string(replies[1].body.begin(), replies[1].body.end()), R"({"error":"X-Tolmi-Args must be a JSON object"})");

    headers.key = "wrong";
    EXPECT_EQ(handle_byte_request(f.dispatcher, "test.capture", headers, {}, { "main", PageOrigin::Host, 7 }, collect),
        DispatchOutcome::Dropped);
    EXPECT_EQ(replies.size(), 2u);
}

TEST(ByteCodec, EncodesRepliesAsStatusAndBody)
{
    auto bytes = encode_http_reply(BridgeReply::raw({ 0, 255 }));
    EXPECT_EQ(bytes.status, 200);
    EXPECT_EQ(bytes.content_type, "application/octet-stream");
    EXPECT_EQ(bytes.body, (std::vector<std::uint8_t> { 0, 255 }));

    struct Case {
        ErrorCode code;
        int status;
    };
    for (auto c : { Case { ErrorCode::InvalidArgument, 400 }, Case { ErrorCode::PermissionDenied, 403 },
             Case { ErrorCode::NotFound, 404 }, Case { ErrorCode::Internal, 500 }, Case { ErrorCode::Unavailable, 503 } }) {
        // A path in an error text may be no UTF-8; it still answers, with replacement characters.
        auto reply = encode_http_reply(make_error(c.code, "forbidden path: \"/x\xff\""));
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.content_type, "application/json");
        EXPECT_EQ(std::string(reply.body.begin(), reply.body.end()), "{\"error\":\"forbidden path: \\\"/x\xEF\xBF\xBD\\\"\"}");
    }
}
