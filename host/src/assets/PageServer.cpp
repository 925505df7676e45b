#include "assets/PageServer.h"

#include <array>

#include "base/PercentDecode.h"

namespace tolmi {

namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 with `bad` set to the length of its longest
// valid prefix (at least 1), which is replaced by one U+FFFD.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(i);
    bad = 1;
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= s.size())
            return 0;
        unsigned char c = byte(i + k);
        unsigned char lo = k == 1 ? low : 0x80;
        unsigned char hi = k == 1 ? high : 0xBF;
        if (c < lo || c > hi)
            return 0;
        bad = k + 1;
    }
    return length;
}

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
