#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <glib/gstdio.h>

#include "platform/AudioEncoder.h"

namespace tolmi {

namespace {

// Below this much queued audio a chunk returns at once; above it the caller waits for the
// encoder, so a page that sends faster than real time cannot fill the host's memory.
constexpr guint64 queue_limit_bytes = 1024 * 1024;
constexpr auto queue_poll = std::chrono::milliseconds(2);
constexpr GstClockTime finish_timeout = 120 * GST_SECOND;

struct ObjectUnref {
    void operator()(GstObject* object) const { gst_object_unref(object); }
};
struct MessageUnref {
    void operator()(GstMessage* message) const { gst_message_unref(message); }
};
using ObjectPtr = std::unique_ptr<GstObject, ObjectUnref>;
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;

Result<void> initialise_gstreamer()
{
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            failure = error ? error->message : "GStreamer cannot start";
            if (error)
                g_error_free(error);
        }
    });
    if (!failure.empty())
        return make_error(ErrorCode::Unavailable, "GStreamer cannot start: " + failure);
    return {};
}

std::string message_text(GstMessage* message)
{
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    std::string text = error ? error->message : "unknown failure";
    if (error)
        g_error_free(error);
    g_free(debug);
    return text;
}

// appsrc → audioconvert → audioresample (to Opus's 48 kHz) → opusenc → webmmux → a private temporary file. The
// file sink lets the muxer go back and write the length and the cue index at the end, and keeps
// the encoded audio out of the host's memory until the page asks for it.
class GstAudioEncoder final : public AudioEncoder {
public:
    static Result<std::unique_ptr<AudioEncoder>> create(AudioFormat format)
    {
        if (auto started = initialise_gstreamer(); !started)
            return std::unexpected(started.error());
        std::unique_ptr<GstAudioEncoder> encoder(new GstAudioEncoder(format));
        if (auto built = encoder->build(); !built)
            return std::unexpected(built.error());
        return std::unique_ptr<AudioEncoder>(std::move(encoder));
    }

    ~GstAudioEncoder() override
    {
        if (m_pipeline.get())
            gst_element_set_state(GST_ELEMENT(m_pipeline.get()), GST_STATE_NULL);
        if (!m_file.empty())
            g_remove(m_file.c_str());
    }

    Result<void> append(std::span<float const> interleaved) override
    {
        if (auto failed = check_bus(); !failed)
            return failed;
        if (interleaved.empty())
            return {};
        auto frames = interleaved.size() / m_format.channels;
        GstClockTime start = gst_util_uint64_scale(m_frames, GST_SECOND, m_format.rate);
        GstClockTime end = gst_util_uint64_scale(m_frames + frames, GST_SECOND, m_format.rate);
        GstBuffer* buffer = gst_buffer_new_memdup(interleaved.data(), interleaved.size_bytes());
        GST_BUFFER_PTS(buffer) = start;
        GST_BUFFER_DURATION(buffer) = end - start;
        m_frames += frames;
        if (auto flow = gst_app_src_push_buffer(m_source, buffer); flow != GST_FLOW_OK)
            return make_error(ErrorCode::Internal, std::string("the encoder refused the samples: ") + gst_flow_get_name(flow));
        while (gst_app_src_get_current_level_bytes(m_source) > queue_limit_bytes) {
            if (auto failed = check_bus(); !failed)
                return failed;
            std::this_thread::sleep_for(queue_poll);
        }
        return check_bus();
    }

