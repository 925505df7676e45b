// Time to answer the main script module from the embedded files: lookup, Brotli decompression
// and the answer, as the scheme handler does on every request.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "assets/EmbeddedAssets.h"
#include "assets/PageServer.h"

int main()
{
    tolmi::AssetMap map = tolmi::embedded_asset_map();
    tolmi::PageServer server(map);
    tolmi::AssetEntry const* main_module = nullptr;
    for (auto const& entry : map.entries())
        if (entry.key.ends_with(".js") && (!main_module || entry.plain_size > main_module->plain_size))
            main_module = &entry;
    if (!main_module)
        return 1;
    std::string key(main_module->key);
    std::vector<double> samples;
    for (int i = 0; i < 300; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto answer = server.answer(key);
        auto end = std::chrono::steady_clock::now();
        if (!answer || answer->body.size() != main_module->plain_size)
            return 1;
        samples.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(samples.begin(), samples.end());
    std::printf("main module %s: %zu bytes stored, %zu served; answer p50 %.0f us, p95 %.0f us (300 runs)\n", key.c_str(),
        main_module->compressed.size(), main_module->plain_size, samples[150], samples[285]);
    return 0;
}
