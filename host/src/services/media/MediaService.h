#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/AudioEncoder.h"
#include "platform/SystemAudioSource.h"
#include "services/Service.h"

namespace tolmi {

// The recorder layer's host side. The page streams the samples of a recording here and gets
// one WebM/Opus file back:
//   media.open {rate, channels, sampleFormat: "f32le"} → {session}
//   media.append (byte body: interleaved float frames; args {session}) → null
//   media.finish {session} → the file's bytes
//   media.abort {session} → null (also for a session that is already closed)
//   media.system_source {} → the label of the input that carries what the computer plays, or null
// A session belongs to the page load that opened it: once the window has loaded another page,
// the old page's sessions are closed, and every session is closed at exit.
//
// Threads: handlers run on worker threads, any number at once. The session table is guarded by
// one mutex; each session has its own, held while its encoder works, so one session's requests
// run one at a time while other sessions go on.
class MediaService final : public Service {
public:
    static constexpr std::size_t max_open_sessions = 8;

    MediaService(std::unique_ptr<AudioEncoderFactory> encoders, std::unique_ptr<SystemAudioSource> system_audio);
    ~MediaService() override;

    std::string_view name() const override { return "media"; }
    void register_commands(CommandRegistry& registry, AppContext const& context) override;
    void register_commands(CommandRegistry& registry);
    void on_exit() override;

    std::size_t open_session_count() const;

private:
    struct Session;
    struct Owner {
        std::string window_label;
        std::uint64_t page_generation { 0 };
    };

    BridgeResult open(BridgeRequest const&);
    BridgeResult append(BridgeRequest const&);
    BridgeResult finish(BridgeRequest const&);
    BridgeResult abort(BridgeRequest const&);
    BridgeResult system_source(BridgeRequest const&);

    // The open session the request names, or the error that tells why there is none.
    Result<std::shared_ptr<Session>> find_session(BridgeRequest const&);
    // The answer for a session that another request closed while this one waited for it.
    BridgeResult closed_meanwhile(BridgeRequest const&, std::string const& id);
    // Takes the session out of the table; `why` is what later requests for it are told.
    std::shared_ptr<Session> close_session(std::string const& id, std::string why);
    // Takes the sessions of the window's earlier pages out of the table into `closed`, for the
    // caller to let go once it has released m_mutex. Runs with m_mutex held.
    void close_sessions_of_earlier_pages(Owner const&, std::vector<std::shared_ptr<Session>>& closed);

    std::unique_ptr<AudioEncoderFactory> m_encoders;
    std::unique_ptr<SystemAudioSource> m_system_audio;
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Session>> m_sessions;
    std::map<std::string, std::string> m_closed; // id → why it closed
};

}
