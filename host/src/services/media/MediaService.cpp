/*
 * Runs recording sessions that turn streamed float samples into one encoded file. open validates
 * the format, creates an encoder from the factory and stores a Session under a random id. append,
 * finish and abort look the session up through find_session, which checks the window and page
 * generation of the request against the session's owner. Two levels of locking are used: m_mutex
 * guards the id tables, and each session's own mutex guards its encoder. Closed ids stay in
 * m_closed with a reason, so a late request learns why its session is gone instead of getting a
 * bare not-found.
 */
#include "services/media/MediaService.h"

#include <cstring>
#include <random>
#include <vector>

namespace tolmi {

namespace {

constexpr std::uint32_t lowest_rate = 8000;
constexpr std::uint32_t highest_rate = 192000;
constexpr char const* sample_format = "f32le";
// The page sends about 200 ms per batch (under 200 KB even at the highest rate); a batch
// is held in memory whole, so it is bounded well above that.
constexpr std::size_t max_batch_bytes = 16 * 1024 * 1024;

// Builds a 32-digit hex id from four draws of the random device, eight hex digits from the low 32
// bits of each draw, low nibble first. The static device is shared by all workers, so the mutex
// serialises the draws.
std::string new_session_id()
{
    static std::mutex mutex;
    static std::random_device random;
    std::lock_guard lock(mutex);
    static constexpr char digits[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 4; ++i) {
        auto word = random();
        for (int j = 0; j < 8; ++j, word >>= 4)
            id += digits[word & 0xf];
    }
    return id;
}

std::string in_quotes(std::string const& text) { return "\"" + text + "\""; }

// The id must be a non-empty string, so later code may read args.at("session") as a string without
// checking again.
Result<std::string> session_argument(BridgeRequest const& request)
{
    auto it = request.args.find("session");
    if (it == request.args.end() || !it->is_string() || it->get_ref<std::string const&>().empty())
        return make_error(ErrorCode::InvalidArgument, request.command + ": \"session\" must be a session's id");
    return it->get<std::string>();
}

Result<std::uint32_t> whole_number_argument(BridgeRequest const& request, char const* name, std::uint32_t lowest,
    std::uint32_t highest, std::string const& wanted)
{
    auto it = request.args.find(name);
    if (it != request.args.end() && it->is_number()) {
        double value = it->get<double>();
        // The range test runs before the casts, so only values that fit in uint32_t are converted,
        // and NaN fails it. The round trip rejects fractions: 44100.0 passes, but 44100.5 becomes
        // 44100 and no longer equals itself.
        if (value >= lowest && value <= highest && value == static_cast<double>(static_cast<std::uint32_t>(value)))
            return static_cast<std::uint32_t>(value);
    }
    return make_error(ErrorCode::InvalidArgument, request.command + ": \"" + name + "\" must be " + wanted);
}

}

struct MediaService::Session {
    Owner owner;
    std::uint32_t channels { 1 };
    std::mutex mutex;                        // held while the encoder works
    // Every path that closes a session resets or moves out this pointer under the session's mutex,
    // so a waiting append can tell that the session closed.
    std::unique_ptr<AudioEncoder> encoder;   // null once closed
};

MediaService::MediaService(std::unique_ptr<AudioEncoderFactory> encoders, std::unique_ptr<SystemAudioSource> system_audio)
    : m_encoders(std::move(encoders))
    , m_system_audio(std::move(system_audio))
{
}

MediaService::~MediaService() { on_exit(); }

void MediaService::register_commands(CommandRegistry& registry, AppContext const&) { register_commands(registry); }

void MediaService::register_commands(CommandRegistry& registry)
{
    using Method = BridgeResult (MediaService::*)(BridgeRequest const&);
    // The handlers capture a raw this, so the registry must not call them after the service is
    // destroyed.
    auto add = [&](char const* command, Method method) {
        registry.add(command, [this, method](BridgeRequest const& request, ReplyCallback reply) {
            reply((this->*method)(request));
        });
    };
    add("media.open", &MediaService::open);
    add("media.append", &MediaService::append);
    add("media.finish", &MediaService::finish);
    add("media.abort", &MediaService::abort);
    add("media.system_source", &MediaService::system_source);
}

void MediaService::on_exit()
{
    // The table is swapped out under m_mutex and the encoders are dropped afterwards, one session
    // lock at a time, so an append that is running finishes before its encoder goes. A second
    // call, such as the one from the destructor, finds the table empty.
    std::map<std::string, std::shared_ptr<Session>> sessions;
    {
        std::lock_guard lock(m_mutex);
        sessions.swap(m_sessions);
        for (auto const& [id, session] : sessions)
            m_closed.insert_or_assign(id, "was closed when the application ended");
    }
    for (auto& [id, session] : sessions) {
        std::lock_guard lock(session->mutex);
        session->encoder.reset();
    }
    if (m_system_audio)
        m_system_audio->release();
}

std::size_t MediaService::open_session_count() const
{
    std::lock_guard lock(m_mutex);
    return m_sessions.size();
}

void MediaService::close_sessions_of_earlier_pages(Owner const& owner, std::vector<std::shared_ptr<Session>>& closed)
{
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        auto const& other = it->second->owner;
        // Only the same window's older page loads count; sessions of other windows and of the
        // current or a later page stay open.
        if (other.window_label == owner.window_label && other.page_generation < owner.page_generation) {
            m_closed.insert_or_assign(it->first, "was closed when its page went away");
            closed.push_back(std::move(it->second));
            it = m_sessions.erase(it);
        } else {
            ++it;
        }
    }
}

