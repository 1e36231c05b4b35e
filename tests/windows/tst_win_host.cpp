// The host executable itself: its resources, and a run with a stand-in application
// library (velmoraapp.dll beside it) and without one.
// Arguments: the path of velmoravpn.exe, the path of the stand-in velmoraapp.dll, the
// path of the host built with its test hooks (it can be told to see no rights).

#include <cstring>
#include <string>
#include <vector>

#include <windows.h>
#include <objbase.h>

#include "record_format.h"
#include "win_helpers.h"
#include "win_test.h"

namespace {

// The first test argument, the built velmoravpn.exe, converted to a wide path; the resource tests
// read it in place and the run tests copy it.
std::wstring hostPath()
{
    return wintest::widen(wintest::arguments().at(0));
}

// The second test argument, the stub library; each run test copies it as velmoraapp.dll into the
// folder of the host copy.
std::wstring stubPath()
{
    return wintest::widen(wintest::arguments().at(1));
}

// The third test argument, the host built with test hooks; only the relaunch tests use it,
// together with the VELMORA_TEST_* variables.
std::wstring hooksHostPath()
{
    return wintest::widen(wintest::arguments().at(2));
}

// Looks up one string of the version block under a fixed translation path and returns "<missing>"
// when the query fails or gives zero length, so a failed CHECK compares against a readable value
// instead of a null pointer.
std::wstring versionString(const std::vector<char> &info, const wchar_t *name)
{
    void *value = nullptr;
    UINT length = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueW(info.data(), query.c_str(), &value, &length) || length == 0)
        return L"<missing>";
    return std::wstring(static_cast<const wchar_t *>(value));
}

// A view into the module's resource data with its byte count; data is null when the resource was
// not found, and the bytes stay valid only until the module is freed.
struct Resource {
    const char *data = nullptr;
    DWORD size = 0;
};

// FindResourceW takes the name before the type, the reverse of this function's order; a missing
// resource gives an empty Resource, while the results of LoadResource and LockResource are passed
// on unchecked.
Resource findResource(HMODULE module, LPCWSTR type, LPCWSTR name)
{
    HRSRC found = FindResourceW(module, name, type);
    if (found == nullptr)
        return {};
    HGLOBAL loaded = LoadResource(module, found);
    return {static_cast<const char *>(LockResource(loaded)), SizeofResource(module, found)};
}

#pragma pack(push, 2)
// One entry of an icon group directory, which follows a 6-byte header; packing to 2 makes it 14
// bytes (1+1+1+1+2+2+4+2), where default alignment would pad it to 16 and shift every entry after
// the first.
struct GroupIconEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    // Size of the image resource, compared below with SizeofResource of that image.
    DWORD bytes;
    // The resource id under which this entry's image is stored.
    WORD id;
};
#pragma pack(pop)

// Runs a copy of the host in `dir` with `arguments` after the program; its exit code.
DWORD runHost(const std::wstring &exe, const std::wstring &arguments)
{
    // The program goes first, in quotes, so a folder name with spaces stays one token that the
    // child's argument split drops as argv[0]; the arguments are appended unchanged, so their
    // quoting reaches the child's parser as written.
    std::wstring commandLine = L"\"" + exe + L"\"";
    if (!arguments.empty())
        commandLine += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, hence a non-const string; a null environment
    // makes the child inherit this process's variables, which is how VELMORA_STUB_* reach the
    // stub.
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return 0xFFFFFFFF;
    // Waits 120 s at most; a child still running then reports STILL_ACTIVE (259), so a hang fails
    // the check instead of blocking the test.
    WaitForSingleObject(process.hProcess, 120000);
    // Stays 0xFFFFFFFE only if GetExitCodeProcess fails, which keeps it apart from 0xFFFFFFFF for
    // a start that failed.
    DWORD code = 0xFFFFFFFE;
    GetExitCodeProcess(process.hProcess, &code);
    // Both handles are closed, but the child is not terminated.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

} // namespace

