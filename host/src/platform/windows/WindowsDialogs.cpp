#include "platform/windows/WindowsDialogs.h"

#include <commctrl.h>
#include <shobjidl.h>

#include "platform/PathRules.h"
#include "platform/windows/WideText.h"

namespace tolmi {

namespace {

HWND g_owner = nullptr;

// Releases a COM interface when it goes.
template<typename T>
class ComRef {
public:
    ComRef() = default;
    ComRef(ComRef const&) = delete;
    ComRef& operator=(ComRef const&) = delete;
    ~ComRef()
    {
        if (m_pointer)
            m_pointer->Release();
    }
    T* operator->() const { return m_pointer; }
    T* get() const { return m_pointer; }
    T** out() { return &m_pointer; }

private:
    T* m_pointer { nullptr };
};

// COM for the calling thread, for as long as the dialog lives.
class ComApartment {
public:
    ComApartment()
        : m_result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))
    {
    }
    ComApartment(ComApartment const&) = delete;
    ComApartment& operator=(ComApartment const&) = delete;
    ~ComApartment()
    {
        if (SUCCEEDED(m_result))
            CoUninitialize();
    }
    // Already initialised in another mode still lets this thread use the dialog.
    bool usable() const { return SUCCEEDED(m_result) || m_result == RPC_E_CHANGED_MODE; }

private:
    HRESULT m_result;
};

std::optional<std::filesystem::path> run_save_dialog(SaveDialogOptions const& options)
{
    ComApartment apartment;
    if (!apartment.usable())
        return std::nullopt;
    ComRef<IFileSaveDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSaveDialog,
            reinterpret_cast<void**>(dialog.out()))))
        return std::nullopt;

    auto types = save_dialog_file_types(options.filters);
    std::vector<COMDLG_FILTERSPEC> specs;
    for (std::size_t i = 0; i < types.names.size(); ++i)
        specs.push_back({ types.names[i].c_str(), types.patterns[i].c_str() });
    if (!specs.empty())
        dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
    if (!types.default_extension.empty())
        dialog->SetDefaultExtension(types.default_extension.c_str());

    // A bare file name only fills in the name; a path with a folder opens that folder too.
    if (!options.default_path.empty()) {
        auto path = path_from_utf8(options.default_path);
        if (path.has_filename())
            dialog->SetFileName(path.filename().c_str());
        if (path.has_parent_path() && path.is_absolute()) {
            ComRef<IShellItem> folder;
            if (SUCCEEDED(SHCreateItemFromParsingName(path.parent_path().c_str(), nullptr, IID_IShellItem,
                    reinterpret_cast<void**>(folder.out()))))
                dialog->SetFolder(folder.get());
        }
    }

    if (FAILED(dialog->Show(g_owner)))
        return std::nullopt; // cancelled, or the dialog failed
    ComRef<IShellItem> item;
    if (FAILED(dialog->GetResult(item.out())))
        return std::nullopt;
    wchar_t* chosen = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &chosen)) || !chosen)
        return std::nullopt;
    std::filesystem::path result(chosen);
    CoTaskMemFree(chosen);
    return result;
}

using TaskDialogIndirectFunction = HRESULT(WINAPI*)(TASKDIALOGCONFIG const*, int*, int*, BOOL*);

// The task dialog lives in version 6 of the common controls, which only an executable that asks
// for it in its manifest gets; without it the plain message box says the same.
TaskDialogIndirectFunction task_dialog_function()
{
    HMODULE controls = GetModuleHandleW(L"comctl32.dll");
    if (!controls)
        controls = LoadLibraryW(L"comctl32.dll");
    if (!controls)
        return nullptr;
    return reinterpret_cast<TaskDialogIndirectFunction>(
        reinterpret_cast<void*>(GetProcAddress(controls, "TaskDialogIndirect")));
}

void run_message_box(std::string const& title, std::string const& message)
{
    std::wstring wide_title = wide_from_utf8(title);
    std::wstring wide_message = wide_from_utf8(message);
    if (auto task_dialog = task_dialog_function()) {
        TASKDIALOGCONFIG config {};
        config.cbSize = sizeof config;
        config.hwndParent = g_owner;
        config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION; // Esc closes it as OK does
        config.dwCommonButtons = TDCBF_OK_BUTTON;
        config.pszWindowTitle = wide_title.c_str();
        config.pszMainIcon = TD_INFORMATION_ICON;
        config.pszContent = wide_message.c_str();
        if (SUCCEEDED(task_dialog(&config, nullptr, nullptr, nullptr)))
            return;
    }
    MessageBoxW(g_owner, wide_message.c_str(), wide_title.c_str(), MB_OK | MB_ICONINFORMATION);
}

// Both dialogs are modal loops of their own on the main thread: the window's messages go on
// being handled while they are open, and `done` runs when they close.
class WindowsDialogs final : public Dialogs {
public:
    void show_save(SaveDialogOptions options, std::function<void(std::optional<std::filesystem::path>)> done) override
    {
        done(run_save_dialog(options));
    }

    void show_message(std::string title, std::string message, std::function<void()> done) override
    {
        run_message_box(title, message);
        done();
    }
};

}

void set_dialog_owner(HWND owner)
{
    g_owner = owner;
}

SaveDialogFileTypes save_dialog_file_types(std::vector<FileFilter> const& filters)
{
    SaveDialogFileTypes types;
    for (auto const& filter : filters) {
        std::wstring pattern;
        for (auto const& extension : filter.extensions) {
            if (extension.empty())
                continue;
            if (!pattern.empty())
                pattern += L';';
            pattern += L"*." + wide_from_utf8(extension);
        }
        if (pattern.empty())
            pattern = L"*.*";
        types.names.push_back(wide_from_utf8(filter.name));
        types.patterns.push_back(pattern);
        if (types.default_extension.empty() && types.names.size() == 1) {
            for (auto const& extension : filter.extensions) {
                if (!extension.empty() && extension != "*") { // "*" names every file, no extension
                    types.default_extension = wide_from_utf8(extension);
                    break;
                }
            }
        }
    }
    return types;
}

std::shared_ptr<Dialogs> create_platform_dialogs()
{
    return std::make_shared<WindowsDialogs>();
}

}