BridgeResult MediaService::open(BridgeRequest const& request)
{
    auto rate = whole_number_argument(request, "rate", lowest_rate, highest_rate,
        "a whole number of samples per second from 8000 to 192000");
    if (!rate)
        return std::unexpected(rate.error());
    auto channels = whole_number_argument(request, "channels", 1, 2, "1 or 2");
    if (!channels)
        return std::unexpected(channels.error());
    auto format = request.args.find("sampleFormat");
    if (format == request.args.end() || *format != sample_format)
        return make_error(ErrorCode::InvalidArgument, request.command + ": \"sampleFormat\" must be \"f32le\"");

    Owner owner { request.window_label, request.page_generation };
    {
        // Declared before the lock guard, so the removed sessions, and any encoders only they
        // still own, are destroyed after m_mutex is released.
        std::vector<std::shared_ptr<Session>> closed; // released after the lock
        std::lock_guard lock(m_mutex);
        close_sessions_of_earlier_pages(owner, closed);
        if (m_sessions.size() >= max_open_sessions)
            return make_error(ErrorCode::FailedPrecondition,
                request.command + ": too many recording sessions are open (" + std::to_string(max_open_sessions) + ")");
    }

    // The encoder is created without holding m_mutex, so other opens can fill the table in the
    // meantime; the limit is therefore checked again before inserting.
    auto encoder = m_encoders->create(AudioFormat { *rate, *channels });
    if (!encoder)
        return make_error(encoder.error().code, request.command + ": " + encoder.error().message);

    auto session = std::make_shared<Session>();
    session->owner = owner;
    session->channels = *channels;
    session->encoder = std::move(*encoder);
    std::string id = new_session_id();
    {
        std::lock_guard lock(m_mutex);
        if (m_sessions.size() >= max_open_sessions)
            return make_error(ErrorCode::FailedPrecondition,
                request.command + ": too many recording sessions are open (" + std::to_string(max_open_sessions) + ")");
        m_sessions.emplace(id, std::move(session));
    }
    return BridgeReply::json({ { "session", id } });
}

Result<std::shared_ptr<MediaService::Session>> MediaService::find_session(BridgeRequest const& request)
{
    auto id = session_argument(request);
    if (!id)
        return std::unexpected(id.error());
    std::vector<std::shared_ptr<Session>> closed; // released after the lock
    std::lock_guard lock(m_mutex);
    // A same-window session from an older page means the request comes from a newer page load, so
    // that old page's sessions are closed here as a side effect. A session from another window, or
    // from a later page of the same window, is refused as belonging to another page.
    if (auto it = m_sessions.find(*id); it != m_sessions.end()) {
        auto const& owner = it->second->owner;
        if (owner.window_label == request.window_label && owner.page_generation == request.page_generation)
            return it->second;
        if (owner.window_label == request.window_label && owner.page_generation < request.page_generation) {
            close_sessions_of_earlier_pages(Owner { request.window_label, request.page_generation }, closed);
            return make_error(ErrorCode::FailedPrecondition,
                request.command + ": the recording session " + in_quotes(*id) + " was closed when its page went away");
        }
        return make_error(ErrorCode::PermissionDenied,
            request.command + ": the recording session " + in_quotes(*id) + " belongs to another page");
    }
    if (auto it = m_closed.find(*id); it != m_closed.end())
        return make_error(ErrorCode::FailedPrecondition,
            request.command + ": the recording session " + in_quotes(*id) + " " + it->second);
    return make_error(ErrorCode::NotFound, request.command + ": there is no recording session " + in_quotes(*id));
}

BridgeResult MediaService::closed_meanwhile(BridgeRequest const& request, std::string const& id)
{
    // The lookup is repeated to report the stored reason from m_closed, for example "is already
    // finished". The generic message is used only if the lookup unexpectedly succeeds.
    auto found = find_session(request);
    if (!found)
        return std::unexpected(found.error());
    return make_error(ErrorCode::FailedPrecondition, request.command + ": the recording session " + in_quotes(id) + " is closed");
}

