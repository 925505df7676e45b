#include "services/fs/FileScopeGuard.h"

#include <algorithm>
#include <cctype>
#include <deque>

#include "base/PercentDecode.h"
#include "platform/OpenFolder.h"
#include "platform/PathRules.h"

namespace tolmi {

namespace fs = std::filesystem;

namespace {

std::string in_quotes(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

// A path shown with its NULs written out, so that the text shows where the NUL stood.
std::string with_nul_shown(std::string_view text)
{
    std::string shown;
    for (char c : text)
        shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    return shown;
}

Error holds_nul(std::string_view text)
{
    return Error { ErrorCode::InvalidArgument, "the path may not hold a NUL character: " + in_quotes(with_nul_shown(text)) };
}

Error too_long()
{
    return Error { ErrorCode::InvalidArgument,
        "the path is too long: the system takes at most " + std::to_string(longest_path_length()) + " characters" };
}

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// A step is a parent step when it reads ".." as sent or once its escapes are decoded:
// a page that escapes its dots still means to climb.
bool has_parent_step(std::string_view text)
{
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = text.size();
        auto step = text.substr(start, end - start);
        if (step == ".." || percent_decode(step) == ".." || equals_ignoring_case(step, "%2e%2e"))
            return true;
        start = end + 1;
    }
    return false;
}

// "scheme:" at the start, the way a URL begins.
std::string_view url_scheme(std::string_view text)
{
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon < 2)
        return {};
    if (!std::isalpha(static_cast<unsigned char>(text[0])))
        return {};
    for (std::size_t i = 1; i < colon; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return {};
    }
    return text.substr(0, colon);
}

bool is_below_or_same(fs::path const& path, fs::path const& folder)
{
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty() && std::next(f) == folder.end())
            return true; // a folder given with a trailing separator
        if (p == path.end() || !same_path_step(*p, *f))
            return false;
    }
    return true;
}

bool same_path(fs::path const& a, fs::path const& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](fs::path const& x, fs::path const& y) {
        return same_path_step(x, y);
    });
}

}

Result<fs::path> path_from_text(std::string_view text)
{
    if (text.empty())
        return make_error(ErrorCode::InvalidArgument, "the path is empty");
    // Refused before anything else looks at it: a file URL may spell each byte in three.
    if (text.size() > 3 * longest_path_length() + 32)
        return std::unexpected(too_long());
    // The system reads a path up to its first NUL: what follows would be dropped unseen.
    if (text.find('\0') != std::string_view::npos)
        return std::unexpected(holds_nul(text));
    std::string path_text(text);
    auto scheme = url_scheme(text);
    if (!scheme.empty()) {
        if (!equals_ignoring_case(scheme, "file"))
            return make_error(ErrorCode::InvalidArgument, "not a file path or file URL: " + in_quotes(text));
        auto rest = text.substr(scheme.size() + 1);
        if (!rest.starts_with("//"))
            return make_error(ErrorCode::InvalidArgument, "not a valid file URL: " + in_quotes(text));
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        auto host = rest.substr(0, slash);
        if (slash == std::string_view::npos || (!host.empty() && !equals_ignoring_case(host, "localhost")))
            return make_error(ErrorCode::InvalidArgument, "a file URL must name a local file: " + in_quotes(text));
        auto url_path = rest.substr(slash);
        url_path = url_path.substr(0, url_path.find_first_of("?#"));
        if (has_parent_step(url_path))
            return make_error(ErrorCode::PermissionDenied, "traversing folders is not allowed: " + in_quotes(text));
        path_text = local_path_of_file_url(percent_decode(url_path));
        if (path_text.find('\0') != std::string::npos)
            return std::unexpected(holds_nul(text));
        if (!is_valid_utf8(path_text))
            return make_error(ErrorCode::InvalidArgument, "the file URL's path is not valid UTF-8: " + in_quotes(text));
    }
    if (has_parent_step(path_text))
        return make_error(ErrorCode::PermissionDenied, "traversing folders is not allowed: " + in_quotes(text));
    auto path = path_from_utf8(path_text);
    if (path.native().size() > longest_path_length())
        return std::unexpected(too_long());
    if (!without_extended_prefix(path).is_absolute())
        return make_error(ErrorCode::InvalidArgument, "the path must be absolute: " + in_quotes(text));
    return path;
}

namespace {

// The path being resolved, in the system's own form, grown and shrunk at its end only, so
// that each step costs its own length and never a copy of all before it.
class GrowingPath {
public:
    explicit GrowingPath(fs::path const& root)
        : m_text(root.native())
        , m_root_length(m_text.size())
    {
    }
    void restart_at(fs::path const& root)
    {
        m_text = root.native();
        m_root_length = m_text.size();
    }
    void push(fs::path const& step)
    {
        if (m_text.size() > m_root_length || (!m_text.empty() && !is_separator(m_text.back())))
            m_text += fs::path::preferred_separator;
        m_text += step.native();
    }
    void pop()
    {
        auto end = m_text.size();
        while (end > m_root_length && !is_separator(m_text[end - 1]))
            --end;
        while (end > m_root_length && is_separator(m_text[end - 1]))
            --end;
        m_text.resize(end);
    }
    // Made once the walk is over (or for an error text): parsing it costs the whole length.
    fs::path path() const { return fs::path(m_text); }

private:
    static bool is_separator(fs::path::value_type c) { return c == '/' || c == fs::path::preferred_separator; }

