// The shipped executable's resources, read back through the system's own resource calls, and
// the header fields that make it a graphical program.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <windows.h>

#include "BuiltExecutable.h"

namespace {

// The executable mapped as data: its resources, none of its code.
class ResourceImage {
public:
    ResourceImage()
        : m_module(LoadLibraryExW(tolmi::testing::built_executable().c_str(), nullptr,
              LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE))
    {
    }
    ~ResourceImage()
    {
        if (m_module)
            FreeLibrary(m_module);
    }
    ResourceImage(ResourceImage const&) = delete;
    ResourceImage& operator=(ResourceImage const&) = delete;

    bool loaded() const { return m_module != nullptr; }

    // The bytes of one resource in English (United States), or nothing.
    std::vector<std::uint8_t> resource(LPCWSTR type, LPCWSTR name) const
    {
        HRSRC found = FindResourceExW(m_module, type, name, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
        if (!found)
            return {};
        HGLOBAL loaded = LoadResource(m_module, found);
        auto const* bytes = static_cast<std::uint8_t const*>(LockResource(loaded));
        return bytes ? std::vector<std::uint8_t>(bytes, bytes + SizeofResource(m_module, found)) : std::vector<std::uint8_t> {};
    }

private:
    HMODULE m_module;
};

#pragma pack(push, 2)
struct GroupIconHeader {
    std::uint16_t reserved;
    std::uint16_t type;
    std::uint16_t count;
};
struct GroupIconEntry {
    std::uint8_t width;
    std::uint8_t height;
    std::uint8_t colours;
    std::uint8_t reserved;
    std::uint16_t planes;
    std::uint16_t bits_per_pixel;
    std::uint32_t bytes;
    std::uint16_t id;
};
#pragma pack(pop)

std::uint32_t big_endian(std::uint8_t const* p)
{
    return (std::uint32_t { p[0] } << 24) | (std::uint32_t { p[1] } << 16) | (std::uint32_t { p[2] } << 8) | p[3];
}

struct Translation {
    WORD language;
    WORD code_page;
};

// A string of the version block, looked up as readers of it do: in the table that the
// translation entry names ("000004b0" for language 0 and code page 1200).
std::wstring version_string(std::vector<std::uint8_t>& block, Translation const& translation, std::wstring const& name)
{
    void* value = nullptr;
    UINT length = 0;
    wchar_t table[9] = {};
    swprintf(table, 9, L"%04x%04x", translation.language, translation.code_page);
    std::wstring query = L"\\StringFileInfo\\" + std::wstring(table) + L"\\" + name;
    if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || !value)
        return L"<missing>";
    return std::wstring(static_cast<wchar_t const*>(value), length > 0 ? length - 1 : 0);
}

}

TEST(WindowsResources, IconGroup32512HoldsSixPngImagesInOrder)
{
    ResourceImage image;
    ASSERT_TRUE(image.loaded()) << tolmi::testing::built_executable();
    auto group = image.resource(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
    ASSERT_GE(group.size(), sizeof(GroupIconHeader));
    GroupIconHeader header;
    std::memcpy(&header, group.data(), sizeof header);
    EXPECT_EQ(header.type, 1);
    ASSERT_EQ(header.count, 6);
    ASSERT_EQ(group.size(), sizeof header + 6 * sizeof(GroupIconEntry));

    std::uint32_t const sizes[] = { 32, 16, 24, 48, 64, 256 };
    for (int i = 0; i < 6; ++i) {
        GroupIconEntry entry;
        std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
        // The 256-pixel image is entered as 0 x 0.
        EXPECT_EQ(entry.width, sizes[i] % 256) << "image " << i;
        EXPECT_EQ(entry.height, sizes[i] % 256) << "image " << i;
        EXPECT_EQ(entry.bits_per_pixel, 32) << "image " << i;
        auto icon = image.resource(RT_ICON, MAKEINTRESOURCEW(entry.id));
        ASSERT_EQ(icon.size(), entry.bytes) << "image " << i;
        ASSERT_GE(icon.size(), 24u);
        EXPECT_EQ(std::memcmp(icon.data(), "\x89PNG\r\n\x1a\n", 8), 0) << "image " << i << " is no PNG";
        EXPECT_EQ(big_endian(icon.data() + 16), sizes[i]) << "width of image " << i;
        EXPECT_EQ(big_endian(icon.data() + 20), sizes[i]) << "height of image " << i;
    }
}

TEST(WindowsResources, TheVersionBlockNamesTolmi100)
{
    auto path = tolmi::testing::built_executable();
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<std::uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    Translation* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    ASSERT_EQ(length, sizeof(Translation));
    EXPECT_EQ(translation->language, 0);
    EXPECT_EQ(translation->code_page, 1200);

    struct Case {
        wchar_t const* name;
        wchar_t const* value;
    };
    for (auto const& c : { Case { L"CompanyName", L"Tolmi" }, Case { L"FileDescription", L"Tolmi" },
             Case { L"ProductName", L"Tolmi" }, Case { L"FileVersion", L"1.0.0" }, Case { L"ProductVersion", L"1.0.0" } })
        EXPECT_EQ(version_string(block, *translation, c.name), c.value) << std::string(c.name, c.name + wcslen(c.name));
}

TEST(WindowsResources, TheManifestAsksForCommonControls6AndNothingElse)
{
    ResourceImage image;
    ASSERT_TRUE(image.loaded());
    auto bytes = image.resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
    ASSERT_FALSE(bytes.empty());
    std::string manifest(bytes.begin(), bytes.end());
    for (char const* wanted : { "name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"", "type=\"win32\"",
             "processorArchitecture=\"*\"", "language=\"*\"", "publicKeyToken=\"6595b64144ccf1df\"" })
        EXPECT_NE(manifest.find(wanted), std::string::npos) << wanted;
    auto count = [&](std::string const& text) {
        std::size_t n = 0;
        for (auto at = manifest.find(text); at != std::string::npos; at = manifest.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("<dependentAssembly>"), 1u);
    EXPECT_EQ(count("<assemblyIdentity"), 1u);
    for (char const* unwanted : { "requestedExecutionLevel", "trustInfo", "dpiAware", "dpiAwareness", "application" })
        EXPECT_EQ(manifest.find(unwanted), std::string::npos) << unwanted;
}

TEST(WindowsResources, AGraphicalProgramWithADefaultMainStack)
{
    std::ifstream file(tolmi::testing::built_executable(), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
    ASSERT_GE(bytes.size(), sizeof(IMAGE_DOS_HEADER));
    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, bytes.data(), sizeof dos);
    ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
    ASSERT_GE(bytes.size(), static_cast<std::size_t>(dos.e_lfanew) + sizeof(IMAGE_NT_HEADERS64));
    IMAGE_NT_HEADERS64 headers;
    std::memcpy(&headers, bytes.data() + dos.e_lfanew, sizeof headers);
    ASSERT_EQ(headers.Signature, IMAGE_NT_SIGNATURE);
    EXPECT_EQ(headers.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(headers.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
    EXPECT_EQ(headers.OptionalHeader.SizeOfStackReserve, 1024u * 1024u);
}
