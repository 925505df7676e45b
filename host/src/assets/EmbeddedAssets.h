#pragma once

#include "assets/AssetMap.h"

namespace tolmi {

// The front end embedded at build time (library tolmi_assets, generated from dist/).
AssetMap embedded_asset_map();

}
