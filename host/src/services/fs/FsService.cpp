#include "services/fs/FsService.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <span>
#include <system_error>

#include "base/PercentDecode.h"
#include "platform/PathRules.h"

namespace tolmi {

namespace fs = std::filesystem;

namespace {

std::string in_quotes(fs::path const& path)
{
    return "\"" + path_to_utf8(path) + "\"";
}

std::string system_error_text(int error_number)
{
    return std::error_code(error_number, std::generic_category()).message();
}

// The path argument, checked against the scope. The page may send it as a JSON member or, on
// the byte endpoint, decoded from its header; either way it must be UTF-8 text.
Result<fs::path> scoped_path(FileScopeGuard const& scope, BridgeRequest const& request)
{
    auto it = request.args.find("path");
    if (it == request.args.end() || it->is_null())
        return make_error(ErrorCode::InvalidArgument, request.command + ": missing argument \"path\"");
    if (!it->is_string())
        return make_error(ErrorCode::InvalidArgument, request.command + ": \"path\" must be a text");
    auto const& text = it->get_ref<std::string const&>();
    if (!is_valid_utf8(text))
        return make_error(ErrorCode::InvalidArgument, request.command + ": the path is not valid UTF-8");
    return scope.check(text);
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
    auto path = scoped_path(scope, request);
    if (!path)
        return std::unexpected(path.error());
    std::error_code error;
    auto status = fs::status(*path, error);
    if (error && status.type() != fs::file_type::not_found)
        return make_error(ErrorCode::Internal, "cannot check whether " + in_quotes(*path) + " exists: " + error.message());
    return BridgeReply::json(fs::exists(status));
}

BridgeResult make_directory(FileScopeGuard const& scope, BridgeRequest const& request)
{
    auto path = scoped_path(scope, request);
    if (!path)
        return std::unexpected(path.error());
    std::error_code error;
    if (recursive_option(request))
        fs::create_directories(*path, error);
    else if (!fs::create_directory(*path, error) && !error)
        error = std::make_error_code(std::errc::file_exists);
    if (error)
        return make_error(ErrorCode::FailedPrecondition, "cannot create folder " + in_quotes(*path) + ": " + error.message());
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

// A name beside the target that no other write picks: the bytes go there first.
fs::path temporary_name_beside(fs::path const& path)
{
    static std::mutex mutex;
    static std::random_device random;
    static constexpr char digits[] = "0123456789abcdef";
    std::string name = ".tolmi-write-";
    std::lock_guard lock(mutex);
    for (int i = 0; i < 4; ++i) {
        auto word = random();
        for (int j = 0; j < 4; ++j, word >>= 4)
            name += digits[word & 0xf];
    }
    return path.parent_path() / (name + ".part");
}

// Writes the body to `path` as it arrives, one chunk in memory at a time. The bytes land under
// a temporary name beside the target, which takes the target's name only once the whole body
// is written; a body or a disk that fails midway leaves the target as it was.
Result<void> write_streamed(fs::path const& path, BodyStream& body)
{
    constexpr std::size_t chunk = 1024 * 1024;
    std::error_code error;
    if (fs::is_directory(path, error))
        return make_error(ErrorCode::FailedPrecondition,
            "cannot open file " + in_quotes(path) + " for writing: " + system_error_text(EISDIR));
    auto temporary = temporary_name_beside(path);
    auto cannot_write = [&](std::string why) {
        fs::remove(temporary, error);
        return make_error(ErrorCode::Internal, "cannot write file " + in_quotes(path) + ": " + why);
    };
    // The bytes go out exactly as sent (no byte-order mark, no line-end translation).
    errno = 0;
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file)
        return make_error(ErrorCode::FailedPrecondition,
            "cannot open file " + in_quotes(path) + " for writing: " + system_error_text(errno ? errno : EIO));
    std::vector<std::uint8_t> buffer(chunk);
    while (true) {
        auto read = body.read(buffer);
        if (!read) {
            file.close();
            return cannot_write("the body broke off: " + read.error().message);
        }
        if (*read == 0)
            break;
        if (!file.write(reinterpret_cast<char const*>(buffer.data()), static_cast<std::streamsize>(*read))) {
            file.close();
            return cannot_write(system_error_text(errno ? errno : EIO));
        }
    }
    file.close();
    if (!file)
        return cannot_write(system_error_text(errno ? errno : EIO));
    fs::rename(temporary, path, error);
    if (error)
        return cannot_write(error.message());
    return {};
}

BridgeResult write_file(FileScopeGuard const& scope, BridgeRequest const& request)
{
    auto path = scoped_path(scope, request);
    if (!path)
        return std::unexpected(path.error());
    // A streamed or held body is written from where it is; only a JSON list is converted first.
    std::optional<Result<std::vector<std::uint8_t>>> listed;
    if (!request.body && !request.body_stream) {
        listed = body_bytes(request);
        if (!*listed)
            return std::unexpected(listed->error());
    }
    Result<void> written;
    if (request.body_stream) {
        written = write_streamed(*path, *request.body_stream);
    } else {
        SpanBodyStream held(request.body ? *request.body : **listed);
        written = write_streamed(*path, held);
    }
    if (!written)
        return std::unexpected(written.error());
    return BridgeReply::null();
}

BridgeResult remove(FileScopeGuard const& scope, BridgeRequest const& request)
{
    auto path = scoped_path(scope, request);
    if (!path)
        return std::unexpected(path.error());
    std::error_code error;
    auto status = fs::symlink_status(*path, error);
    if (error || status.type() == fs::file_type::not_found) {
        if (!error)
            error = std::make_error_code(std::errc::no_such_file_or_directory);
        return make_error(ErrorCode::NotFound, "cannot read metadata of " + in_quotes(*path) + ": " + error.message());
    }
    bool folder = status.type() == fs::file_type::directory;
    fs::remove(*path, error);
    if (error)
        return make_error(ErrorCode::FailedPrecondition,
            std::string(folder ? "cannot remove folder " : "cannot remove file ") + in_quotes(*path) + ": " + error.message());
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

FsService::FsService(std::shared_ptr<FileScopeGuard> scope)
    : m_scope(std::move(scope))
{
}

void FsService::register_commands(CommandRegistry& registry, AppContext const&)
{
    register_commands(registry);
}

void FsService::register_commands(CommandRegistry& registry)
{
    registry.add("fs.exists", handler(m_scope, exists));
    registry.add("fs.mkdir", handler(m_scope, make_directory));
    registry.add("fs.write_file", handler(m_scope, write_file));
    registry.add("fs.write_text_file", handler(m_scope, write_file));
    registry.add("fs.remove", handler(m_scope, remove));
}

}
