#include "platform/gtk/WebViewHooks.h"

#include <atomic>
#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include <libsoup/soup.h>

#include "bridge/BridgeDispatcher.h"
#include "context/CapabilityPermissions.h"
#include "bridge/RequestCodec.h"
#include "bridge/WorkerPool.h"
#include "context/AppContext.h"
#include "platform/gtk/CallbackGuard.h"
#include "platform/gtk/GObjectRef.h"
#include "platform/gtk/GeneratedPageScripts.h"
#include "platform/gtk/GtkDialogs.h"
#include "platform/gtk/MainWindow.h"

namespace tolmi {

namespace {

constexpr char const* bridge_handler = "tolmiBridge";
// The script world of the bridge's relay: the message handler exists there alone, and only the
// relay runs there, in the top frame; no page script and no frame can post to it.
constexpr char const* bridge_world = "tolmi-bridge";
constexpr std::string_view bridge_path = "/__bridge/";
constexpr std::size_t worker_threads = 4;
constexpr gsize body_chunk = 1024 * 1024;

// Queues `task` on the main loop from any thread. Always queued, never run in place, so a
// reply never re-enters the signal handler that took its request.
void on_main_thread(std::function<void()> task, gint priority = G_PRIORITY_DEFAULT)
{
    g_idle_add_full(
        priority,
        [](gpointer data) -> gboolean {
            run_guarded([data] { (*static_cast<std::function<void()>*>(data))(); });
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class GtkTaskRunner final : public TaskRunner {
public:
    void post_worker(std::function<void()> task) override
    {
        std::lock_guard lock(m_mutex);
        // After the window is gone there is nobody left to answer.
        if (m_pool)
            m_pool->post(std::move(task));
    }
    void post_main(std::function<void()> task) override { on_main_thread(std::move(task)); }

    void stop()
    {
        std::unique_ptr<WorkerPool> pool;
        {
            std::lock_guard lock(m_mutex);
            pool = std::move(m_pool);
        }
        pool.reset(); // runs what is queued, then joins
    }

private:
    std::mutex m_mutex;
    std::unique_ptr<WorkerPool> m_pool = std::make_unique<WorkerPool>(worker_threads);
};

std::string page_script_with_key(std::string_view script, std::string const& key)
{
    std::string text(script);
    static constexpr std::string_view placeholder = "__TOLMI_RUN_KEY__";
    if (auto at = text.find(placeholder); at != std::string::npos)
        text.replace(at, placeholder.size(), key); // hex digits only: safe inside the quotes
    return text;
}

void add_page_script(WebKitUserContentManager* content, std::string const& source, char const* world = nullptr)
{
    auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    auto time = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    auto* script = world ? webkit_user_script_new_for_world(source.c_str(), frames, time, world, nullptr, nullptr)
                         : webkit_user_script_new(source.c_str(), frames, time, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// The provider services the page calls directly. Some refuse cross-origin requests (no CORS
// headers at all), so the view lifts its CORS check for exactly these and for servers on the
// local machine, where self-hosted endpoints run. Each provider's regional hosts are the ones its
// documents name: ElevenLabs' API servers (US, EU, India, Singapore residency), OpenAI's data
// residency domains, Deepgram's regional endpoints and AssemblyAI's EU endpoint.
char const* const provider_allow_list[] = {
    "https://api.elevenlabs.io/*",
    "https://api.us.elevenlabs.io/*",
    "https://api.eu.residency.elevenlabs.io/*",
    "https://api.in.residency.elevenlabs.io/*",
    "https://api.sg.residency.elevenlabs.io/*",
    "https://api.openai.com/*",
    "https://us.api.openai.com/*",
    "https://eu.api.openai.com/*",
    "https://au.api.openai.com/*",
    "https://in.api.openai.com/*",
    "https://jp.api.openai.com/*",
    "https://ae.api.openai.com/*",
    "https://api.deepgram.com/*",
    "https://api.us.deepgram.com/*",
    "https://api.eu.deepgram.com/*",
    "https://api.au.deepgram.com/*",
    "https://api.in.deepgram.com/*",
    "https://api.assemblyai.com/*",
    "https://api.eu.assemblyai.com/*",
    "http://localhost/*",
    "http://127.0.0.1/*",
    nullptr,
};

// A reply only hands the answer to the web view, and the page waits for it before it sends its
// next request: it goes ahead of input and drawing that are ready at the same time.
void reply_on_main_thread(std::function<void()> task)
{
    on_main_thread(std::move(task), G_PRIORITY_HIGH);
}

// Shares `held` with the threads a reply passes through while keeping its destruction on the
// main thread. A reply callback is copied on its way (into the dispatcher's task, the database
// job, a worker's queue) and whichever copy goes last may go on a worker; what a pending reply
// holds (GObjects, a JavaScriptCore context, the bridge's state) may only be let go where
// WebKit runs. So the last release is queued to the main loop, never done in place.
template<typename T>
std::shared_ptr<T> released_on_main_thread(std::unique_ptr<T> held)
{
    return std::shared_ptr<T>(held.release(), [](T* last) { on_main_thread([last] { delete last; }); });
}

// Everything one window's bridge shares between the main thread and the replies coming back
// from workers. `view` and `generation` are touched on the main thread only.
class PendingMessageReply;
class MessageReplies;

struct BridgeState {
    BridgeState(WebViewSetup const& setup)
        : window_label(setup.window_label)
        , permissions(setup.context.capability())
        , dispatcher(setup.commands, permissions, RunKey::generate(), runner)
    {
    }

    PageSender sender_for_view() const
    {
        bool own_page = view && is_host_page_uri(webkit_web_view_get_uri(view));
        return { window_label, own_page ? PageOrigin::Host : PageOrigin::Foreign, generation, page_gone };
    }

    // The page is going (a load started, or its process ended): the work still under way for
    // it may stop, and the next page's requests get a mark of their own.
    void page_went()
    {
        page_gone->store(true, std::memory_order_relaxed);
        page_gone = std::make_shared<std::atomic<bool>>(false);
    }

    // A reply for a page that has been reloaded since it asked goes nowhere; the new page is told.
    bool still_current(std::uint64_t asked_by) const
    {
        if (view && asked_by == generation)
            return true;
        if (view) {
            auto warning = nlohmann::json("Tolmi: a reply of the host was dropped because the page that asked for it has been reloaded").dump();
            std::string script = "console.warn(" + warning + ");";
            webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        }
        return false;
    }

    std::string window_label;
    CapabilityPermissions permissions;
    GtkTaskRunner runner;
    BridgeDispatcher dispatcher;
    WebKitWebView* view { nullptr };
    std::uint64_t generation { 1 };
    std::shared_ptr<std::atomic<bool>> page_gone = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<MessageReplies> replies; // set once, before the first message
    WebKitUserContentManager* content { nullptr };
    gulong message_handler { 0 }; // on `content`
    gulong load_handler { 0 };    // on `view`
    gulong terminated_handler { 0 }; // on `view`
};

// The data of one signal connection, owned by that connection: freed when the handler is
// disconnected (the window's detach does so) or its object goes, whichever comes first.
struct HandlerData {
    std::shared_ptr<BridgeState> state;
};

gpointer handler_data(std::shared_ptr<BridgeState> const& state)
{
    return new HandlerData { state };
}

void free_handler_data(gpointer data, GClosure*)
{
    delete static_cast<HandlerData*>(data);
}

// A script message waiting for its answer: the reply, the context the answer's value is made in,
// and the bridge that tells whether the page that asked is still there. Main thread only; it
// goes around the workers inside `released_on_main_thread`.
class PendingMessageReply {
public:
    PendingMessageReply(std::shared_ptr<BridgeState> state, WebKitScriptMessageReply* reply, JSCContext* context,
        std::uint64_t asked_by)
        : m_state(std::move(state))
        , m_reply(webkit_script_message_reply_ref(reply))
        , m_context(JSC_CONTEXT(g_object_ref(context)))
        , m_asked_by(asked_by)
    {
    }
    PendingMessageReply(PendingMessageReply const&) = delete;
    PendingMessageReply& operator=(PendingMessageReply const&) = delete;
    // One that goes unanswered (its task was dropped with the window) resolves the page's
    // promise with nothing.
    ~PendingMessageReply() { webkit_script_message_reply_unref(m_reply); }

    // Whether the page that asked is still the one in the view.
    bool current() const { return m_state->view && m_asked_by == m_state->generation; }

    void answer(JsonText text)
    {
        if (!m_state->still_current(m_asked_by))
            return;
        // From a length-delimited buffer JSC keeps an ASCII answer as it stands; from a C
        // string it first widens the whole text to UTF-16, several times the cost on the
        // main thread for the large answers of a select. The buffer is the answer's own block,
        // lent rather than copied; JSC copies it into its string, after which the block goes,
        // before WebKit makes its own copies to send.
        auto size = text.size();
        std::size_t start = 0;
        auto block = text.release(start);
        GBytes* bytes = g_bytes_new_with_free_func(block.get() + start, size,
            [](gpointer data) { JsonText::Free {}(static_cast<char*>(data)); }, block.get());
        (void)block.release();
        GObjectRef<JSCValue> result(jsc_value_new_string_from_bytes(m_context.get(), bytes));
        g_bytes_unref(bytes);
        webkit_script_message_reply_return_value(m_reply, result.get());
    }

private:
    std::shared_ptr<BridgeState> m_state;
    WebKitScriptMessageReply* m_reply;
    GObjectRef<JSCContext> m_context;
    std::uint64_t m_asked_by;
};

// The answers of script messages on their way back to the page. Workers queue them; the main
// loop hands over every one that is ready in one turn, as soon as it can: the page waits for
// each before it sends what follows. WebKit sends each reply above about 4 KB through a
// shared-memory block of its own, about ten times the cost of a small one on the main thread,
// so the large answers ready in one turn go over together, up to `batch_limit` at a time: one
// reply carries them all, each framed with the number its request carried, and the others are
// told so. The relay in the page takes them apart (bridge-relay.js). No answer's text holds a
// raw control character, so they frame it.
//
// Threads: `add` from any; the rest runs on the main thread.
class MessageReplies : public std::enable_shared_from_this<MessageReplies> {
public:
    static constexpr std::size_t batch_from = 3 * 1024;
    static constexpr std::size_t batch_limit = 1024 * 1024;
    static constexpr char batch_mark = '\x1e';     // before each answer of a batch
    static constexpr char id_end = '\x1f';         // between its number and its text
    static constexpr char sent_in_batch = '\x1d';  // the whole reply of one that went in a batch

    void add(std::shared_ptr<PendingMessageReply> pending, MessageAnswer answer)
    {
        std::lock_guard lock(m_mutex);
        m_ready.push_back({ std::move(pending), std::move(answer) });
        if (!std::exchange(m_queued, true))
            reply_on_main_thread([self = shared_from_this()] { self->hand_over(); });
    }

private:
    struct Ready {
        std::shared_ptr<PendingMessageReply> pending;
        MessageAnswer answer;
    };

    void hand_over()
    {
        std::vector<Ready> ready;
        {
            std::lock_guard lock(m_mutex);
            ready.swap(m_ready);
            m_queued = false;
        }
        std::vector<Ready*> batch;
        std::size_t batch_size = 0;
        auto send_batch = [&] {
            if (batch.size() == 1) {
                batch[0]->pending->answer(std::move(batch[0]->answer.text));
            } else if (batch.size() > 1) {
                JsonText all;
                all.reserve(batch_size + batch.size() * 24);
                for (auto* one : batch) {
                    all.push_back(batch_mark);
                    auto id = std::to_string(*one->answer.id);
                    all.append(id);
                    all.push_back(id_end);
                    all.append(one->answer.text.view());
                    one->answer.text = {};
                }
                batch[0]->pending->answer(std::move(all));
                for (std::size_t i = 1; i < batch.size(); ++i)
                    batch[i]->pending->answer(JsonText(std::string_view(&sent_in_batch, 1)));
            }
            batch.clear();
            batch_size = 0;
        };
        for (auto& one : ready) {
            auto size = one.answer.text.size();
            // A large one goes alone, never copied into a batch.
            if (!one.answer.id || size < batch_from || size >= batch_limit || !one.pending->current()) {
                one.pending->answer(std::move(one.answer.text));
                continue;
            }
            if (batch_size + size > batch_limit)
                send_batch();
            batch.push_back(&one);
            batch_size += size;
        }
        send_batch();
        // The answers' holds go with `ready`, now that every text has been handed over.
    }

    std::mutex m_mutex;
    std::vector<Ready> m_ready;
    bool m_queued { false };
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto const& state = static_cast<HandlerData*>(data)->state;
    if (!jsc_value_is_string(value))
        return TRUE; // not a request of the bridge object: dropped
    char* text = jsc_value_to_string(value);
    std::string message(text ? text : "");
    g_free(text);

    auto sender = state->sender_for_view();
    auto pending = released_on_main_thread(
        std::make_unique<PendingMessageReply>(state, reply, jsc_value_get_context(value), sender.page_generation));
    // A dropped request is let go with its callback, unanswered. The answer's hold goes with the
    // answer, on the main thread, once the text has been handed to the view.
    handle_message(state->dispatcher, message, sender,
        [pending = std::move(pending), replies = state->replies](MessageAnswer answer) mutable {
            replies->add(std::move(pending), std::move(answer));
        });
    return TRUE;
}

void finish_with(WebKitURISchemeRequest* request, HttpReply const& reply)
{
    auto* body = new std::vector<std::uint8_t>(reply.body);
    auto* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
        [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, body);
    GObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    auto size = static_cast<gint64>(g_bytes_get_size(bytes));
    g_bytes_unref(bytes);
    GObjectRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(reply.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), reply.content_type.c_str());
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", reply.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_unanswered(WebKitURISchemeRequest* request)
{
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "refused");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// The scheme request's body, read by the command on its worker thread (a GInputStream may be
// read from any one thread at a time). The stream is let go on the main thread, where WebKit
// keeps the request it belongs to.
class SchemeBodyStream final : public BodyStream {
public:
    // Takes over the reference of a "transfer full" result; null is an empty body.
    explicit SchemeBodyStream(GInputStream* stream)
        : m_stream(stream)
    {
    }
    SchemeBodyStream(SchemeBodyStream const&) = delete;
    SchemeBodyStream& operator=(SchemeBodyStream const&) = delete;
    ~SchemeBodyStream() override
    {
        if (auto* stream = m_stream)
            on_main_thread([stream] { g_object_unref(stream); });
    }
    Result<std::size_t> read(std::span<std::uint8_t> buffer) override
    {
        if (!m_stream)
            return 0;
        GError* error = nullptr;
        auto read = g_input_stream_read(m_stream, buffer.data(), std::min<gsize>(buffer.size(), body_chunk), nullptr, &error);
        if (read < 0) {
            std::string message = error ? error->message : "the stream failed";
            g_clear_error(&error);
            return make_error(ErrorCode::Unavailable, message);
        }
        return static_cast<std::size_t>(read);
    }

private:
    GInputStream* m_stream;
};

std::optional<std::string> header(SoupMessageHeaders* headers, char const* name)
{
    char const* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// A byte request waiting for its answer; main thread only, like `PendingMessageReply`. WebKit
// keeps a scheme request open until it is finished, so one that goes unanswered (its task was
// dropped with the window) is refused as it goes rather than left hanging.
class PendingSchemeReply {
public:
    PendingSchemeReply(std::shared_ptr<BridgeState> state, WebKitURISchemeRequest* request, std::uint64_t asked_by)
        : m_state(std::move(state))
        , m_request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)))
        , m_asked_by(asked_by)
    {
    }
    PendingSchemeReply(PendingSchemeReply const&) = delete;
    PendingSchemeReply& operator=(PendingSchemeReply const&) = delete;
    ~PendingSchemeReply() { refuse(); }

    void answer(HttpReply const& reply)
    {
        if (m_finished || !m_state->still_current(m_asked_by))
            return refuse();
        m_finished = true;
        finish_with(m_request.get(), reply);
    }
    void refuse()
    {
        if (!std::exchange(m_finished, true))
            finish_unanswered(m_request.get());
    }

private:
    std::shared_ptr<BridgeState> m_state;
    GObjectRef<WebKitURISchemeRequest> m_request;
    std::uint64_t m_asked_by;
    bool m_finished { false };
};

void on_byte_request(std::shared_ptr<BridgeState> const& state, WebKitURISchemeRequest* request)
{
    char const* method = webkit_uri_scheme_request_get_http_method(request);
    if (!method || std::strcmp(method, "POST") != 0) {
        finish_with(request, encode_http_reply(make_error(ErrorCode::InvalidArgument, "the bridge takes POST requests only")));
        return;
    }
    auto* headers = webkit_uri_scheme_request_get_http_headers(request);
    // WebKit sends no preflight to its custom schemes, so the sender is checked here: a foreign
    // frame's POST carries its own Origin, or no Referer on the host's pages.
    auto origin = header(headers, "Origin");
    auto referer = header(headers, "Referer");
    bool own_page = (!origin || *origin == host_origin) && referer && is_host_page_uri(referer->c_str());

    auto sender = state->sender_for_view();
    if (webkit_uri_scheme_request_get_web_view(request) != state->view)
        sender.window_label.clear();
    if (!own_page)
        sender.origin = PageOrigin::Foreign;

    std::string uri = webkit_uri_scheme_request_get_uri(request);
    auto at = uri.find(bridge_path);
    std::string command = at == std::string::npos ? std::string() : uri.substr(at + bridge_path.size());
    command = command.substr(0, command.find_first_of("?#"));

    ByteRequestHeaders arguments { header(headers, "X-Tolmi-Key"), header(headers, "X-Tolmi-Path"),
        header(headers, "X-Tolmi-Options"), header(headers, "X-Tolmi-Args") };
    auto pending = released_on_main_thread(std::make_unique<PendingSchemeReply>(state, request, sender.page_generation));
    auto body = std::make_shared<SchemeBodyStream>(webkit_uri_scheme_request_get_http_body(request));
    auto outcome = handle_byte_request(state->dispatcher, command, arguments, std::move(body), sender,
        [pending](HttpReply reply) mutable {
            reply_on_main_thread([pending = std::move(pending), reply = std::move(reply)] { pending->answer(reply); });
        });
    if (outcome == DispatchOutcome::Dropped)
        pending->refuse();
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    if (event != WEBKIT_LOAD_STARTED)
        return;
    auto& state = *static_cast<HandlerData*>(data)->state;
    ++state.generation;
    state.page_went();
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data)
{
    // The window reloads the page after a while; its answers stop now.
    static_cast<HandlerData*>(data)->state->page_went();
}

}

// The command bridge of one window: the bridge object and the alert script in the page, JSON
// requests through the script message handler, byte requests on tolmi://localhost/__bridge/.
WebViewHooks create_bridge_hooks(WebViewSetup const& setup)
{
    auto state = std::make_shared<BridgeState>(setup);
    state->replies = std::make_shared<MessageReplies>();
    GtkWindow* window = setup.window;

    WebViewHooks hooks;
    hooks.configure_content = [state](WebKitUserContentManager* content) {
        state->content = content;
        state->message_handler = g_signal_connect_data(content,
            (std::string("script-message-with-reply-received::") + bridge_handler).c_str(),
            G_CALLBACK(guarded<on_script_message>), handler_data(state), free_handler_data, GConnectFlags(0));
        webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge_handler, bridge_world);
        auto const& key = state->dispatcher.run_key().value();
        add_page_script(content, page_script_with_key(page_scripts::bridge_relay_script, key), bridge_world);
        add_page_script(content, page_script_with_key(page_scripts::bridge_object_script, key));
        add_page_script(content, std::string(page_scripts::alert_dialog_script));
        // After the bridge object, which the recorder layer speaks through.
        add_page_script(content, std::string(page_scripts::recorder_layer_script));
    };
    hooks.attach_view = [state, window](WebKitWebView* view) {
        state->view = view;
        mark_dialog_owner(window);
        state->load_handler = g_signal_connect_data(view, "load-changed", G_CALLBACK(guarded<on_load_changed>),
            handler_data(state), free_handler_data, GConnectFlags(0));
        state->terminated_handler = g_signal_connect_data(view, "web-process-terminated",
            G_CALLBACK(guarded<on_web_process_terminated>), handler_data(state), free_handler_data, GConnectFlags(0));
        webkit_web_view_set_cors_allowlist(view, provider_allow_list);
    };
    hooks.bridge_request = [state](WebKitURISchemeRequest* request) { on_byte_request(state, request); };
    hooks.detach = [state] {
        // The content manager may outlive the window: its handler goes now, with its data.
        if (state->content && state->message_handler)
            g_signal_handler_disconnect(state->content, state->message_handler);
        if (state->view && state->load_handler)
            g_signal_handler_disconnect(state->view, state->load_handler);
        if (state->view && state->terminated_handler)
            g_signal_handler_disconnect(state->view, state->terminated_handler);
        state->content = nullptr;
        state->message_handler = state->load_handler = state->terminated_handler = 0;
        state->page_went();
        state->view = nullptr;
        state->runner.stop();
    };
    return hooks;
}

}
