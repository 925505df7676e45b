#include <gtest/gtest.h>

#include "base/Error.h"

TEST(Error, CodeNamesAreStable)
{
    EXPECT_EQ(tolmi::error_code_name(tolmi::ErrorCode::NotFound), "NotFound");
    EXPECT_EQ(tolmi::error_code_name(tolmi::ErrorCode::PermissionDenied), "PermissionDenied");
}
