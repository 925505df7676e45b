#pragma once

#include <string>

#include "context/SemanticVersion.h"

namespace tolmi {

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

}
