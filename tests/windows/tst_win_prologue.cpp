// The host's Windows prologue: administrator check, relaunch request and its start
// through the shell, COM apartment, and the entry arguments in UTF-8.
// Argument: the path of record_args.exe.

#include <string>
#include <vector>

#include <windows.h>
#include <objbase.h>

#include "record_format.h"
#include "win_helpers.h"
#include "win_test.h"
#include "windows_prologue.h"

using namespace velmora::host;

namespace {

// Membership tests that answer with a given result and flag.
template <BOOL Result, BOOL Flag>
BOOL WINAPI membership(HANDLE, PSID sid, PBOOL isMember)
{
    // The identifier asked about is the built-in Administrators group.
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID expected = nullptr;
    AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                             &expected);
    // The flag is set only when the SID asked about is exactly Administrators, so a check of
    // another group fails the TRUE, 1 row.
    const bool same = EqualSid(sid, expected);
    FreeSid(expected);
    *isMember = same ? Flag : 0;
    // The returned result is independent of the flag, which lets each combination be tested.
    return Result;
}

} // namespace

WIN_TEST(adminCheckCountsOnlyASuccessfulAnswerOfExactlyOne)
{
    CHECK(isElevated(&membership<TRUE, 1>));
    CHECK(!isElevated(&membership<TRUE, 0>));
    CHECK(!isElevated(&membership<TRUE, 2>));   // a "true" that is not exactly 1
    CHECK(!isElevated(&membership<TRUE, -1>));
    CHECK(!isElevated(&membership<FALSE, 1>));  // a failed test
}

WIN_TEST(adminCheckUnderWineSeesAnAdministrator)
{
    const bool elevated = isElevated();
    if (wintest::runningUnderWine())
        CHECK(elevated);  // Wine's user is a member of the Administrators group
    else
        std::printf("    elevated: %d\n", elevated ? 1 : 0);
}

WIN_TEST(entryArgumentsFollowTheShellsRulesInUtf8)
{
    struct Row {
        const wchar_t *commandLine;
        std::vector<std::string> expected;
    };
    // Row 5: a backslash before a quote gives a quote, "c d"e joins into "c de", "" gives an empty
    // argument, and backslashes not before a quote stay as written; in row 6 two backslashes
    // before the closing quote become one.
    const Row rows[] = {
        {L"velmoravpn.exe", {}},
        {L"velmoravpn.exe a b", {"a", "b"}},
        {L"\"C:\\Program Files\\Velmora VPN\\velmoravpn.exe\" --flag", {"--flag"}},
        {L"v.exe \"два слова\" 日本語 \U0001F600 ü", {"два слова", "日本語", "\xF0\x9F\x98\x80", "ü"}},
        {L"v.exe a\\\"b \"c d\"e \"\" x\\\\y", {"a\"b", "c de", "", "x\\\\y"}},
        {L"v.exe \"C:\\dir with space\\\\\" next", {"C:\\dir with space\\", "next"}},
        // A lone surrogate cannot be converted: that argument becomes empty.
        {L"v.exe ok \xD800z after", {"ok", "", "after"}},
    };
    for (const Row &row : rows)
        CHECK_EQ(entryArguments(row.commandLine), row.expected);
}

WIN_TEST(relaunchRequestCarriesTheReceivedCommandLine)
{
    const std::wstring exe = L"C:\\Apps\\velmoravpn.exe";
    const RelaunchRequest withArgs = relaunchRequest(exe, L"a b");
    CHECK(withArgs.verb == L"runas");
    CHECK(withArgs.file == exe);
    CHECK(withArgs.parameters && *withArgs.parameters == L"a b");
    CHECK_EQ(withArgs.show, SW_SHOWNORMAL);
    // NOCLOSEPROCESS asks the shell for a handle to the started process.
    CHECK((withArgs.mask & SEE_MASK_NOCLOSEPROCESS) != 0);

    // An empty command line yields no parameters at all, like a null one.
    CHECK(!relaunchRequest(exe, L"").parameters);   // no parameters at all, not ""
    CHECK(!relaunchRequest(exe, nullptr).parameters);
}

WIN_TEST(relaunchStartsTheSameProgramWithTheSameArguments)
{
    const std::wstring target = wintest::widen(wintest::arguments().at(0));
    const std::wstring dir = wintest::makeTempDir(L"velmora-relaunch");
    struct Row {
        const wchar_t *commandLine;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {L"a b", {"a", "b"}},
        {L"\"два слова\" --x=\"1 2\"", {"два слова", "--x=1 2"}},
        {L"", {}},
    };
    int n = 0;
    for (const Row &row : rows) {
        const std::wstring out = dir + L"\\record-" + std::to_wstring(++n) + L".txt";
        // record_args.exe inherits this variable and writes its split arguments there.
        SetEnvironmentVariableW(L"VELMORA_RECORD_ARGS", out.c_str());
        CHECK(relaunch(relaunchRequest(target, row.commandLine)));
        // The record comes from another process, so it is polled for up to 30 s.
        const std::optional<record::Record> r = record::waitFor(out, 30000);
        CHECK(r.has_value());
        if (r)
            CHECK_EQ(r->strings, row.expected);
    }
    SetEnvironmentVariableW(L"VELMORA_RECORD_ARGS", nullptr);
    wintest::removeTempDir(dir);
}

WIN_TEST(relaunchOfAMissingProgramFails)
{
    CHECK(!relaunch(relaunchRequest(L"C:\\no\\such\\velmoravpn.exe", L"a")));
}

WIN_TEST(modulePathIsThisProgram)
{
    const std::optional<std::wstring> path = modulePath();
    CHECK(path.has_value());
    if (path) {
        const std::wstring tail = L"\\tst_win_prologue.exe";
        CHECK(path->size() > tail.size());
        // Compared without case, since Windows file names ignore case.
        CHECK(_wcsicmp(path->c_str() + path->size() - tail.size(), tail.c_str()) == 0);
    }
}

WIN_TEST(comIsASingleThreadedApartment)
{
    CHECK(initialiseCom());
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    CHECK(SUCCEEDED(CoGetApartmentType(&type, &qualifier)));
    CHECK(type == APTTYPE_MAINSTA || type == APTTYPE_STA);
    // The thread cannot become multi-threaded any more.
    CHECK_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    // One CoUninitialize balances the successful initialisation; the refused CoInitializeEx call
    // needs none.
    CoUninitialize();
}

WIN_TEST_MAIN()
