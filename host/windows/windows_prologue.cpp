/*
 * Win32 helpers that wWinMain calls in this order: the administrator check, then the module path
 * and an elevated relaunch (or the warning box) when not elevated, then console setup, COM
 * initialisation and UTF-8 entry arguments. The functions share no state beyond the two warning
 * strings.
 */
#include "windows_prologue.h"

#include <cstdio>
#include <io.h>
#include <iostream>

#include <objbase.h>
#include <shellapi.h>

namespace velmora::host {

const wchar_t kWarningCaption[] = L"Velmora VPN";
const wchar_t kWarningText[] =
    L"Velmora VPN нужен запуск от имени администратора для TUN.\n"
    L"Подтверди запрос UAC или запусти ярлык от администратора.";

bool isElevated(MembershipTest test)
{
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    // Builds the SID of the built-in Administrators group from its two sub-authorities.
    if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                                  0, 0, 0, 0, 0, 0, &administrators))
        return false;
    BOOL member = 0;
    // A null token makes CheckTokenMembership test the calling thread's own token.
    const BOOL tested = test(nullptr, administrators, &member);
    // Freed before the result is read, on both the success and the failure path.
    FreeSid(administrators);
    return tested && member == 1;
}

std::optional<std::wstring> modulePath()
{
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)  // failed, or cut at MAX_PATH
        return std::nullopt;
    return std::wstring(buffer, n);
}

RelaunchRequest relaunchRequest(const std::wstring &executable, const wchar_t *commandLine)
{
    RelaunchRequest request;
    request.verb = L"runas";
    request.file = executable;
    // A null or empty command line leaves parameters unset, so lpParameters becomes null below.
    if (commandLine != nullptr && *commandLine != L'\0')
        request.parameters = std::wstring(commandLine);
    return request;
}

bool relaunch(const RelaunchRequest &request)
{
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = request.mask;
    info.hwnd = nullptr;
    info.lpVerb = request.verb.c_str();
    info.lpFile = request.file.c_str();
    info.lpParameters = request.parameters ? request.parameters->c_str() : nullptr;
    info.lpDirectory = nullptr;
    info.nShow = request.show;
    if (!ShellExecuteExW(&info))
        return false;
    // Present because the mask asks for the process handle; it is closed without waiting, and the
    // caller exits with 0.
    if (info.hProcess != nullptr)
        CloseHandle(info.hProcess);
    return true;
}

void showElevationWarning()
{
    MessageBoxW(nullptr, kWarningText, kWarningCaption, MB_OK | MB_ICONWARNING);
}

ConsoleSetup setUpConsole()
{
    if (AttachConsole(ATTACH_PARENT_PROCESS))
        return ConsoleSetup::Attached;
    if (!IsDebuggerPresent() || !AllocConsole())
        return ConsoleSetup::None;
    FILE *reopened = nullptr;
    if (_wfreopen_s(&reopened, L"CONOUT$", L"w", stdout) != 0)
        _dup2(_fileno(stdout), 1);
    if (_wfreopen_s(&reopened, L"CONOUT$", L"w", stderr) != 0)
        _dup2(_fileno(stdout), 2);
    // Lets the C++ streams follow the C streams that were just reopened onto CONOUT$.
    std::ios::sync_with_stdio();
    return ConsoleSetup::Allocated;
}

bool initialiseCom()
{
    // S_FALSE (COM already initialised on this thread) also counts as success and must still be
    // balanced by CoUninitialize; RPC_E_CHANGED_MODE gives false.
    return SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

std::string toUtf8(std::wstring_view text)
{
    // Handled first because a zero-length conversion makes WideCharToMultiByte fail.
    if (text.empty())
        return {};
    const int length = static_cast<int>(text.size());
    // With a null output buffer the call returns the bytes needed. The explicit length means no
    // terminator is counted: L"é" needs 2. A lone surrogate fails here because of
    // WC_ERR_INVALID_CHARS.
    const int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, nullptr, 0,
                                           nullptr, nullptr);
    if (needed <= 0)
        return {};
    std::string out(static_cast<size_t>(needed), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, out.data(), needed, nullptr,
                            nullptr) != needed)
        return {};
    return out;
}

std::vector<std::string> entryArguments(const wchar_t *fullCommandLine)
{
    std::vector<std::string> arguments;
    if (fullCommandLine == nullptr)
        return arguments;
    int count = 0;
    wchar_t **split = CommandLineToArgvW(fullCommandLine, &count);
    if (split == nullptr)
        return arguments;
    // Index 0 is the program: "C:\a b\x.exe" --log "c d" splits into 3, giving {"--log", "c d"}.
    for (int i = 1; i < count; ++i)
        arguments.push_back(toUtf8(split[i]));
    // The array from CommandLineToArgvW is one LocalAlloc block and must be released with
    // LocalFree.
    LocalFree(split);
    return arguments;
}

} // namespace velmora::host