    Result<std::vector<std::uint8_t>> finish() override
    {
        if (auto failed = check_bus(); !failed)
            return std::unexpected(failed.error());
        // Without a single frame the muxer writes a header with no track in it: no file at all is
        // the honest answer, as from a recorder that captured nothing.
        if (m_frames == 0)
            return std::vector<std::uint8_t>();
        gst_app_src_end_of_stream(m_source);
        MessagePtr message(gst_bus_timed_pop_filtered(bus(), finish_timeout,
            static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
        if (!message.get())
            return make_error(ErrorCode::Internal, "the encoder did not finish in time");
        if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR)
            return make_error(ErrorCode::Internal, "the encoder failed: " + message_text(message.get()));
        gst_element_set_state(GST_ELEMENT(m_pipeline.get()), GST_STATE_NULL);

        std::ifstream in(m_file, std::ios::binary);
        std::error_code size_error;
        auto size = std::filesystem::file_size(m_file, size_error);
        if (!in || size_error)
            return make_error(ErrorCode::Internal, "the encoded recording cannot be read back");
        std::vector<std::uint8_t> bytes(size);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
        if (!in)
            return make_error(ErrorCode::Internal, "the encoded recording cannot be read back");
        return bytes;
    }

private:
    explicit GstAudioEncoder(AudioFormat format)
        : m_format(format)
    {
    }

    GstBus* bus() const { return GST_BUS(m_bus_object.get()); }

    Result<void> build()
    {
        GError* error = nullptr;
        gchar* path = nullptr;
        gint fd = g_file_open_tmp("tolmi-recording-XXXXXX.webm", &path, &error);
        if (fd < 0) {
            std::string why = error ? error->message : "unknown failure";
            if (error)
                g_error_free(error);
            return make_error(ErrorCode::Unavailable, "no temporary file for the encoder: " + why);
        }
        g_close(fd, nullptr);
        m_file = path;
        g_free(path);

        GstElement* pipeline = gst_parse_launch(
            "appsrc name=source format=time is-live=false block=false ! audioconvert ! audioresample"
            " ! audio/x-raw,rate=48000 ! opusenc bitrate=48000 ! webmmux ! filesink name=sink sync=false",
            &error);
        if (error) {
            std::string why = error->message;
            g_error_free(error);
            if (pipeline)
                gst_object_unref(pipeline);
            return make_error(ErrorCode::Unavailable, "the WebM/Opus encoder cannot be built: " + why);
        }
        m_pipeline = ObjectPtr(GST_OBJECT(pipeline));
        m_bus_object = ObjectPtr(GST_OBJECT(gst_element_get_bus(pipeline)));

        ObjectPtr sink(GST_OBJECT(gst_bin_get_by_name(GST_BIN(pipeline), "sink")));
        g_object_set(sink.get(), "location", m_file.c_str(), nullptr);
        ObjectPtr source(GST_OBJECT(gst_bin_get_by_name(GST_BIN(pipeline), "source")));
        m_source = GST_APP_SRC(source.get()); // the pipeline keeps it alive
        GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout", G_TYPE_STRING,
            "interleaved", "rate", G_TYPE_INT, static_cast<gint>(m_format.rate), "channels", G_TYPE_INT,
            static_cast<gint>(m_format.channels), nullptr);
        gst_app_src_set_caps(m_source, caps);
        gst_caps_unref(caps);

        if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            auto failed = check_bus();
            return make_error(ErrorCode::Unavailable,
                "the WebM/Opus encoder cannot start" + (failed ? std::string() : ": " + failed.error().message));
        }
        return {};
    }

    // An error on the bus ends the encoder for good.
    Result<void> check_bus()
    {
        if (!m_failure.empty())
            return make_error(ErrorCode::Internal, m_failure);
        MessagePtr message(gst_bus_pop_filtered(bus(), GST_MESSAGE_ERROR));
        if (message.get()) {
            m_failure = "the encoder failed: " + message_text(message.get());
            return make_error(ErrorCode::Internal, m_failure);
        }
        return {};
    }

    AudioFormat m_format;
    std::string m_file;
    ObjectPtr m_pipeline;
    ObjectPtr m_bus_object;
    GstAppSrc* m_source { nullptr };
    guint64 m_frames { 0 };
    std::string m_failure;
};

class GstAudioEncoderFactory final : public AudioEncoderFactory {
public:
    Result<std::unique_ptr<AudioEncoder>> create(AudioFormat format) override { return GstAudioEncoder::create(format); }
};

}

std::unique_ptr<AudioEncoderFactory> create_platform_audio_encoder_factory()
{
    return std::make_unique<GstAudioEncoderFactory>();
}

}
