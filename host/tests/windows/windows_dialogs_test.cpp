#include <gtest/gtest.h>

#include "platform/windows/WindowsDialogs.h"

using namespace tolmi;

TEST(WindowsSaveDialog, FiltersKeepTheirOrderAndTheFirstExtensionIsTheDefault)
{
    struct Case {
        char const* name;
        std::vector<FileFilter> filters;
        std::vector<std::wstring> names;
        std::vector<std::wstring> patterns;
        std::wstring default_extension;
    };
    std::vector<Case> const cases = {
        { "what the export sends", { { "Text Files", { "txt" } } }, { L"Text Files" }, { L"*.txt" }, L"txt" },
        { "several filters and extensions",
            { { "Markdown", { "md", "markdown" } }, { "Text Files", { "txt" } }, { "Every File", { "*" } } },
            { L"Markdown", L"Text Files", L"Every File" }, { L"*.md;*.markdown", L"*.txt", L"*.*" }, L"md" },
        { "a first filter without extensions gives no default",
            { { "Anything", {} }, { "Text Files", { "txt" } } }, { L"Anything", L"Text Files" }, { L"*.*", L"*.txt" }, L"" },
        { "names in UTF-8", { { "Texte \xC3\xA9t\xC3\xA9", { "t\xC3\xA9xt" } } }, { L"Texte \u00e9t\u00e9" },
            { L"*.t\u00e9xt" }, L"t\u00e9xt" },
        { "every file first", { { "Every File", { "*" } }, { "Text Files", { "txt" } } }, { L"Every File", L"Text Files" },
            { L"*.*", L"*.txt" }, L"" },
        { "no filters", {}, {}, {}, L"" },
    };
    for (auto const& c : cases) {
        auto types = save_dialog_file_types(c.filters);
        EXPECT_EQ(types.names, c.names) << c.name;
        EXPECT_EQ(types.patterns, c.patterns) << c.name;
        EXPECT_EQ(types.default_extension, c.default_extension) << c.name;
    }
}
