/*
 * Checks that the platform WebM/Opus encoder turns float samples into a well-formed file. A
 * synthetic tone is appended in chunks, the finished bytes are parsed by a small element walker,
 * and the parsed facts are compared with the input: doc type, codec, channel count, a fixed 48000
 * Hz rate, a duration within tolerance and a minimum block count. The fixture points TMPDIR at a
 * private folder for the whole suite. After every test it fails if any file is left there, so each
 * test also checks that the encoder cleans up, including when it is dropped unfinished.
 */
#include "BridgeTestSupport.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <numbers>
#include <optional>
#include <set>

#include "platform/AudioEncoder.h"

using namespace tolmi;

namespace {

// Just enough of a Matroska/WebM reader to check what the encoder wrote: the header's doc type,
// the track's codec and layout, the segment's duration and the audio blocks.
struct WebmFacts {
    std::string doc_type;
    std::string codec;
    std::uint64_t channels { 1 }; // the default when the track does not say
    double sampling_frequency { 0 };
    std::uint64_t timecode_scale { 1000000 };
    // Stays -1 when no duration element is found, so seconds_of then returns a negative time and
    // the length check fails.
    double duration { -1 };
    std::size_t blocks { 0 };
    // Cleared when an id or size cannot be read, or when a size runs past its parent, even though
    // walking then continues with the clamped length.
    bool well_formed { true };
};

class WebmReader {
public:
    explicit WebmReader(std::vector<std::uint8_t> const& bytes)
        : m_bytes(bytes)
    {
    }

    WebmFacts read()
    {
        walk(0, m_bytes.size());
        return m_facts;
    }

private:
    // Reads one variable-length integer, whose length is one more than the count of leading zero
    // bits in the first byte. Example: first byte 0x42 has 0x80 clear and 0x40 set, so the length
    // is 2. As an id (keep_marker) it stays 0x42.., and as a size it is masked with 0xff >> 2 to
    // 0x02 before the second byte is shifted in.
    std::optional<std::uint64_t> vint(std::size_t& at, bool keep_marker)
    {
        if (at >= m_bytes.size())
            return std::nullopt;
        std::uint8_t first = m_bytes[at];
        int length = 1;
        // A zero first byte makes length reach 9, which is refused below along with any integer
        // that would run past the buffer.
        while (length <= 8 && !(first & (0x80 >> (length - 1))))
            ++length;
        if (length > 8 || at + length > m_bytes.size())
            return std::nullopt;
        std::uint64_t value = keep_marker ? first : first & (0xff >> length);
        for (int i = 1; i < length; ++i)
            value = (value << 8) | m_bytes[at + i];
        at += length;
        return value;
    }

    // Big-endian unsigned read of size bytes; a zero size gives 0, and the caller has already
    // bounded at + size by the parent's end.
    std::uint64_t unsigned_at(std::size_t at, std::size_t size) const
    {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value = (value << 8) | m_bytes[at + i];
        return value;
    }

    // Texts may be padded with zero bytes.
    std::string text_at(std::size_t at, std::size_t size) const
    {
        std::string text(m_bytes.begin() + static_cast<std::ptrdiff_t>(at), m_bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
        return text.substr(0, text.find('\0'));
    }

    double float_at(std::size_t at, std::size_t size) const
    {
        // The bytes are first gathered as a big-endian integer, and its bits are then
        // reinterpreted as a 4-byte float or an 8-byte double.
        auto raw = unsigned_at(at, size);
        if (size == 4) {
            float f;
            auto narrow = static_cast<std::uint32_t>(raw);
            std::memcpy(&f, &narrow, 4);
            return f;
        }
        double d;
        std::memcpy(&d, &raw, 8);
        return d;
    }

    void walk(std::size_t at, std::size_t end)
    {
        // Elements with these ids are containers whose content is walked recursively. Any id not
        // matched below is skipped by its length, which is how unneeded elements and block
        // payloads are passed over.
        static std::set<std::uint64_t> const masters = { 0x1A45DFA3, 0x18538067, 0x1549A966, 0x1654AE6B, 0xAE, 0xE1,
            0x1F43B675 };
        while (at < end) {
            auto id = vint(at, true);
            auto size = vint(at, false);
            if (!id || !size) {
                m_facts.well_formed = false;
                return;
            }
            std::size_t length = *size;
            // A size larger than the bytes left in the parent is clamped to what is left, so the
            // walk never reads past its parent's end.
            if (length > end - at) { // an unknown or wrong size
                m_facts.well_formed = false;
                length = end - at;
            }
            if (masters.contains(*id))
                walk(at, at + length);
            else if (*id == 0x4282)
                m_facts.doc_type = text_at(at, length);
            else if (*id == 0x86)
                m_facts.codec = text_at(at, length);
            else if (*id == 0x9F)
                m_facts.channels = unsigned_at(at, length);
            else if (*id == 0xB5)
                m_facts.sampling_frequency = float_at(at, length);
            else if (*id == 0x2AD7B1)
                m_facts.timecode_scale = unsigned_at(at, length);
            else if (*id == 0x4489)
                m_facts.duration = float_at(at, length);
            else if (*id == 0xA3)
                ++m_facts.blocks;
            // Advancing by the element's length is what moves the walk to the next sibling after a
            // recursion or a skipped payload.
            at += length;
        }
    }

    // A reference, not a copy: the vector must outlive the reader, as it does for the temporary in
    // WebmReader(*file).read().
    std::vector<std::uint8_t> const& m_bytes;
    WebmFacts m_facts;
};

// The duration is counted in units of timecode_scale nanoseconds. With the default 1000000 and a
// duration of 2000, this gives 2000 * 1e6 / 1e9 = 2 seconds.
double seconds_of(WebmFacts const& facts) { return facts.duration * static_cast<double>(facts.timecode_scale) / 1e9; }

// Builds interleaved frames at amplitude 0.3, where channel c plays 440 * (c + 1) Hz. At 44100 Hz
// for 2.0 s that is 88200 frames, or 88200 samples for one channel.
std::vector<float> tone(std::uint32_t rate, std::uint32_t channels, double seconds)
{
    auto frames = static_cast<std::size_t>(rate * seconds);
    std::vector<float> samples(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (std::uint32_t c = 0; c < channels; ++c)
            samples[i * channels + c] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * (c + 1) * i / rate));
    return samples;
}

// The encoders' temporary files go to a folder of this test program's own, checked after each test.
class MediaEncoderTest : public ::testing::Test {
protected:
    // The TempTree is created before the environment change so TMPDIR can name its root;
    // TearDownTestSuite restores TMPDIR before deleting the tree.
    static void SetUpTestSuite()
    {
        // The folder must exist before TMPDIR names it, and TMPDIR must be given back before
        // the folder goes: later suites in the same process create their own temp trees.
        if (char const* previous = std::getenv("TMPDIR"))
            s_previous_tmpdir = previous;
        s_temp = new tolmi::testing::TempTree();
        setenv("TMPDIR", s_temp->root().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        if (s_previous_tmpdir)
            setenv("TMPDIR", s_previous_tmpdir->c_str(), 1);
        else
            unsetenv("TMPDIR");
        delete s_temp;
        s_temp = nullptr;
    }
    // Any directory entry counts, so a leftover folder fails the test as well as a leftover file.
    void TearDown() override
    {
        std::size_t left = 0;
        for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator(s_temp->root()))
            ++left;
        EXPECT_EQ(left, 0u) << "an encoder left a temporary file behind";
    }