std::shared_ptr<MediaService::Session> MediaService::close_session(std::string const& id, std::string why)
{
    std::lock_guard lock(m_mutex);
    auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return nullptr;
    auto session = std::move(it->second);
    m_sessions.erase(it);
    m_closed.insert_or_assign(id, std::move(why));
    return session;
}

BridgeResult MediaService::append(BridgeRequest const& request)
{
    auto session = find_session(request);
    if (!session)
        return std::unexpected(session.error());
    if (!request.body && !request.body_stream)
        return make_error(ErrorCode::InvalidArgument, request.command + ": the samples must come as a byte body");
    std::vector<std::uint8_t> streamed;
    if (!request.body) {
        auto read = read_whole_body(*request.body_stream, max_batch_bytes);
        if (!read)
            return make_error(read.error().code, request.command + ": " + read.error().message);
        streamed = std::move(*read);
    }
    auto const& body = request.body ? *request.body : streamed;
    // One frame holds one float per channel. With 2 channels a frame is 8 bytes, so a 12-byte body
    // is rejected, and a 16-byte body gives 4 floats.
    std::size_t frame_bytes = sizeof(float) * (*session)->channels;
    if (body.size() % frame_bytes != 0)
        return make_error(ErrorCode::InvalidArgument,
            request.command + ": the samples must be whole frames of " + std::to_string((*session)->channels)
                + " 32-bit float" + ((*session)->channels == 1 ? "" : "s") + " (" + std::to_string(body.size())
                + " bytes is not)");

    // The bytes are copied into a float vector instead of being reinterpreted in place, so the
    // encoder gets properly aligned floats.
    std::vector<float> samples(body.size() / sizeof(float));
    if (!body.empty()) // an empty body has no data pointer to copy from
        std::memcpy(samples.data(), body.data(), body.size());
    std::string id = request.args.at("session").get<std::string>();
    // This can wait behind a finish or abort that took the session out of the table after
    // find_session returned it.
    std::unique_lock lock((*session)->mutex);
    if (!(*session)->encoder) // closed while this request waited for the lock
        return closed_meanwhile(request, id);
    auto appended = (*session)->encoder->append(samples);
    if (!appended) {
        (*session)->encoder.reset();
        // The session lock is let go before close_session takes m_mutex. No path here holds a
        // session lock while taking m_mutex.
        lock.unlock();
        close_session(id, "was closed after the encoder failed");
        return make_error(appended.error().code, request.command + ": " + appended.error().message);
    }
    return BridgeReply::null();
}

BridgeResult MediaService::finish(BridgeRequest const& request)
{
    auto found = find_session(request);
    if (!found)
        return std::unexpected(found.error());
    std::string id = request.args.at("session").get<std::string>();
    // Removing the session first means no new append can find it. An append already waiting on the
    // session lock then sees the null encoder and is answered with this reason.
    auto session = close_session(id, "is already finished");
    if (!session) // another request closed it first
        return closed_meanwhile(request, id);
    std::lock_guard lock(session->mutex);
    // The encoder can already be gone if an append failed, or on_exit ran, between the lookup and
    // this lock.
    if (!session->encoder)
        return make_error(ErrorCode::FailedPrecondition,
            request.command + ": the recording session " + in_quotes(id) + " is already finished");
    // Moving the encoder out leaves the session marked closed for any request still holding it.
    auto encoder = std::move(session->encoder);
    auto file = encoder->finish();
    if (!file)
        return make_error(file.error().code, request.command + ": " + file.error().message);
    return BridgeReply::raw(std::move(*file));
}

BridgeResult MediaService::abort(BridgeRequest const& request)
{
    auto id = session_argument(request);
    if (!id)
        return std::unexpected(id.error());
    {
        std::lock_guard lock(m_mutex);
        auto it = m_sessions.find(*id);
        // Only the window is compared here; a session that is absent or already closed passes on
        // to the idempotent close below.
        if (it != m_sessions.end() && it->second->owner.window_label != request.window_label)
            return make_error(ErrorCode::PermissionDenied,
                request.command + ": the recording session " + in_quotes(*id) + " belongs to another page");
    }
    // Aborting what is already closed is no error: a page may abort on its way out after the
    // host closed its sessions for it.
    if (auto session = close_session(*id, "was aborted")) {
        std::lock_guard lock(session->mutex);
        session->encoder.reset();
    }
    return BridgeReply::null();
}

BridgeResult MediaService::system_source(BridgeRequest const& request)
{
    // Without a system audio source the answer is null, the same as when no such input exists.
    if (!m_system_audio)
        return BridgeReply::null();
    auto label = m_system_audio->ensure();
    if (!label)
        return make_error(label.error().code, request.command + ": " + label.error().message);
    // A successful ensure may still yield no label, which is answered with JSON null.
    return BridgeReply::json(*label ? nlohmann::json(**label) : nlohmann::json(nullptr));
}

}
