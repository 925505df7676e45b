#include "assets/AssetMap.h"

#include <algorithm>

#include <brotli/decode.h>

namespace tolmi {

AssetEntry const* AssetMap::find(std::string_view key) const
{
    auto it = std::lower_bound(m_sorted_index.begin(), m_sorted_index.end(), key,
        [&](std::uint16_t index, std::string_view k) { return m_entries[index].key < k; });
    if (it == m_sorted_index.end() || m_entries[*it].key != key)
        return nullptr;
    return &m_entries[*it];
}

Result<std::vector<std::uint8_t>> AssetMap::read(std::string_view key) const
{
    auto const* entry = find(key);
    if (!entry)
        return make_error(ErrorCode::NotFound, "no embedded file " + std::string(key));
    return decompress_asset(*entry);
}

std::vector<std::string_view> AssetMap::script_hashes_for(std::string_view) const
{
    return { m_script_hashes.begin(), m_script_hashes.end() };
}

Result<std::vector<std::uint8_t>> decompress_asset(AssetEntry const& entry)
{
    std::vector<std::uint8_t> plain(entry.plain_size);
    std::size_t size = plain.size();
    auto status = BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(), &size, plain.data());
    if (status != BROTLI_DECODER_RESULT_SUCCESS || size != entry.plain_size)
        return make_error(ErrorCode::Internal, "the embedded file " + std::string(entry.key) + " is damaged");
    return plain;
}

}
