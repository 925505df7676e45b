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
        registry.add("test.held", [this](BridgeRequest const&, ReplyCallback reply) {
            auto answer = BridgeReply::json("held");
            answer.hold = std::make_shared<int>(0);
            held = answer.hold;
            reply(std::move(answer));
        });
        registry.add("test.bytes", [](BridgeRequest const& request, ReplyCallback reply) {
            if (request.body_stream)
                return reply(BridgeReply::raw(read_whole_body(*request.body_stream, 1024).value()));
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
    std::weak_ptr<void const> held; // the last hold test.held answered with
};

// A body that counts how often it was read.
class WatchedBody final : public BodyStream {
public:
    explicit WatchedBody(int& reads)
        : m_reads(reads)
    {
    }
    Result<std::size_t> read(std::span<std::uint8_t>) override
    {
        ++m_reads;
        return 0;
    }

private:
    int& m_reads;
};

std::shared_ptr<BodyStream> body_of(std::vector<std::uint8_t> bytes)
{
    return std::make_shared<MemoryBodyStream>(std::move(bytes));
}

// `levels` lists inside each other around `inner`.
std::string nested(std::size_t levels, std::string const& inner = "1")
{
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

// `levels` objects inside each other, each with one member "a".
std::string nested_objects(std::size_t levels)
{
    std::string text;
    for (std::size_t i = 0; i < levels; ++i)
        text += R"({"a":)";
    return text + "1" + std::string(levels, '}');
}

struct SentMessage {
    DispatchOutcome outcome;
    std::vector<std::string> replies;
    int runs;
};

// One JSON message through a fresh dispatcher.
SentMessage send_message(std::string const& text)
{
    Fixture f;
    std::vector<std::string> replies;
    auto outcome = handle_message(f.dispatcher, text, { "main", PageOrigin::Host, 1 },
        [&](MessageAnswer reply) { replies.emplace_back(reply.text.view()); });
    return { outcome, std::move(replies), f.runs };
}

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
        auto sent = send_message(c.text);
        EXPECT_EQ(sent.outcome, c.outcome);
        if (c.outcome == DispatchOutcome::Dropped)
            EXPECT_TRUE(sent.replies.empty());
        else
            EXPECT_EQ(sent.replies, std::vector<std::string> { c.reply });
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
    EXPECT_EQ(handle_byte_request(f.dispatcher, "test.capture", headers, body_of({ 1, 2, 3 }), { "main", PageOrigin::Host, 7 }, collect),
        DispatchOutcome::Accepted);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, 200);
    EXPECT_EQ(std::string(replies[0].body.begin(), replies[0].body.end()), "null");
    EXPECT_EQ(seen.args["path"], "/home/u/Documents/a b.txt");
    EXPECT_EQ(seen.args["options"], nlohmann::json({ { "append", false } }));
    EXPECT_EQ(seen.args["id"], "s1");
    ASSERT_TRUE(seen.body_stream);
    EXPECT_EQ(read_whole_body(*seen.body_stream, 3).value(), (std::vector<std::uint8_t> { 1, 2, 3 }));
    EXPECT_EQ(seen.page_generation, 7u);

    // Options that are no JSON leave the defaults; arguments that are no object are refused.
    replies.clear();
    headers.options = "{not json";
    headers.args.reset();
    handle_byte_request(f.dispatcher, "test.capture", headers, body_of({}), { "main", PageOrigin::Host, 7 }, collect);
    EXPECT_FALSE(seen.args.contains("options"));
    headers.args = "%5B1%5D";
    handle_byte_request(f.dispatcher, "test.capture", headers, body_of({}), { "main", PageOrigin::Host, 7 }, collect);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].status, 400);
    EXPECT_EQ(std::string(replies[1].body.begin(), replies[1].body.end()), R"({"error":"X-Tolmi-Args must be a JSON object"})");

    // A request without the key is dropped on its headers: its body is never read.
    int reads = 0;
    for (std::optional<std::string> key : { std::optional<std::string>("wrong"), std::optional<std::string>() }) {
        headers.key = key;
        EXPECT_EQ(handle_byte_request(f.dispatcher, "test.bytes", headers, std::make_shared<WatchedBody>(reads),
                      { "main", PageOrigin::Host, 7 }, collect),
            DispatchOutcome::Dropped);
    }
    EXPECT_EQ(replies.size(), 2u);
    EXPECT_EQ(reads, 0);
}

