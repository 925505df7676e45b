#include "assets/PageServer.h"

#include <array>

#include "base/PercentDecode.h"

namespace tolmi {

namespace {

bool ends_with(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}

std::string_view content_type_text(ContentType type)
{
    switch (type) {
    case ContentType::StyleSheet:
        return "text/css";
    case ContentType::Script:
        return "text/javascript";
    case ContentType::Html:
        break;
    }
    return "text/html";
}

ContentType content_type_for(std::string_view path)
{
    if (ends_with(path, ".css"))
        return ContentType::StyleSheet;
    if (ends_with(path, ".js"))
        return ContentType::Script;
    return ContentType::Html;
}

std::string decode_url_path(std::string_view raw)
{
    std::string const bytes = percent_decode(raw);
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t bad = 1;
        std::size_t length = utf8_sequence(bytes, i, bad);
        if (length == 0) {
            text += "\xEF\xBF\xBD";
            i += bad;
        } else {
            text.append(bytes, i, length);
            i += length;
        }
    }
    return text;
}

AssetEntry const* PageServer::resolve(std::string_view url_path) const
{
    if (ends_with(url_path, "/"))
        url_path.remove_suffix(1);
    std::string path = decode_url_path(url_path);
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);
    std::string const rooted = "/" + path;
    std::array<std::string, 4> const candidates { rooted, rooted + ".html", rooted + "/index.html", "/index.html" };
    for (auto const& key : candidates) {
        if (auto const* entry = m_assets.find(key))
            return entry;
    }
    return nullptr;
}

Result<PageAnswer> PageServer::answer(std::string_view url_path) const
{
    auto const* entry = resolve(url_path);
    if (!entry)
        return make_error(ErrorCode::NotFound, "no embedded file answers " + std::string(url_path));
    auto body = decompress_asset(*entry);
    if (!body)
        return std::unexpected(body.error());
    std::string_view requested = url_path;
    if (ends_with(requested, "/"))
        requested.remove_suffix(1);
    return PageAnswer { 200, content_type_for(decode_url_path(requested)), std::move(*body) };
}

}