WIN_TEST(versionInformationNamesTheProgram)
{
    const std::wstring exe = hostPath();
    DWORD ignored = 0;
    // A size of 0 means the file has no version block; the test returns, because a zero-length
    // buffer cannot be queried.
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    CHECK(size > 0);
    if (size == 0)
        return;
    std::vector<char> info(size);
    CHECK(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
    CHECK(versionString(info, L"FileVersion") == L"1.5.5+32");
    CHECK(versionString(info, L"ProductVersion") == L"1.5.5+32");
    CHECK(versionString(info, L"FileDescription") == L"velmoravpn");
    CHECK(versionString(info, L"InternalName") == L"velmoravpn");
    CHECK(versionString(info, L"ProductName") == L"velmoravpn");
    CHECK(versionString(info, L"OriginalFilename") == L"velmoravpn.exe");

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    CHECK(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &length));
    if (fixed != nullptr) {
        // The fixed block packs major and minor into one DWORD and build and revision into the
        // other: 1.5 gives 0x00010005 and 5 with 32 gives 0x00050020, matching "1.5.5+32".
        CHECK_EQ(fixed->dwFileVersionMS, DWORD{(1u << 16) | 5u});
        CHECK_EQ(fixed->dwFileVersionLS, DWORD{(5u << 16) | 32u});
    }
}

