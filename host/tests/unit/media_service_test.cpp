/*
 * Drives MediaService's recording commands through a CommandRegistry with fake collaborators. A
 * fake encoder factory records formats and live encoders in a shared log, and can be told to
 * refuse creation or fail appends. A fake system audio source returns a fixed label and counts
 * releases. The helper call builds a request for a given window and page generation and runs the
 * registered handler, expecting one answer. The tests cover a session's open, append, finish and
 * abort steps, the error texts for bad input, page ownership, the session limit, shutdown and
 * concurrent use.
 */
#include "BridgeTestSupport.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "services/media/MediaService.h"

using namespace tolmi;
using tolmi::testing::error_text;

namespace {

// What the fake encoders saw, shared with the test.
struct EncoderLog {
    // Raised in each FakeEncoder constructor and lowered in its destructor, so zero proves the
    // service destroyed every encoder it created.
    std::atomic<int> alive { 0 };
    std::atomic<std::size_t> samples { 0 };
    // Both switches are atomic because the concurrent test reads them from many threads; a test
    // sets them between calls to steer the next create or append.
    std::atomic<bool> fail_appends { false };
    std::atomic<bool> refuse_create { false };
    // Written on each successful create, so the tests can check which format media.open passed on.
    AudioFormat last_format {};
};

// Counts samples both in the shared log and in m_mine. finish reports only m_mine, so each
// session's result shows exactly which appends reached its own encoder.
class FakeEncoder final : public AudioEncoder {
public:
    explicit FakeEncoder(std::shared_ptr<EncoderLog> log)
        : m_log(std::move(log))
    {
        ++m_log->alive;
    }
    ~FakeEncoder() override { --m_log->alive; }
    Result<void> append(std::span<float const> samples) override
    {
        if (m_log->fail_appends)
            return make_error(ErrorCode::Internal, "the encoder failed: no space left");
        // A refused append returns before either count, so failed appends never add samples.
        m_log->samples += samples.size();
        m_mine += samples.size();
        return {};
    }
    Result<std::vector<std::uint8_t>> finish() override
    {
        // The file is plain text rather than WebM, so tests can compare a session's output with a
        // string such as "webm of 6 samples".
        std::string text = "webm of " + std::to_string(m_mine) + " samples";
        return std::vector<std::uint8_t>(text.begin(), text.end());
    }

private:
    std::shared_ptr<EncoderLog> m_log;
    std::size_t m_mine { 0 };
};

// Hands every encoder the same log; when refuse_create is set, it returns the error text that
// media.open is expected to pass through after its own prefix.
class FakeFactory final : public AudioEncoderFactory {
public:
    explicit FakeFactory(std::shared_ptr<EncoderLog> log)
        : m_log(std::move(log))
    {
    }
    Result<std::unique_ptr<AudioEncoder>> create(AudioFormat format) override
    {
        if (m_log->refuse_create)
            return make_error(ErrorCode::Unavailable, "the WebM/Opus encoder cannot be built: no element \"opusenc\"");
        m_log->last_format = format;
        return std::unique_ptr<AudioEncoder>(new FakeEncoder(m_log));
    }

private:
    std::shared_ptr<EncoderLog> m_log;
};

// ensure returns the fixed label, or nullopt when built without one; release only counts calls so
// the exit test can check it happened once.
class FakeSystemAudio final : public SystemAudioSource {
public:
    explicit FakeSystemAudio(std::optional<std::string> label, std::atomic<int>& released)
        : m_label(std::move(label))
        , m_released(released)
    {
    }
    Result<std::optional<std::string>> ensure() override { return m_label; }
    void release() override { ++m_released; }

private:
    std::optional<std::string> m_label;
    std::atomic<int>& m_released;
};

// Packs floats into a byte body in host byte order, four bytes each, which is the f32le layout the
// service is opened with on a little-endian host.
std::vector<std::uint8_t> samples(std::vector<float> const& values)
{
    std::vector<std::uint8_t> bytes(values.size() * sizeof(float));
    if (!values.empty()) // an empty list has no data to copy from
        std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Identifies the requesting page by window label and load generation; a new generation in the same
// window stands for a reloaded page.
struct Page {
    std::string window { "main" };
    std::uint64_t generation { 1 };
};

class MediaServiceTest : public ::testing::Test {
protected:
    // log and released are set up by their member initialisers before this body runs, so the fakes
    // can take them. The registry then holds the handlers that call reaches.
    MediaServiceTest()
    {
        service = std::make_unique<MediaService>(std::make_unique<FakeFactory>(log),
            std::make_unique<FakeSystemAudio>("Tolmi System Audio", released));
        service->register_commands(registry);
    }

    // Runs the registered handler and captures its result, failing the test unless the handler
    // answers exactly once before returning. The origin is always the host page.
    BridgeResult call(std::string const& command, nlohmann::json args,
        std::optional<std::vector<std::uint8_t>> body = std::nullopt, Page page = {})
    {
        BridgeRequest request;
        request.command = command;
        request.args = std::move(args);
        request.body = std::move(body);
        request.window_label = page.window;
        request.page_generation = page.generation;
        request.origin = PageOrigin::Host;
        std::optional<BridgeResult> answer;
        int answers = 0;
        registry.find(command)->handler(request, [&](BridgeResult result) {
            ++answers;
            answer = std::move(result);
        });
        EXPECT_EQ(answers, 1) << command;
        // If the handler never answered, answer is empty here, so the expectation above has
        // already failed.
        return std::move(*answer);
    }

    // The default arguments open a 48000 Hz mono f32le session. An empty string is returned on
    // failure, so later calls fail with a lookup error rather than crashing.
    std::string open(Page page = {}, nlohmann::json args = { { "rate", 48000 }, { "channels", 1 }, { "sampleFormat", "f32le" } })
    {
        auto opened = call("media.open", args, std::nullopt, page);
        EXPECT_TRUE(opened) << error_text(opened);
        return opened ? opened->value.at("session").get<std::string>() : std::string();
    }

    // Turns a byte answer into text. An error or a byte-less answer becomes a marked message
    // holding the error text, so a failed comparison shows why.
    std::string text_of(BridgeResult const& result)
    {
        if (!result || !result->bytes)
            return "<no bytes: " + error_text(result) + ">";
        return std::string(result->bytes->begin(), result->bytes->end());
    }

    std::shared_ptr<EncoderLog> log = std::make_shared<EncoderLog>();
    std::atomic<int> released { 0 };
    std::unique_ptr<MediaService> service;
    CommandRegistry registry;
};

}

TEST_F(MediaServiceTest, SessionStreamsSamplesAndFinishesWithTheFile)
{
    auto id = open({}, { { "rate", 44100 }, { "channels", 2 }, { "sampleFormat", "f32le" } });
    EXPECT_EQ(log->last_format.rate, 44100u);
    EXPECT_EQ(log->last_format.channels, 2u);
    EXPECT_TRUE(call("media.append", { { "session", id } }, samples({ 0.1f, 0.2f, 0.3f, 0.4f })));
    EXPECT_TRUE(call("media.append", { { "session", id } }, samples({})));
    EXPECT_TRUE(call("media.append", { { "session", id } }, samples({ -0.5f, 0.5f })));
    // The three appends carry 4 + 0 + 2 = 6 floats. Checking alive and open_session_count
    // afterwards shows that finish both destroyed the encoder and forgot the session.
    EXPECT_EQ(text_of(call("media.finish", { { "session", id } })), "webm of 6 samples");
    EXPECT_EQ(log->alive, 0);
    EXPECT_EQ(service->open_session_count(), 0u);

    // Two sessions at once keep their samples apart.
    auto first = open();
    // Two opens must give distinct ids, and finishing them in reverse order shows each session's
    // samples stayed with its own encoder.
    auto second = open();
    EXPECT_NE(first, second);
    EXPECT_TRUE(call("media.append", { { "session", first } }, samples({ 1, 2, 3 })));
    EXPECT_TRUE(call("media.append", { { "session", second } }, samples({ 4 })));
    EXPECT_EQ(text_of(call("media.finish", { { "session", second } })), "webm of 1 samples");
    EXPECT_EQ(text_of(call("media.finish", { { "session", first } })), "webm of 3 samples");
}

// finished and aborted are closed before the table so their cases can check the distinct texts for
// a session that ended normally and one that was aborted.
TEST_F(MediaServiceTest, BadInputIsRefusedWithItsReason)
{
    auto mono = open();
    auto stereo = open({}, { { "rate", 16000 }, { "channels", 2 }, { "sampleFormat", "f32le" } });
    auto finished = open();
    ASSERT_TRUE(call("media.finish", { { "session", finished } }));
    auto aborted = open();
    ASSERT_TRUE(call("media.abort", { { "session", aborted } }));

    struct Case {
        std::string command;
        nlohmann::json args;
        std::optional<std::vector<std::uint8_t>> body;
        std::string error;
    };
    // Shared by the missing, string-typed, fractional and below-range rate cases, so all four are
    // refused alike.
    std::string const rate_error = "media.open: \"rate\" must be a whole number of samples per second from 8000 to 192000";
    std::vector<Case> const cases = {
        { "media.open", { { "channels", 1 }, { "sampleFormat", "f32le" } }, std::nullopt, rate_error },
        { "media.open", { { "rate", "48000" }, { "channels", 1 }, { "sampleFormat", "f32le" } }, std::nullopt, rate_error },
        { "media.open", { { "rate", 44100.5 }, { "channels", 1 }, { "sampleFormat", "f32le" } }, std::nullopt, rate_error },
        { "media.open", { { "rate", 4000 }, { "channels", 1 }, { "sampleFormat", "f32le" } }, std::nullopt, rate_error },
        { "media.open", { { "rate", 48000 }, { "channels", 3 }, { "sampleFormat", "f32le" } }, std::nullopt,
            "media.open: \"channels\" must be 1 or 2" },
        { "media.open", { { "rate", 48000 }, { "channels", 1 }, { "sampleFormat", "s16le" } }, std::nullopt,
            "media.open: \"sampleFormat\" must be \"f32le\"" },
        { "media.open", { { "rate", 48000 }, { "channels", 1 } }, std::nullopt,
            "media.open: \"sampleFormat\" must be \"f32le\"" },
        { "media.append", nlohmann::json::object(), samples({ 1 }), "media.append: \"session\" must be a session's id" },
        { "media.append", { { "session", 7 } }, samples({ 1 }), "media.append: \"session\" must be a session's id" },
        { "media.append", { { "session", "nope" } }, samples({ 1 }), "media.append: there is no recording session \"nope\"" },
        { "media.append", { { "session", mono } }, std::nullopt, "media.append: the samples must come as a byte body" },
        { "media.append", { { "session", mono } }, std::vector<std::uint8_t>(7),
            "media.append: the samples must be whole frames of 1 32-bit float (7 bytes is not)" },
        { "media.append", { { "session", stereo } }, samples({ 1 }),
            "media.append: the samples must be whole frames of 2 32-bit floats (4 bytes is not)" },
        { "media.append", { { "session", finished } }, samples({ 1 }),
            "media.append: the recording session \"" + finished + "\" is already finished" },
        { "media.finish", { { "session", finished } }, std::nullopt,
            "media.finish: the recording session \"" + finished + "\" is already finished" },
        { "media.append", { { "session", aborted } }, samples({ 1 }),
            "media.append: the recording session \"" + aborted + "\" was aborted" },
        { "media.finish", { { "session", "nope" } }, std::nullopt, "media.finish: there is no recording session \"nope\"" },
        { "media.abort", { { "session", "" } }, std::nullopt, "media.abort: \"session\" must be a session's id" },
    };
    // Each case is dumped with its command and arguments on failure, so a mismatch names the case
    // that produced it.
    for (auto const& c : cases)
        EXPECT_EQ(error_text(call(c.command, c.args, c.body)), c.error) << c.command << ' ' << c.args.dump();

    // Refused samples leave the session as it was.
    EXPECT_TRUE(call("media.append", { { "session", mono } }, samples({ 1, 2 })));
    // The refused 7-byte body and the stereo-size mistakes added nothing, so the mono session
    // holds only the two floats appended just before.
    EXPECT_EQ(text_of(call("media.finish", { { "session", mono } })), "webm of 2 samples");
    // Aborting what is gone already is no error.
    EXPECT_TRUE(call("media.abort", { { "session", aborted } }));
    // Aborting an id that never existed or an already aborted one succeeds. Aborting the live
    // stereo session destroys its encoder, which brings alive to zero.
    EXPECT_TRUE(call("media.abort", { { "session", "never-opened" } }));
    EXPECT_TRUE(call("media.abort", { { "session", stereo } }));
    EXPECT_EQ(log->alive, 0);
}

TEST_F(MediaServiceTest, EncoderFailuresCloseTheSession)
{
    // A refused create must not leave a half-made session behind, which is why the count is
    // checked straight after.
    log->refuse_create = true;
    EXPECT_EQ(error_text(call("media.open", { { "rate", 48000 }, { "channels", 1 }, { "sampleFormat", "f32le" } })),
        "media.open: the WebM/Opus encoder cannot be built: no element \"opusenc\"");
    EXPECT_EQ(service->open_session_count(), 0u);
    log->refuse_create = false;

    auto id = open();
    // After the failed append, alive drops to zero because the service destroyed the encoder. The
    // later finish, with appends working again, still reports the session as closed by that
    // failure.
    log->fail_appends = true;
    EXPECT_EQ(error_text(call("media.append", { { "session", id } }, samples({ 1 }))),
        "media.append: the encoder failed: no space left");
    EXPECT_EQ(log->alive, 0);
    log->fail_appends = false;
    EXPECT_EQ(error_text(call("media.finish", { { "session", id } })),
        "media.finish: the recording session \"" + id + "\" was closed after the encoder failed");
}

TEST_F(MediaServiceTest, SessionsBelongToTheirPageLoad)
{
    // Both sessions are opened by generation 1 pages, in two different windows.
    auto old_page = open(Page { "main", 1 });
    auto other_window = open(Page { "other", 1 });
    // A request from another window is refused as belonging to another page. The session survives,
    // unlike the same window's newer generation below, which closes it.
    EXPECT_EQ(error_text(call("media.append", { { "session", old_page } }, samples({ 1 }), Page { "other", 1 })),
        "media.append: the recording session \"" + old_page + "\" belongs to another page");
    EXPECT_EQ(error_text(call("media.abort", { { "session", old_page } }, std::nullopt, Page { "other", 1 })),
        "media.abort: the recording session \"" + old_page + "\" belongs to another page");

    // The window loaded a new page: the old page's session cannot be reached and is let go.
    EXPECT_EQ(error_text(call("media.append", { { "session", old_page } }, samples({ 1 }), Page { "main", 2 })),
        "media.append: the recording session \"" + old_page + "\" was closed when its page went away");
    // Only old_page's encoder was destroyed by the generation 2 request.
    EXPECT_EQ(log->alive, 1); // the other window's session lives on
    EXPECT_EQ(error_text(call("media.finish", { { "session", old_page } }, std::nullopt, Page { "main", 1 })),
        "media.finish: the recording session \"" + old_page + "\" was closed when its page went away");

    // A page that never speaks of its old sessions has them closed on its first open.
    auto left_behind = open(Page { "main", 2 });
    // Opening on generation 3 closes the generation 2 session left_behind. That leaves the other
    // window's session and the new one, hence the count of 2.
    open(Page { "main", 3 });
    EXPECT_EQ(service->open_session_count(), 2u); // the other window's, and page 3's
    EXPECT_EQ(error_text(call("media.append", { { "session", left_behind } }, samples({ 1 }), Page { "main", 3 })),
        "media.append: the recording session \"" + left_behind + "\" was closed when its page went away");
    EXPECT_TRUE(call("media.append", { { "session", other_window } }, samples({ 1 }), Page { "other", 1 }));
}

TEST_F(MediaServiceTest, OpenSessionsAreBoundedAndClosedAtExit)
{
    std::vector<std::string> ids;
    // Fills every slot allowed by max_open_sessions, which the error text below gives as 8.
    for (std::size_t i = 0; i < MediaService::max_open_sessions; ++i)
        ids.push_back(open());
    EXPECT_EQ(error_text(call("media.open", { { "rate", 48000 }, { "channels", 1 }, { "sampleFormat", "f32le" } })),
        "media.open: too many recording sessions are open (8)");
    // The refused open created no encoder, so exactly one encoder per open session is alive.
    EXPECT_EQ(log->alive, static_cast<int>(MediaService::max_open_sessions));
    ASSERT_TRUE(call("media.abort", { { "session", ids.back() } }));
    // Aborting one session frees a slot, so the next open succeeds again.
    ids.back() = open();

    // on_exit destroys every open encoder and releases the system audio source exactly once. Later
    // requests name the application's end as the reason.
    service->on_exit();
    EXPECT_EQ(log->alive, 0);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(error_text(call("media.append", { { "session", ids.front() } }, samples({ 1 }))),
        "media.append: the recording session \"" + ids.front() + "\" was closed when the application ended");
}

// Each of 8 threads opens its own session and appends 200 chunks of t + 1 floats, for (t + 1) *
// 200 samples. Each thread writes only its own results slot, so that vector needs no lock.
TEST_F(MediaServiceTest, ConcurrentRequestsOnManySessions)
{
    constexpr int threads = 8;
    constexpr int chunks = 200;
    std::vector<std::string> results(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            auto opened = call("media.open", { { "rate", 48000 }, { "channels", 1 }, { "sampleFormat", "f32le" } });
            if (!opened)
                return;
            auto id = opened->value.at("session").get<std::string>();
            for (int c = 0; c < chunks; ++c)
                call("media.append", { { "session", id } }, samples(std::vector<float>(t + 1, 0.5f)));
            // Finishing while another thread appends to the same session: one of them wins cleanly.
            std::thread late([&, id] { call("media.append", { { "session", id } }, samples({ 1 })); });
            // The late single-sample append races this finish. Either it lands first and adds one
            // sample, or it is refused, so only the two totals checked below are accepted.
            results[t] = text_of(call("media.finish", { { "session", id } }));
            late.join();
        });
    }
    for (auto& worker : workers)
        worker.join();
    for (int t = 0; t < threads; ++t) {
        auto expected = "webm of " + std::to_string((t + 1) * chunks) + " samples";
        auto with_late = "webm of " + std::to_string((t + 1) * chunks + 1) + " samples";
        EXPECT_TRUE(results[t] == expected || results[t] == with_late) << results[t];
    }
    // No encoder may outlive its session, whichever side of the race each late append fell on.
    EXPECT_EQ(log->alive, 0);
}

// The fixture's service reports the fake label; a second service whose source returns nullopt must
// answer with a JSON null value.
TEST_F(MediaServiceTest, SystemSourceLabel)
{
    EXPECT_EQ(call("media.system_source", nlohmann::json::object())->value, "Tolmi System Audio");
    MediaService without(std::make_unique<FakeFactory>(log), std::make_unique<FakeSystemAudio>(std::nullopt, released));
    CommandRegistry other;
    without.register_commands(other);
    std::optional<BridgeResult> answer;
    // The request carries no window label or page generation, and media.system_source still
    // answers.
    BridgeRequest request;
    request.command = "media.system_source";
    other.find("media.system_source")->handler(request, [&](BridgeResult result) { answer = std::move(result); });
    ASSERT_TRUE(answer && *answer);
    EXPECT_TRUE((*answer)->value.is_null());
}