TEST(RequestCodecs, RefuseNestingBeyondTheBoundThroughEitherTransport)
{
    std::string const key = "0123456789abcdef0123456789abcdef";
    auto message = [&](std::string const& args) {
        return R"({"key":")" + key + R"(","command":"test.echo","args":)" + args + "}";
    };
    std::string const refused = R"({"error":"the request nests deeper than 16 levels of objects and lists"})";
    struct Case {
        char const* name;
        std::string text;
        DispatchOutcome outcome;
        std::string reply;
    };
    // The message itself is the first level, its arguments the second.
    std::vector<Case> const cases = {
        { "at the bound", message(R"({"v":)" + nested(14) + "}"), DispatchOutcome::Accepted,
            R"({"ok":{"v":)" + nested(14) + "}}" },
        { "one past the bound", message(R"({"v":)" + nested(15) + "}"), DispatchOutcome::Accepted, refused },
        { "objects count as lists do", message(R"({"v":)" + nested_objects(15) + "}"), DispatchOutcome::Accepted, refused },
        { "a million levels", message(R"({"v":)" + nested(1'000'000) + "}"), DispatchOutcome::Accepted, refused },
        { "a million levels before the key", R"({"args":)" + nested(1'000'000) + R"(,"key":")" + key + R"(","command":"test.echo"})",
            DispatchOutcome::Accepted, refused },
        { "a million levels without the key", R"({"key":"x","args":)" + nested(1'000'000) + "}", DispatchOutcome::Dropped, "" },
        { "a million levels left open", R"({"key":")" + key + R"(","args":)" + std::string(1'000'000, '['),
            DispatchOutcome::Dropped, "" },
        { "a million levels of objects", message(R"({"v":)" + nested_objects(1'000'000) + "}"), DispatchOutcome::Accepted,
            refused },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto sent = send_message(c.text);
        EXPECT_EQ(sent.outcome, c.outcome);
        EXPECT_EQ(sent.replies, c.outcome == DispatchOutcome::Dropped ? std::vector<std::string> {} : std::vector { c.reply });
        EXPECT_EQ(sent.runs, c.reply.starts_with(R"({"ok")") ? 1 : 0);
    }

    // The byte transport's JSON headers: arguments and options alike.
    Fixture f;
    std::vector<HttpReply> replies;
    auto deep_args = "%7B%22v%22%3A" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "%7D";
    auto deep_options = R"({"v":)" + nested(20) + "}";
    auto shallow_options = R"({"v":)" + nested(3) + "}";
    for (auto const& headers : {
             ByteRequestHeaders { key, std::nullopt, std::nullopt, deep_args },
             ByteRequestHeaders { key, std::nullopt, deep_options, std::nullopt },
             ByteRequestHeaders { key, std::nullopt, shallow_options, std::nullopt },
         })
        handle_byte_request(f.dispatcher, "test.echo", headers, body_of({}), { "main", PageOrigin::Host, 1 },
            [&](HttpReply reply) { replies.push_back(std::move(reply)); });
    ASSERT_EQ(replies.size(), 3u);
    auto text = [](HttpReply const& reply) { return std::string(reply.body.begin(), reply.body.end()); };
    EXPECT_EQ(replies[0].status, 400);
    EXPECT_EQ(text(replies[0]), R"({"error":"X-Tolmi-Args nests deeper than 16 levels of objects and lists"})");
    EXPECT_EQ(replies[1].status, 400);
    EXPECT_EQ(text(replies[1]), R"({"error":"X-Tolmi-Options nests deeper than 16 levels of objects and lists"})");
    EXPECT_EQ(text(replies[2]), R"({"options":{"v":)" + nested(3) + "}}");
    EXPECT_EQ(f.runs, 1);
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

// The number a request carries comes back with its answer, for a transport that hands several
// over together; a refused request is named by it as well.
TEST(RequestCodecs, AnAnswerCarriesTheNumberOfItsRequest)
{
    Fixture f;
    std::vector<MessageAnswer> messages;
    auto send = [&](std::string const& rest) {
        handle_message(f.dispatcher, R"({"key":")" + f.key + R"(",)" + rest, { "main", PageOrigin::Host, 1 },
            [&](MessageAnswer answer) { messages.push_back(std::move(answer)); });
    };
    send(R"("id":7,"command":"test.echo","args":{"a":1}})");
    send(R"("id":8,"args":{}})");
    send(R"("id":"9","command":"test.echo"})");
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].id, 7u);
    EXPECT_EQ(messages[0].text.view(), R"({"ok":{"a":1}})");
    EXPECT_EQ(messages[1].id, 8u);
    EXPECT_EQ(messages[1].text.view(), R"({"error":"request without a command name"})");
    EXPECT_EQ(messages[2].id, std::nullopt) << "only a whole number names a request";
}

// What a reply holds goes with its encoded answer, to be let go once the transport has handed
// that over; through either transport.
TEST(RequestCodecs, HandTheReplysHoldOnWithTheEncodedAnswer)
{
    Fixture f;
    std::vector<MessageAnswer> messages;
    handle_message(f.dispatcher, R"({"key":")" + f.key + R"(","command":"test.held"})", { "main", PageOrigin::Host, 1 },
        [&](MessageAnswer answer) { messages.push_back(std::move(answer)); });
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text.view(), R"({"ok":"held"})");
    EXPECT_EQ(messages[0].id, std::nullopt) << "a request without a number has none to be named by";
    EXPECT_FALSE(f.held.expired()) << "let go before the answer was handed over";
    messages.clear();
    EXPECT_TRUE(f.held.expired());

    std::vector<HttpReply> replies;
    handle_byte_request(f.dispatcher, "test.held", { f.key, std::nullopt, std::nullopt, std::nullopt }, nullptr, { "main", PageOrigin::Host, 1 },
        [&](HttpReply reply) { replies.push_back(std::move(reply)); });
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(std::string(replies[0].body.begin(), replies[0].body.end()), R"("held")");
    EXPECT_FALSE(f.held.expired()) << "let go before the answer was handed over";
    replies.clear();
    EXPECT_TRUE(f.held.expired());
}