    fs::path::string_type m_text;
    std::size_t m_root_length;
};

}

Result<ResolvedPath> resolve_links(fs::path const& absolute, bool follow_last)
{
    static constexpr int max_links = 40;
    auto const steps = absolute.relative_path();
    std::deque<fs::path> pending(steps.begin(), steps.end());
    GrowingPath resolved(absolute.root_path());
    // Each step is looked up inside the folder reached before it. Nothing below a missing
    // step (or below a file) can be a link, so nothing is looked up there.
    auto walk = PathWalk::from_root(absolute.root_path());
    std::size_t missing_steps = 0;
    bool below_file = false;
    int links = 0;
    while (!pending.empty()) {
        auto step = std::move(pending.front());
        pending.pop_front();
        if (step.empty() || step == ".")
            continue;
        if (step == "..") {
            resolved.pop();
            if (missing_steps > 0)
                --missing_steps;
            else if (below_file)
                below_file = false;
            else if (walk)
                walk->leave();
            continue;
        }
        resolved.push(step);
        if (missing_steps > 0 || below_file || !walk) {
            ++missing_steps;
            continue;
        }
        auto found = walk->look(step);
        if (!found)
            return make_error(ErrorCode::InvalidArgument,
                "cannot read link " + in_quotes(path_to_utf8(resolved.path())) + ": " + found.error().message());
        switch (found->type) {
        case fs::file_type::not_found:
            missing_steps = 1;
            continue;
        case fs::file_type::directory:
            // A folder that cannot be entered is looked into no further.
            if (walk->enter(step))
                walk = std::unexpected(std::make_error_code(std::errc::permission_denied));
            continue;
        case fs::file_type::symlink:
            break;
        default:
            below_file = true;
            continue;
        }
        if (!follow_last && pending.empty()) {
            below_file = true;
            continue;
        }
        if (++links > max_links)
            return make_error(ErrorCode::InvalidArgument, "too many links in path " + in_quotes(path_to_utf8(absolute)));
        // A dangling link is followed too: writing through it would create its target.
        auto const& target = found->link_target;
        resolved.pop();
        if (target.is_absolute()) {
            resolved.restart_at(target.root_path());
            walk = PathWalk::from_root(target.root_path());
        }
        auto relative = target.relative_path();
        pending.insert(pending.begin(), relative.begin(), relative.end());
    }
    return ResolvedPath { resolved.path(), missing_steps };
}

namespace {

// The form paths are compared in: links followed, then those that only the system can follow.
Result<ResolvedPath> compared_form(fs::path const& path, bool follow_last = true)
{
    auto resolved = resolve_links(path, follow_last);
    if (resolved)
        resolved->path = system_final_path(resolved->path);
    return resolved;
}

}

FileScopeGuard::FileScopeGuard(std::vector<fs::path> folders)
    : m_folders(std::move(folders))
{
}

Result<FileScopeGuard::ScopedPath> FileScopeGuard::resolve(std::string_view path_text, Use use) const
{
    auto path = path_from_text(path_text);
    if (!path)
        return std::unexpected(path.error());
    // Tested in its plain form; the operation gets the path as sent, prefix and all.
    auto resolved = compared_form(without_extended_prefix(*path), use != Use::Remove);
    if (!resolved)
        return std::unexpected(resolved.error());
    if (use != Use::Open && is_scope_folder(resolved->path))
        return make_error(ErrorCode::PermissionDenied,
            std::string(use == Use::Remove ? "an allowed folder itself may not be removed"
                                           : "an allowed folder itself may not be written as a file")
                + ", only what lies below it: " + in_quotes(path_text));
    if (!allows(resolved->path, use))
        return make_error(ErrorCode::PermissionDenied, "forbidden path: " + in_quotes(path_text));
    return ScopedPath { std::move(*path), std::move(resolved->path), resolved->missing_steps };
}

Result<fs::path> FileScopeGuard::check(std::string_view path_text) const
{
    auto scoped = resolve(path_text);
    if (!scoped)
        return std::unexpected(scoped.error());
    return std::move(scoped->path);
}

bool FileScopeGuard::is_scope_folder(fs::path const& resolved) const
{
    return std::any_of(m_folders.begin(), m_folders.end(), [&](fs::path const& folder) {
        if (folder.empty())
            return false;
        auto resolved_folder = compared_form(folder);
        return resolved_folder && is_below_or_same(resolved, resolved_folder->path)
            && is_below_or_same(resolved_folder->path, resolved);
    });
}

bool FileScopeGuard::allows(fs::path const& resolved, Use use) const
{
    // The folders are compared in their resolved form too: a Documents folder that is itself a
    // link (common for synced folders) still admits its own files.
    for (auto const& folder : m_folders) {
        if (folder.empty())
            continue;
        auto resolved_folder = compared_form(folder);
        if (resolved_folder && is_below_or_same(resolved, resolved_folder->path))
            return use == Use::Open || !is_scope_folder(resolved);
    }
    std::lock_guard lock(m_mutex);
    auto chosen = [&](fs::path const& file) { return same_path(file, resolved); };
    return std::find_if(m_chosen_files.begin(), m_chosen_files.end(), chosen) != m_chosen_files.end();
}

void FileScopeGuard::add_chosen_file(fs::path const& file)
{
    auto plain = without_extended_prefix(file).lexically_normal();
    auto resolved = compared_form(plain);
    std::lock_guard lock(m_mutex);
    m_chosen_files.push_back(resolved ? resolved->path : plain);
}

}
