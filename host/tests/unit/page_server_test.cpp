/*
 * Tests URL-to-file resolution, URL path decoding and content types on a hand-built asset map. It
 * then checks the embedded front-end map that the program ships. The fixture map pairs entries in
 * stored order with an index of positions ordered by key, which PageServer::resolve uses to find a
 * file. The embedded tests check that the page is stored first and the rest follow in key order.
 * They also check that every entry decompresses to its recorded size, lookups match exact rooted
 * keys only, and the listed script hashes match the served script bodies.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <string>
#include <string_view>
#include <vector>

#include "assets/EmbeddedAssets.h"
#include "assets/PageServer.h"

using namespace tolmi;

namespace {

// A small map of the shape the build produces: stored order, and a key-sorted index.
constexpr AssetEntry fixture_entries[] = {
    { "/index.html", {}, 0 },
    { "/assets/app.js", {}, 0 },
    { "/assets/app.css", {}, 0 },
    { "/about.html", {}, 0 },
    { "/docs/index.html", {}, 0 },
    { "/caf\xC3\xA9.html", {}, 0 },
};
// Positions of fixture_entries in byte order of their keys: 3 is "/about.html", 2
// "/assets/app.css", 1 "/assets/app.js", 5 the escaped name, 4 "/docs/index.html" and 0
// "/index.html".
constexpr std::uint16_t fixture_sorted[] = { 3, 2, 1, 5, 4, 0 };
// No script hashes are given, and entries carry empty data with a zero plain size, since
// resolution only compares keys.
constexpr AssetMap fixture_map(fixture_entries, fixture_sorted, {});

struct ResolveCase {
    std::string_view url_path;
    std::string_view served_key;
};

class PageResolution : public testing::TestWithParam<ResolveCase> { };

TEST_P(PageResolution, AnswersTheFirstCandidateThatExists)
{
    PageServer server(fixture_map);
    // resolve returns a pointer into the map, or null when no candidate key exists.
    auto const* entry = server.resolve(GetParam().url_path);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->key, GetParam().served_key);
}

// As the case notes show, resolution decodes the path, drops one trailing "/" and tries the path,
// the path plus ".html" and the path plus "/index.html". When all three miss, it falls back to
// "/index.html".
INSTANTIATE_TEST_SUITE_P(Paths, PageResolution,
    testing::Values(
        ResolveCase { "/", "/index.html" },
        ResolveCase { "", "/index.html" },
        ResolveCase { "/history", "/index.html" },          // a route: the page after three misses
        ResolveCase { "/history/", "/index.html" },
        ResolveCase { "/assets/app.css", "/assets/app.css" },
        ResolveCase { "/assets/app.css/", "/assets/app.css" }, // one trailing "/" is dropped
        ResolveCase { "/about", "/about.html" },             // + ".html"
        ResolveCase { "/docs", "/docs/index.html" },         // + "/index.html"
        ResolveCase { "/docs/", "/docs/index.html" },
        ResolveCase { "/%61ssets/app%2Ejs", "/assets/app.js" }, // percent escapes decode
        ResolveCase { "/caf%C3%A9", "/caf\xC3\xA9.html" },
        ResolveCase { "/caf%E9", "/index.html" },            // invalid UTF-8 becomes U+FFFD: no match
        ResolveCase { "/ASSETS/APP.JS", "/index.html" },     // case-sensitive
        ResolveCase { "index.html", "/index.html" }));

TEST(PageResolution, FindsNothingWhenTheMapHasNoPage)
{
    constexpr AssetEntry entries[] = { { "/assets/app.js", {}, 0 } };
    constexpr std::uint16_t sorted[] = { 0 };
    // Without "/index.html" there is no fallback, so a route resolves to nothing and answer
    // reports NotFound with the requested path in its message.
    AssetMap map(entries, sorted, {});
    PageServer server(map);
    EXPECT_EQ(server.resolve("/history"), nullptr);
    auto answer = server.answer("/history");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, ErrorCode::NotFound);
    EXPECT_EQ(answer.error().message, "no embedded file answers /history");
}

TEST(UrlPathDecoding, DecodesEscapesAndReplacesInvalidUtf8)
{
    struct Case {
        std::string_view raw;
        std::string_view decoded;
    };
    Case const cases[] = {
        { "/a%20b", "/a b" },
        { "/%e2%82%ac", "/\xE2\x82\xAC" },
        { "/100%", "/100%" },                       // a "%" without two hex digits stays
        { "/%zz%4", "/%zz%4" },
        { "/%FF", "/\xEF\xBF\xBD" },                // not a UTF-8 byte
        { "/%C3", "/\xEF\xBF\xBD" },                // truncated sequence
        { "/%E2%82x", "/\xEF\xBF\xBDx" },           // truncated in the middle: one replacement
        { "/%ED%A0%80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" }, // a surrogate is not valid UTF-8
        { "/%C0%AF", "/\xEF\xBF\xBD\xEF\xBF\xBD" },  // overlong "/"
        { "/%F0%9F%8E%99", "/\xF0\x9F\x8E\x99" },
    };
    // The raw text is streamed on failure so the failing case can be told apart.
    for (auto const& c : cases)
        EXPECT_EQ(decode_url_path(c.raw), c.decoded) << c.raw;
}

TEST(ContentTypes, FollowTheRequestedExtension)
{
    EXPECT_EQ(content_type_for("/assets/index.css"), ContentType::StyleSheet);
    EXPECT_EQ(content_type_for("/assets/index.js"), ContentType::Script);
    EXPECT_EQ(content_type_for("/index.html"), ContentType::Html);
    EXPECT_EQ(content_type_for("/history"), ContentType::Html);
    // The type follows only the final extension; ".map" and extensionless routes alike fall to
    // Html.
    EXPECT_EQ(content_type_for("/assets/index.js.map"), ContentType::Html);
    EXPECT_EQ(content_type_text(ContentType::StyleSheet), "text/css");
    EXPECT_EQ(content_type_text(ContentType::Script), "text/javascript");
    EXPECT_EQ(content_type_text(ContentType::Html), "text/html");
}

// Hashes the bytes with GLib's SHA-256 and base64-encodes the 32-byte digest into 44 characters.
std::string sha256_base64(std::vector<std::uint8_t> const& bytes)
{
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, bytes.data(), static_cast<gssize>(bytes.size()));
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    gchar* text = g_base64_encode(digest, length);
    std::string result(text);
    g_free(text);
    return result;
}

// Every key must be rooted, findable as itself and stored compressed smaller than its plain size,
// and it must decompress to exactly that size.
TEST(EmbeddedAssets, HoldTheBuiltFrontEndWithThePageFirst)
{
    AssetMap map = embedded_asset_map();
    ASSERT_GE(map.entries().size(), 3u);
    EXPECT_EQ(map.entries().front().key, "/index.html");
    for (auto const& entry : map.entries()) {
        EXPECT_TRUE(entry.key.starts_with("/")) << entry.key;
        EXPECT_EQ(map.find(entry.key), &entry) << entry.key;
        EXPECT_LT(entry.compressed.size(), entry.plain_size) << entry.key;
        auto plain = decompress_asset(entry);
        ASSERT_TRUE(plain) << entry.key;
        EXPECT_EQ(plain->size(), entry.plain_size);
    }
    // The loop starts at 2 because the page at position 0 is exempt: only positions 1 onward must
    // rise by key.
    for (std::size_t i = 2; i < map.entries().size(); ++i)
        EXPECT_LT(map.entries()[i - 1].key, map.entries()[i].key) << "stored order after the page is by key";
}

TEST(EmbeddedAssets, LookUpExactRootedKeysOnly)
{
    AssetMap map = embedded_asset_map();
    auto page = map.read("/index.html");
    ASSERT_TRUE(page);
    std::string text(page->begin(), page->end());
    EXPECT_NE(text.find("<div id=\"root\"></div>"), std::string::npos);
    // find matches exact keys only, with no rooting, case folding, trailing "/" handling or page
    // fallback; that is left to PageServer.
    EXPECT_EQ(map.find("index.html"), nullptr);
    EXPECT_EQ(map.find("/INDEX.HTML"), nullptr);
    EXPECT_EQ(map.find("/index.html/"), nullptr);
    EXPECT_EQ(map.find("/"), nullptr);
    EXPECT_EQ(map.find(""), nullptr);
    auto missing = map.read("/missing.js");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "no embedded file /missing.js");
}

TEST(EmbeddedAssets, ScriptHashesMatchTheServedModules)
{
    AssetMap map = embedded_asset_map();
    PageServer server(map);
    std::vector<std::string> expected;
    std::vector<std::string_view> script_keys;
    for (auto const& entry : map.entries())
        if (entry.key.ends_with(".js"))
            script_keys.push_back(entry.key);
    // Keys are sorted so the expected list has the same order as script_hashes, which the equality
    // below requires.
    std::sort(script_keys.begin(), script_keys.end());
    for (auto key : script_keys) {
        auto answer = server.answer(key);
        ASSERT_TRUE(answer) << key;
        EXPECT_EQ(answer->content_type, ContentType::Script);
        expected.push_back("'sha256-" + sha256_base64(answer->body) + "'");
    }
    ASSERT_FALSE(expected.empty());
    std::vector<std::string> actual(map.script_hashes().begin(), map.script_hashes().end());
    EXPECT_EQ(actual, expected);
    for (auto const& hash : actual)
        EXPECT_EQ(hash.size(), 53u);
    auto for_page = map.script_hashes_for("/index.html");
    EXPECT_EQ(std::vector<std::string>(for_page.begin(), for_page.end()), expected);
}

TEST(EmbeddedAssets, ServeTheStyleSheetAsCssAndRoutesAsThePage)
{
    AssetMap map = embedded_asset_map();
    PageServer server(map);
    std::string_view css;
    // The last ".css" entry in stored order is taken. Answering it with a trailing "/" shows the
    // slash is dropped before lookup.
    for (auto const& entry : map.entries())
        if (entry.key.ends_with(".css"))
            css = entry.key;
    ASSERT_FALSE(css.empty());
    auto sheet = server.answer(std::string(css) + "/");
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->status, 200);
    EXPECT_EQ(sheet->content_type, ContentType::StyleSheet);
    EXPECT_EQ(sheet->body, *map.read(css));

    auto history = server.answer("/history");
    ASSERT_TRUE(history);
    EXPECT_EQ(history->content_type, ContentType::Html);
    // A route with no file of its own is answered with the page's bytes and the Html type.
    EXPECT_EQ(history->body, *map.read("/index.html"));
}

}
