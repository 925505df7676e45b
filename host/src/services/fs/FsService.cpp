#include "services/fs/FsService.h"

#include <algorithm>
#include <mutex>
#include <random>
#include <set>
#include <span>
#include <string_view>
#include <system_error>

#include "base/PercentDecode.h"
#include "platform/OpenFolder.h"
#include "platform/PathRules.h"

namespace tolmi {

namespace fs = std::filesystem;

namespace {

std::string in_quotes(fs::path const& path)
{
    return "\"" + path_to_utf8(path) + "\"";
}

using Use = FileScopeGuard::Use;

// The path argument, checked against the scope. The page may send it as a JSON member or, on
// the byte endpoint, decoded from its header; either way it must be UTF-8 text.
Result<FileScopeGuard::ScopedPath> scoped_path(FileScopeGuard const& scope, BridgeRequest const& request, Use use = Use::Open)
{
    auto it = request.args.find("path");
    if (it == request.args.end() || it->is_null())
        return make_error(ErrorCode::InvalidArgument, request.command + ": missing argument \"path\"");
    if (!it->is_string())
        return make_error(ErrorCode::InvalidArgument, request.command + ": \"path\" must be a text");
    auto const& text = it->get_ref<std::string const&>();
    if (!is_valid_utf8(text))
        return make_error(ErrorCode::InvalidArgument, request.command + ": the path is not valid UTF-8");
    return scope.resolve(text, use);
}

// The checked path's folder, opened, and found in scope where it really is with `below` (what
// the request goes on to act on inside it) after it: a link swapped in along the path since
// the check shows here, and the act then happens inside this folder and nowhere else.
template<typename Describe>
Result<OpenFolder> open_in_scope(FileScopeGuard const& scope, FileScopeGuard::ScopedPath const& scoped, fs::path const& folder,
    fs::path const& below, Use use, ErrorCode code, Describe describe)
{
    auto opened = OpenFolder::open(folder);
    if (!opened)
        return make_error(code, describe(opened.error()));
    if (!scope.allows(opened->real_path() / below, use))
        return make_error(ErrorCode::PermissionDenied, "forbidden path: " + in_quotes(scoped.path));
    return std::move(*opened);
}

// The nearest folder of `resolved` that was there at the check, and the steps below it.
std::pair<fs::path, fs::path> split_at_missing(fs::path const& resolved, std::size_t missing_steps)
{
    auto const& text = resolved.native();
    auto const root_length = resolved.root_path().native().size();
    auto is_separator = [](fs::path::value_type c) { return c == '/' || c == fs::path::preferred_separator; };
    auto end = text.size();
    for (std::size_t i = 0; i < missing_steps; ++i) {
        while (end > root_length && !is_separator(text[end - 1]))
            --end;
        while (end > root_length && is_separator(text[end - 1]))
            --end;
    }
    auto start = end;
    while (start < text.size() && is_separator(text[start]))
        ++start;
    return { fs::path(text.substr(0, std::max(end, root_length))), fs::path(text.substr(start)) };
}

// The bytes to write: the request's body, or a JSON list of byte values under "data".
Result<std::vector<std::uint8_t>> body_bytes(BridgeRequest const& request)
{
    auto it = request.args.find("data");
    if (it == request.args.end())
        return make_error(ErrorCode::InvalidArgument, request.command + ": missing body");
    if (!it->is_array())
        return make_error(ErrorCode::InvalidArgument, request.command + ": the body must be bytes or a list of byte values");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(it->size());
    for (auto const& value : *it) {
        if (!value.is_number_integer() || value.get<std::int64_t>() < 0 || value.get<std::int64_t>() > 255)
            return make_error(
                ErrorCode::InvalidArgument, request.command + ": the body must be bytes or a list of byte values");
        bytes.push_back(static_cast<std::uint8_t>(value.get<int>()));
    }
    return bytes;
}

bool recursive_option(BridgeRequest const& request)
{
    auto options = request.args.find("options");
    if (options == request.args.end() || !options->is_object())
        return false;
    auto recursive = options->find("recursive");
    return recursive != options->end() && recursive->is_boolean() && recursive->get<bool>();
}

BridgeResult exists(FileScopeGuard const& scope, BridgeRequest const& request)
{
    auto scoped = scoped_path(scope, request);
    if (!scoped)
        return std::unexpected(scoped.error());
    auto const& path = scoped->path;
    std::error_code error;
    auto status = fs::status(path, error);
    if (error && status.type() != fs::file_type::not_found)
        return make_error(ErrorCode::Internal, "cannot check whether " + in_quotes(path) + " exists: " + error.message());
    return BridgeReply::json(fs::exists(status));
}

BridgeResult make_directory(FileScopeGuard const& scope, BridgeRequest const& request)
{
    auto scoped = scoped_path(scope, request);
    if (!scoped)
        return std::unexpected(scoped.error());
    auto failure = [&](std::error_code const& error) {
        return "cannot create folder " + in_quotes(scoped->path) + ": " + error.message();
    };
    auto const& resolved = scoped->resolved;
    if (!recursive_option(request)) {
        auto name = resolved.filename();
        auto folder = open_in_scope(scope, *scoped, resolved.parent_path(), name, Use::Open, ErrorCode::FailedPrecondition, failure);
        if (!folder)
            return std::unexpected(folder.error());
        if (auto made = folder->make_folder(name, false); !made)
            return make_error(ErrorCode::FailedPrecondition, failure(made.error()));
        return BridgeReply::null();
    }
    // Made step by step from the nearest folder that was there, each inside the one before.
    auto [existing, missing] = split_at_missing(resolved, scoped->missing_steps);
    auto folder = open_in_scope(scope, *scoped, existing, missing, Use::Open, ErrorCode::FailedPrecondition, failure);
    if (!folder)
        return std::unexpected(folder.error());
    for (auto const& step : missing) {
        if (step.empty())
            continue;
        auto made = folder->make_folder(step, true);
        if (!made)
            return make_error(ErrorCode::FailedPrecondition, failure(made.error()));
        *folder = std::move(*made);
    }
    return BridgeReply::null();
}

// Reads from bytes the request already holds in memory.
class SpanBodyStream final : public BodyStream {
public:
    explicit SpanBodyStream(std::span<std::uint8_t const> bytes)
        : m_rest(bytes)
    {
    }
    Result<std::size_t> read(std::span<std::uint8_t> buffer) override
    {
        auto count = std::min(buffer.size(), m_rest.size());
        std::copy_n(m_rest.begin(), count, buffer.begin());
        m_rest = m_rest.subspan(count);
        return count;
    }

private:
    std::span<std::uint8_t const> m_rest;
};

// The temporary files of writes, beside their targets: the prefix, sixteen hex digits, the
// suffix. Only names of exactly this form are ever swept away as stale.
constexpr std::string_view part_prefix = ".tolmi-write-";
constexpr std::string_view part_suffix = ".part";
constexpr std::size_t part_digits = 16;

bool is_part_name(fs::path const& name)
{
    auto text = path_to_utf8(name);
    if (text.size() != part_prefix.size() + part_digits + part_suffix.size() || !text.starts_with(part_prefix)
        || !text.ends_with(part_suffix))
        return false;
    auto digits = std::string_view(text).substr(part_prefix.size(), part_digits);
    return std::all_of(
        digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The part files of this run's writes that are still in flight. The system holds each part
// from the moment it has its name until its rename (a lock on POSIX, an open handle without
// delete sharing on Windows), which keeps every sweep away from it, another process's too; a
// sweep of this run passes its own parts by without even trying.
class PartsInFlight {
public:
    // A name that no other write of this run has, claimed until `release`.
    fs::path claim()
    {
        static constexpr char digits[] = "0123456789abcdef";
        std::lock_guard lock(m_mutex);
        while (true) {
            std::string name(part_prefix);
            for (std::size_t i = 0; i < part_digits / 4; ++i) {
                auto word = m_random();
                for (int j = 0; j < 4; ++j, word >>= 4)
                    name += digits[word & 0xf];
            }
            name += part_suffix;
            if (m_names.insert(name).second)
                return fs::path(name);
        }
    }
    void release(fs::path const& name)
    {
        std::lock_guard lock(m_mutex);
        m_names.erase(path_to_utf8(name));
    }
    bool contains(fs::path const& name) const
    {
        std::lock_guard lock(m_mutex);
        return m_names.contains(path_to_utf8(name));
    }

private:
    mutable std::mutex m_mutex;
    std::random_device m_random;
    std::set<std::string> m_names;
};

PartsInFlight& parts_in_flight()
{
    static PartsInFlight parts;
    return parts;
}

class ClaimedPart {
public:
    ClaimedPart()
        : m_name(parts_in_flight().claim())
    {
    }
    ~ClaimedPart() { parts_in_flight().release(m_name); }
    ClaimedPart(ClaimedPart const&) = delete;
    ClaimedPart& operator=(ClaimedPart const&) = delete;
    fs::path const& name() const { return m_name; }

private:
    fs::path m_name;
};

// Removes the part files that writes left in `folder` when they ended before their rename (a
// run killed mid-write), and nothing else: only plain files of the part names, and none that
// a write of this run, or of another process that still has it open, is using. What cannot be
// removed stays for a later sweep; the write that sweeps goes on either way.
void remove_stale_parts(OpenFolder const& folder)
{
    auto names = folder.file_names();
    if (!names)
        return;
    for (auto const& name : *names)
        if (is_part_name(name) && !parts_in_flight().contains(name))
            folder.remove_unless_held(name);
}

// Writes the body to `name` in the opened folder as it arrives, one chunk in memory at a time.
// The bytes land under a temporary name beside the target, which takes the target's name only
// once the whole body is written; a body or a disk that fails midway leaves the target as it was.
// The new file takes the target's permissions, so that replacing a private file keeps it private.
template<typename Describe>
Result<void> write_streamed(OpenFolder const& folder, fs::path const& name, fs::path const& path, BodyStream& body, Describe open_failure)
{
    constexpr std::size_t chunk = 1024 * 1024;
    auto type = folder.type_of(name);
    if (type && *type == fs::file_type::directory)
        return make_error(ErrorCode::FailedPrecondition, open_failure(std::make_error_code(std::errc::is_a_directory)));
    ClaimedPart part;
    auto const& temporary = part.name();
    auto file = folder.create_file(temporary);
    if (!file)
        return make_error(ErrorCode::FailedPrecondition, open_failure(file.error()));
    auto cannot_write = [&](std::string why) {
        file->close();
        folder.remove(temporary);
        return make_error(ErrorCode::Internal, "cannot write file " + in_quotes(path) + ": " + why);
    };
    std::vector<std::uint8_t> buffer(chunk);
    while (true) {
        auto read = body.read(buffer);
        if (!read)
            return cannot_write("the body broke off: " + read.error().message);
        if (*read == 0)
            break;
        if (auto error = file->write(std::span(buffer).first(*read)))
            return cannot_write(error.message());
    }
    if (auto error = folder.give_permissions_of(name, *file))
        return cannot_write(error.message());
    if (auto error = folder.replace(*file, temporary, name))
        return cannot_write(error.message());
    return {};
}

BridgeResult write_file(FileScopeGuard const& scope, BridgeRequest const& request)
{
    auto scoped = scoped_path(scope, request, Use::Write);
    if (!scoped)
        return std::unexpected(scoped.error());
    auto const& path = scoped->path;
    // A streamed or held body is written from where it is; only a JSON list is converted first.
    std::optional<Result<std::vector<std::uint8_t>>> listed;
    if (!request.body && !request.body_stream) {
        listed = body_bytes(request);
        if (!*listed)
            return std::unexpected(listed->error());
    }
    auto open_failure = [&](std::error_code const& error) {
        return "cannot open file " + in_quotes(path) + " for writing: " + error.message();
    };
    auto name = scoped->resolved.filename();
    auto folder = open_in_scope(
        scope, *scoped, scoped->resolved.parent_path(), name, Use::Write, ErrorCode::FailedPrecondition, open_failure);
    if (!folder)
        return std::unexpected(folder.error());
    remove_stale_parts(*folder);
    Result<void> written;
    if (request.body_stream) {
        written = write_streamed(*folder, name, path, *request.body_stream, open_failure);
    } else {
        SpanBodyStream held(request.body ? *request.body : **listed);
        written = write_streamed(*folder, name, path, held, open_failure);
    }
    if (!written)
        return std::unexpected(written.error());
    return BridgeReply::null();
}

BridgeResult remove(FileScopeGuard const& scope, BridgeRequest const& request)
{
    // A link is removed itself, so it is tested where it lies, not where it leads.
    auto scoped = scoped_path(scope, request, Use::Remove);
    if (!scoped)
        return std::unexpected(scoped.error());
    auto const& path = scoped->path;
    auto metadata_failure = [&](std::error_code const& error) {
        return "cannot read metadata of " + in_quotes(path) + ": " + error.message();
    };
    auto name = scoped->resolved.filename();
    auto folder = open_in_scope(
        scope, *scoped, scoped->resolved.parent_path(), name, Use::Remove, ErrorCode::NotFound, metadata_failure);
    if (!folder)
        return std::unexpected(folder.error());
    auto type = folder->type_of(name);
    if (!type || *type == fs::file_type::not_found)
        return make_error(ErrorCode::NotFound,
            metadata_failure(type ? std::make_error_code(std::errc::no_such_file_or_directory) : type.error()));
    bool is_folder = *type == fs::file_type::directory;
    if (auto error = folder->remove(name))
        return make_error(ErrorCode::FailedPrecondition,
            std::string(is_folder ? "cannot remove folder " : "cannot remove file ") + in_quotes(path) + ": " + error.message());
    return BridgeReply::null();
}

using Operation = BridgeResult (*)(FileScopeGuard const&, BridgeRequest const&);

CommandHandler handler(std::shared_ptr<FileScopeGuard> scope, Operation operation)
{
    return [scope = std::move(scope), operation](BridgeRequest const& request, ReplyCallback reply) {
        reply(operation(*scope, request));
    };
}

}

FsService::FsService(std::shared_ptr<FileScopeGuard> scope, std::vector<fs::path> own_folders)
    : m_scope(std::move(scope))
    , m_own_folders(std::move(own_folders))
{
}

void FsService::register_commands(CommandRegistry& registry, AppContext const&)
{
    register_commands(registry);
}

void FsService::register_commands(CommandRegistry& registry)
{
    // Before the page can send its first write: whatever part is found now is a killed run's.
    for (auto const& folder : m_own_folders) {
        if (folder.empty())
            continue;
        // The folder and those right below it, where the app writes its files; deeper lie the
        // web view's own stores, which no write of the app's reaches.
        std::vector<fs::path> folders { folder };
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            if (it->symlink_status(error).type() == fs::file_type::directory)
                folders.push_back(it->path());
        for (auto const& each : folders)
            if (auto opened = OpenFolder::open(each))
                remove_stale_parts(*opened);
    }
    registry.add("fs.exists", handler(m_scope, exists));
    registry.add("fs.mkdir", handler(m_scope, make_directory));
    registry.add("fs.write_file", handler(m_scope, write_file));
    registry.add("fs.write_text_file", handler(m_scope, write_file));
    registry.add("fs.remove", handler(m_scope, remove));
}

}
