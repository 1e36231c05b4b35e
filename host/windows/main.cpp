// velmoravpn.exe: makes sure the client runs with administrator rights (its TUN
// interface needs them), relaunching itself elevated otherwise; connects its output to
// a console when there is one; initialises COM; then loads the application library
// (velmoraapp.dll beside the executable) and runs its entry with the UTF-8 arguments.

#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>

#include "app_entry.h"
#include "windows_prologue.h"

namespace {

using namespace velmora::host;

int runApplication(const std::wstring &exe, const std::vector<std::string> &arguments, bool consoleAllocated)
{
    const std::wstring library = exe.substr(0, exe.find_last_of(L"\\/") + 1) + L"velmoraapp.dll";
    // A full path, and the library's own folder first for its dependencies (Qt).
    HMODULE module = LoadLibraryExW(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        std::fprintf(stderr, "velmoravpn: cannot load %s (error %lu)\n", toUtf8(library).c_str(),
                     GetLastError());
        return 1;
    }
    auto entry = reinterpret_cast<VelmoraAppMain>(
        reinterpret_cast<void *>(GetProcAddress(module, VELMORA_APP_ENTRY_SYMBOL)));
    if (entry == nullptr) {
        std::fprintf(stderr, "velmoravpn: %s has no %s\n", toUtf8(library).c_str(), VELMORA_APP_ENTRY_SYMBOL);
        return 1;
    }
    if (consoleAllocated) {
        auto reopened = reinterpret_cast<VelmoraAppConsoleReopened>(
            reinterpret_cast<void *>(GetProcAddress(module, VELMORA_APP_CONSOLE_SYMBOL)));
        if (reopened != nullptr)
            reopened();
    }

    std::string program = toUtf8(exe);
    std::vector<char *> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(program.data());
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    // The library stays loaded until the process ends.
    return entry(static_cast<int>(argv.size() - 1), argv.data());
}

#ifdef VELMORA_HOST_TEST_HOOKS
// Test builds only (never the product): VELMORA_TEST_NOT_ELEVATED makes this instance
// see no administrator rights, and is cleared before the relaunch so that the relaunched
// instance sees the real answer; VELMORA_TEST_NO_MODULE_PATH makes the executable's path
// unknown, so that the relaunch is impossible.
bool takeTestVariable(const wchar_t *name)
{
    wchar_t value[8];
    if (GetEnvironmentVariableW(name, value, 8) == 0)
        return false;
    SetEnvironmentVariableW(name, nullptr);
    return true;
}
#endif

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int)
{
    std::optional<std::wstring> exe = modulePath();
    bool elevated = isElevated();
#ifdef VELMORA_HOST_TEST_HOOKS
    if (takeTestVariable(L"VELMORA_TEST_NOT_ELEVATED"))
        elevated = false;
    if (takeTestVariable(L"VELMORA_TEST_NO_MODULE_PATH"))
        exe.reset();
#endif
    if (!elevated) {
        if (exe && relaunch(relaunchRequest(*exe, commandLine)))
            return 0;
        showElevationWarning();
        return 1;
    }

    const bool consoleAllocated = setUpConsole() == ConsoleSetup::Allocated;
    const bool comReady = initialiseCom();
    const std::vector<std::string> arguments = entryArguments(GetCommandLineW());
    const int code = exe ? runApplication(*exe, arguments, consoleAllocated) : 1;
    if (comReady)
        CoUninitialize();
    return code;
}
