#include "bridge/BoundedJson.h"

#include <string>

namespace tolmi {

namespace {

using Json = nlohmann::json;
using DomBuilder = nlohmann::detail::json_sax_dom_parser<Json>;

// Passes events to the library's own tree builder while the nesting is within the bound and
// swallows them below it. The library's parser keeps its own nesting on a heap stack (one bit
// per level), so even a million levels cost neither stack nor much memory.
class DepthBoundedSax {
public:
    DepthBoundedSax(Json& root, std::size_t max_depth)
        : m_builder(root, false)
        , m_max_depth(max_depth)
    {
    }

    bool null() { return skipping() || m_builder.null(); }
    bool boolean(bool value) { return skipping() || m_builder.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return skipping() || m_builder.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return skipping() || m_builder.number_unsigned(value); }
    bool number_float(Json::number_float_t value, Json::string_t const& text)
    {
        return skipping() || m_builder.number_float(value, text);
    }
    bool string(Json::string_t& value) { return skipping() || m_builder.string(value); }
    bool binary(Json::binary_t& value) { return skipping() || m_builder.binary(value); }
    bool key(Json::string_t& value) { return skipping() || m_builder.key(value); }

    bool start_object(std::size_t size) { return enter() || m_builder.start_object(size); }
    bool start_array(std::size_t size) { return enter() || m_builder.start_array(size); }
    bool end_object() { return leave() || m_builder.end_object(); }
    bool end_array() { return leave() || m_builder.end_array(); }

    bool parse_error(std::size_t position, std::string const& last_token, nlohmann::detail::exception const& error)
    {
        m_failed = true;
        return m_builder.parse_error(position, last_token, error);
    }

    bool too_deep() const { return m_too_deep; }
    bool failed() const { return m_failed || m_builder.is_errored(); }

private:
    bool skipping() const { return m_depth > m_max_depth; }

    // True when the container opened lies below the bound and is swallowed.
    bool enter()
    {
        ++m_depth;
        if (!skipping())
            return false;
        m_too_deep = true;
        return true;
    }
    bool leave()
    {
        bool swallowed = skipping();
        --m_depth;
        return swallowed;
    }

    DomBuilder m_builder;
    std::size_t m_max_depth;
    std::size_t m_depth { 0 };
    bool m_too_deep { false };
    bool m_failed { false };
};

}

std::optional<BoundedJson> parse_bounded_json(std::string_view text, std::size_t max_depth)
{
    BoundedJson parsed;
    DepthBoundedSax sax(parsed.value, max_depth);
    bool complete = Json::sax_parse(text, &sax, Json::input_format_t::json, true, false);
    if (!complete || sax.failed())
        return std::nullopt;
    parsed.too_deep = sax.too_deep();
    return parsed;
}

std::string too_deep_message(std::string_view what)
{
    return std::string(what) + " nests deeper than " + std::to_string(max_request_depth) + " levels of objects and lists";
}

}
