#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "assets/AssetMap.h"
#include "base/Error.h"

namespace tolmi {

enum class ContentType {
    Html,
    StyleSheet,
    Script,
};

std::string_view content_type_text(ContentType);

// By the extension of the path the page asked for: ".css" and ".js", everything else is HTML
// (so a front-end route answered with the page is served as HTML).
ContentType content_type_for(std::string_view path);

// Decodes percent-escapes; a byte sequence that is no valid UTF-8 becomes U+FFFD.
std::string decode_url_path(std::string_view raw);

struct PageAnswer {
    int status { 200 };
    ContentType content_type { ContentType::Html };
    std::vector<std::uint8_t> body;
};

// Answers page requests on the host's own origin from the embedded files. Holds only a
// reference to the read-only map: safe to use from any thread.
class PageServer {
public:
    explicit PageServer(AssetMap const& assets)
        : m_assets(assets)
    {
    }

    // The embedded file that answers `url_path` (the URL's raw path): the path itself, then with
    // ".html", then with "/index.html", then the page "index.html". Null when none exists.
    AssetEntry const* resolve(std::string_view url_path) const;

    // The decompressed answer with its content type; NotFound when no file answers.
    Result<PageAnswer> answer(std::string_view url_path) const;

private:
    AssetMap const& m_assets;
};

}
