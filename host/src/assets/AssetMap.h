#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/Error.h"

namespace tolmi {

// One embedded file: its rooted key ("/index.html"), its Brotli-compressed bytes and the size
// they decompress to.
struct AssetEntry {
    std::string_view key;
    std::span<std::uint8_t const> compressed;
    std::size_t plain_size { 0 };
};

// The built front end as embedded in the executable. It only refers to data fixed in the
// executable (nothing is copied at start-up) and never changes: safe to read from any thread.
class AssetMap {
public:
    // `entries` in stored order; `sorted_index` lists their positions in ascending key order;
    // `script_hashes` ascend by the script's key.
    constexpr AssetMap(std::span<AssetEntry const> entries, std::span<std::uint16_t const> sorted_index,
        std::span<std::string_view const> script_hashes)
        : m_entries(entries)
        , m_sorted_index(sorted_index)
        , m_script_hashes(script_hashes)
    {
    }

    // Exact, case-sensitive match of the whole key, with no normalisation.
    AssetEntry const* find(std::string_view key) const;

    // The file's plain bytes, decompressed now; NotFound when `key` is not a key.
    Result<std::vector<std::uint8_t>> read(std::string_view key) const;

    std::span<AssetEntry const> entries() const { return m_entries; }

    // 'sha256-<Base64>' of every script module's plain bytes.
    std::span<std::string_view const> script_hashes() const { return m_script_hashes; }

    // The hashes that apply to a page: the global ones and that page's own (the per-page map is
    // empty, so these are the global ones).
    std::vector<std::string_view> script_hashes_for(std::string_view page) const;

private:
    std::span<AssetEntry const> m_entries;
    std::span<std::uint16_t const> m_sorted_index;
    std::span<std::string_view const> m_script_hashes;
};

// Decompresses one entry's bytes.
Result<std::vector<std::uint8_t>> decompress_asset(AssetEntry const&);

}
