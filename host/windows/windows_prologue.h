#pragma once

// The Windows prologue of the host: administrator check, elevated relaunch, console,
// COM and the entry arguments. Plain Win32, so that it builds with MinGW and runs
// under Wine as well as with MSVC.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

namespace velmora::host {

extern const wchar_t kWarningCaption[];
extern const wchar_t kWarningText[];

// The token membership test (CheckTokenMembership's shape), injectable for tests.
using MembershipTest = BOOL(WINAPI *)(HANDLE token, PSID sid, PBOOL isMember);

// Whether the process token is a member of the built-in Administrators group. Only a
// successful test that answers exactly 1 counts; a failed test, or a failure to build
// the group's identifier, counts as not elevated.
bool isElevated(MembershipTest test = &CheckTokenMembership);

// The full path of this executable (at most MAX_PATH characters), none on failure.
std::optional<std::wstring> modulePath();

// What the relaunch asks the shell for: the verb "runas" on the executable, the
// received command line as parameters (none when it is empty), no working directory,
// shown normally, with the process handle.
struct RelaunchRequest {
    std::wstring verb;
    std::wstring file;
    std::optional<std::wstring> parameters;
    int show = SW_SHOWNORMAL;
    ULONG mask = SEE_MASK_NOCLOSEPROCESS;
};
RelaunchRequest relaunchRequest(const std::wstring &executable, const wchar_t *commandLine);

// Starts the request through the shell. True when it started (the process handle,
// if any, is closed without waiting); false when the shell failed or the user
// declined the elevation prompt.
bool relaunch(const RelaunchRequest &request);

// The warning box shown when the relaunch is impossible.
void showElevationWarning();

enum class ConsoleSetup { Attached, Allocated, None };

// Attaches to the parent's console; when there is none and a debugger is present,
// allocates one and reopens standard output and error onto it.
ConsoleSetup setUpConsole();

// Initialises COM for this thread as a single-threaded apartment.
bool initialiseCom();

// UTF-16 to UTF-8; a text that cannot be converted (e.g. a lone surrogate) gives "".
std::string toUtf8(std::wstring_view text);

// The entry arguments: the full command line split by the shell's rules, the program
// skipped, each converted to UTF-8.
std::vector<std::string> entryArguments(const wchar_t *fullCommandLine);

} // namespace velmora::host