    // A fresh factory is built for each test, while the temporary folder is shared by the whole
    // suite.
    std::unique_ptr<AudioEncoderFactory> factory = create_platform_audio_encoder_factory();
    static inline tolmi::testing::TempTree* s_temp = nullptr;
    static inline std::optional<std::string> s_previous_tmpdir;
};

}

TEST_F(MediaEncoderTest, ChunksBecomeWebmOpusOfTheirLength)
{
    struct Case {
        AudioFormat format;
        double seconds;
    };
    // 44.1 kHz is what many audio contexts run at; the encoder resamples it for Opus.
    for (auto const& c : { Case { { 44100, 1 }, 2.0 }, Case { { 48000, 2 }, 1.0 }, Case { { 16000, 1 }, 0.05 } }) {
        SCOPED_TRACE(std::to_string(c.format.rate) + " Hz, " + std::to_string(c.format.channels) + " channel(s)");
        auto encoder = factory->create(c.format);
        ASSERT_TRUE(encoder) << encoder.error().message;
        auto audio = tone(c.format.rate, c.format.channels, c.seconds);
        // Chunks of about 200 ms as the page sends them, the last one short.
        std::size_t chunk = c.format.rate / 5 * c.format.channels;
        // chunk is rate / 5 frames times channels samples. For example, 44100 Hz mono gives 8820
        // samples, and 16000 Hz mono gives 3200, which exceeds that case's 800-sample total, so
        // that case appends one short chunk.
        for (std::size_t at = 0; at < audio.size(); at += chunk) {
            auto part = std::span<float const>(audio).subspan(at, std::min(chunk, audio.size() - at));
            ASSERT_TRUE((*encoder)->append(part));
        }
        auto file = (*encoder)->finish();
        ASSERT_TRUE(file) << file.error().message;
        auto facts = WebmReader(*file).read();
        EXPECT_TRUE(facts.well_formed);
        EXPECT_EQ(facts.doc_type, "webm");
        EXPECT_EQ(facts.codec, "A_OPUS");
        EXPECT_EQ(facts.channels, c.format.channels);
        EXPECT_EQ(facts.sampling_frequency, 48000.0);
        // Tolerance grows with length: for 2.0 s it is 0.03 + 0.04 = 0.07 s, and for 0.05 s it is
        // 0.031 s.
        EXPECT_NEAR(seconds_of(facts), c.seconds, 0.03 + c.seconds * 0.02);
        // Roughly one block per 20 ms is expected at least. For example, 2.0 s needs 100 blocks,
        // and 0.05 s gives 2.5, which truncates to 2.
        EXPECT_GE(facts.blocks, static_cast<std::size_t>(c.seconds / 0.02));
    }
}

// An encoder that accepted only an empty append must still finish successfully, and it returns
// zero bytes rather than a header-only file.
TEST_F(MediaEncoderTest, NoSamplesGiveNoFile)
{
    auto encoder = factory->create({ 48000, 1 });
    ASSERT_TRUE(encoder) << encoder.error().message;
    ASSERT_TRUE((*encoder)->append({}));
    auto file = (*encoder)->finish();
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_TRUE(file->empty());
}

// Each encoder is destroyed at the end of its iteration without finish, three times over, so any
// temporary file it opened must go with it.
TEST_F(MediaEncoderTest, AnEncoderDroppedUnfinishedLeavesNothing)
{
    for (int i = 0; i < 3; ++i) {
        auto encoder = factory->create({ 48000, 1 });
        ASSERT_TRUE(encoder) << encoder.error().message;
        auto audio = tone(48000, 1, 0.5);
        ASSERT_TRUE((*encoder)->append(audio));
    } // TearDown checks that no temporary file is left
}