WIN_TEST(manifestAsksForNoPromptPerMonitorDpiAndWindows10)
{
    // Loaded as a data file, so no code of the host runs and only its resources are read.
    HMODULE module = LoadLibraryExW(hostPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    CHECK(module != nullptr);
    if (module == nullptr)
        return;
    const Resource manifest = findResource(module, MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
    CHECK(manifest.data != nullptr);
    // Resource bytes are not null-terminated, so the text is built from the exact size.
    const std::string text = manifest.data ? std::string(manifest.data, manifest.size) : std::string();
    CHECK(text.find("level=\"asInvoker\"") != std::string::npos);
    CHECK(text.find(">PerMonitorV2<") != std::string::npos);
    CHECK(text.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}") != std::string::npos);
    FreeLibrary(module);
}

WIN_TEST(iconGroup101HoldsSevenPngImages)
{
    HMODULE module = LoadLibraryExW(hostPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    CHECK(module != nullptr);
    if (module == nullptr)
        return;
    // The group directory is a 6-byte header with the image count as a WORD at offset 4, read with
    // memcpy because resource bytes need not be aligned.
    const Resource group = findResource(module, MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(101));  // RT_GROUP_ICON
    CHECK(group.data != nullptr && group.size >= 6);
    if (group.data != nullptr && group.size >= 6) {
        WORD count = 0;
        std::memcpy(&count, group.data + 4, sizeof count);
        CHECK_EQ(count, WORD{7});
        // Seven entries need at least 6 + 7 × 14 = 104 bytes.
        CHECK(group.size >= 6 + count * sizeof(GroupIconEntry));
        std::vector<int> sides;
        // The size test is repeated in the loop, because CHECK only records a failure and goes on;
        // without it a short group would be read past its end.
        for (WORD i = 0; i < count && group.size >= 6 + count * sizeof(GroupIconEntry); ++i) {
            GroupIconEntry entry;
            std::memcpy(&entry, group.data + 6 + i * sizeof(GroupIconEntry), sizeof entry);
            // A width byte of 0 encodes 256 pixels.
            sides.push_back(entry.width == 0 ? 256 : entry.width);
            CHECK_EQ(entry.width, entry.height);
            CHECK_EQ(entry.bitCount, WORD{32});
            const Resource image = findResource(module, MAKEINTRESOURCEW(3), MAKEINTRESOURCEW(entry.id));  // RT_ICON
            // Each image must exist, be exactly as long as its entry says, and be long enough to
            // hold the eight-byte PNG signature tested next.
            CHECK(image.data != nullptr && image.size == entry.bytes && image.size > 8);
            if (image.data != nullptr && image.size > 8)
                CHECK(std::memcmp(image.data, "\x89PNG\r\n\x1a\n", 8) == 0);
        }
        // The sides must appear in this ascending order, not merely as a set.
        const std::vector<int> expected = {16, 24, 32, 48, 64, 128, 256};
        CHECK(sides == expected);
    }
    FreeLibrary(module);
}

WIN_TEST(hostPassesArgumentsToTheLibraryAndReturnsItsExitCode)
{
    // A folder with a non-ASCII name: the program path reaches the entry in UTF-8 too.
    const std::wstring dir = wintest::makeTempDir(L"velmora-хост");
    const std::wstring exe = dir + L"\\velmoravpn.exe";
    CHECK(CopyFileW(hostPath().c_str(), exe.c_str(), FALSE));
    CHECK(CopyFileW(stubPath().c_str(), (dir + L"\\velmoraapp.dll").c_str(), FALSE));

    struct Row {
        const wchar_t *arguments;
        const wchar_t *exitCode;
        std::vector<std::string> expected;
    };
    // The first row covers the shell's rules: "" gives an empty argument, a backslash before a
    // quote gives a literal quote, a quoted part in mid-token joins it, and a character outside
    // the BMP becomes four UTF-8 bytes; the exit codes 7, 0 and 2 show the entry's result passed
    // through.
    const Row rows[] = {
        {L"alpha \"два слова\" \"\" \U0001F600 a\\\"b --mode=\"x y\"", L"7",
         {"alpha", "два слова", "", "\xF0\x9F\x98\x80", "a\"b", "--mode=x y"}},
        {L"", L"0", {}},
        {L"--bogus", L"2", {"--bogus"}},
    };
    int n = 0;
    for (const Row &row : rows) {
        // One record file per row, so a record left by an earlier row cannot satisfy a later one.
        const std::wstring out = dir + L"\\record-" + std::to_wstring(++n) + L".txt";
        SetEnvironmentVariableW(L"VELMORA_STUB_RECORD", out.c_str());
        SetEnvironmentVariableW(L"VELMORA_STUB_EXIT", row.exitCode);
        CHECK_EQ(runHost(exe, row.arguments), static_cast<DWORD>(_wtoi(row.exitCode)));
        const std::optional<record::Record> r = record::read(out);
        CHECK(r.has_value());
        if (!r)
            continue;
        // argc counts the program too: the first row's six arguments give 7.
        CHECK_EQ(record::number(*r, "argc").value_or(-1), static_cast<long>(row.expected.size() + 1));
        CHECK_EQ(record::number(*r, "terminated").value_or(-1), 1L);
        // The entry runs in the single-threaded apartment the host initialised.
        const long apartment = record::number(*r, "apartment").value_or(-1);
        CHECK(apartment == APTTYPE_MAINSTA || apartment == APTTYPE_STA);
        // With no strings, the element checks are skipped; a wrong argc has already failed above.
        if (r->strings.empty())
            continue;
        // The program path comes back in UTF-8, including the Cyrillic folder name, equal to the
        // narrowed copy path.
        CHECK_EQ(r->strings.front(), wintest::narrow(exe));
        CHECK_EQ(std::vector<std::string>(r->strings.begin() + 1, r->strings.end()), row.expected);
    }
    // Cleared, so that processes started by later tests do not inherit them.
    SetEnvironmentVariableW(L"VELMORA_STUB_RECORD", nullptr);
    SetEnvironmentVariableW(L"VELMORA_STUB_EXIT", nullptr);
    wintest::removeTempDir(dir);
}

WIN_TEST(hostWithoutTheLibraryExitsWithOne)
{
    const std::wstring dir = wintest::makeTempDir(L"velmora-alone");
    const std::wstring exe = dir + L"\\velmoravpn.exe";
    CHECK(CopyFileW(hostPath().c_str(), exe.c_str(), FALSE));
    CHECK_EQ(runHost(exe, L"a b"), DWORD{1});

    // A library without the entry is no better.
    CHECK(CopyFileW(hostPath().c_str(), (dir + L"\\velmoraapp.dll").c_str(), FALSE));
    // A missing library and a library without the entry give the same exit code 1.
    CHECK_EQ(runHost(exe, L""), DWORD{1});
    wintest::removeTempDir(dir);
}

WIN_TEST(hostWithoutRightsRelaunchesItselfWithTheSameArguments)
{
    const std::wstring dir = wintest::makeTempDir(L"velmora-relaunch");
    const std::wstring exe = dir + L"\\velmoravpn.exe";
    CHECK(CopyFileW(hooksHostPath().c_str(), exe.c_str(), FALSE));
    CHECK(CopyFileW(stubPath().c_str(), (dir + L"\\velmoraapp.dll").c_str(), FALSE));

    struct Row {
        const wchar_t *arguments;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {L"a b", {"a", "b"}},
        {L"\"два слова\" \U0001F600", {"два слова", "\xF0\x9F\x98\x80"}},
        {L"", {}},
    };
    int n = 0;
    for (const Row &row : rows) {
        const std::wstring out = dir + L"\\record-" + std::to_wstring(++n) + L".txt";
        SetEnvironmentVariableW(L"VELMORA_STUB_RECORD", out.c_str());
        SetEnvironmentVariableW(L"VELMORA_STUB_EXIT", L"9");
        // The hooks host treats this as having no administrator rights and takes the relaunch
        // path.
        SetEnvironmentVariableW(L"VELMORA_TEST_NOT_ELEVATED", L"1");
        // The first instance ends with 0 at once; the relaunched one runs the entry.
        CHECK_EQ(runHost(exe, row.arguments), DWORD{0});
        // runHost waited only for the first instance, so the relaunched one's record is polled
        // every 50 ms for up to 30 s; its exit code 9 is not observed here.
        const std::optional<record::Record> r = record::waitFor(out, 30000);
        CHECK(r.has_value());
        if (r && !r->strings.empty()) {
            CHECK_EQ(r->strings.front(), wintest::narrow(exe));
            CHECK_EQ(std::vector<std::string>(r->strings.begin() + 1, r->strings.end()), row.expected);
        }
    }
    SetEnvironmentVariableW(L"VELMORA_TEST_NOT_ELEVATED", nullptr);
    SetEnvironmentVariableW(L"VELMORA_STUB_RECORD", nullptr);
    SetEnvironmentVariableW(L"VELMORA_STUB_EXIT", nullptr);
    Sleep(500);  // the relaunched instances may still be closing their files
    wintest::removeTempDir(dir);
}

WIN_TEST(hostThatCannotRelaunchExitsWithOne)
{
    const std::wstring dir = wintest::makeTempDir(L"velmora-norelaunch");
    const std::wstring exe = dir + L"\\velmoravpn.exe";
    const std::wstring out = dir + L"\\record.txt";
    CHECK(CopyFileW(hooksHostPath().c_str(), exe.c_str(), FALSE));
    CHECK(CopyFileW(stubPath().c_str(), (dir + L"\\velmoraapp.dll").c_str(), FALSE));
    SetEnvironmentVariableW(L"VELMORA_STUB_RECORD", out.c_str());
    SetEnvironmentVariableW(L"VELMORA_TEST_NOT_ELEVATED", L"1");
    // With both hooks set, the host has no rights and no module path, so it has nothing to
    // relaunch; it must end with 1 and leave no record.
    SetEnvironmentVariableW(L"VELMORA_TEST_NO_MODULE_PATH", L"1");
    // Without a display Wine cannot show the warning box; the exit code is what counts.
    CHECK_EQ(runHost(exe, L"a b"), DWORD{1});
    // Gives a wrongly started instance time to write its record before the absence check.
    Sleep(300);
    CHECK_EQ(GetFileAttributesW(out.c_str()), INVALID_FILE_ATTRIBUTES);  // nothing ran
    SetEnvironmentVariableW(L"VELMORA_TEST_NOT_ELEVATED", nullptr);
    SetEnvironmentVariableW(L"VELMORA_TEST_NO_MODULE_PATH", nullptr);
    SetEnvironmentVariableW(L"VELMORA_STUB_RECORD", nullptr);
    wintest::removeTempDir(dir);
}

WIN_TEST_MAIN()
