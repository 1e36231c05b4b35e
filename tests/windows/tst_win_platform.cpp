// The application library's plain Win32 functions: DPAPI protection, the app theme
// read and the dark frame attribute, the locked file of the latency probe, and the
// window's first placement and message handling.

#include <string>
#include <vector>

#include <windows.h>

#include "win_data_protection.h"
#include "win_helpers.h"
#include "win_locked_file.h"
#include "win_test.h"
#include "win_theme.h"
#include "win_window.h"

using namespace velmora::win;

// ---- data protection ----

WIN_TEST(protectedValuesComeBackUnchanged)
{
    // The binary value is built with length 10: the nine written bytes plus the literal's
    // terminating NUL, so embedded and trailing zero bytes both go through, as do an empty value,
    // 100000 bytes and Cyrillic UTF-8.
    const std::vector<std::string> values = {
        "", "eyJhbGciOiJIUzI1NiJ9.token", std::string("bin\0ary\xff\x01", 10), std::string(100000, 'x'),
        "пароль-токен",
    };
    for (const std::string &plain : values) {
        // Protection must succeed even for the empty value.
        const std::optional<std::string> sealed = protectForUser(plain);
        CHECK(sealed.has_value());
        if (!sealed)
            continue;
        if (!plain.empty())
            CHECK(sealed->find(plain) == std::string::npos);  // never in the clear
        // value_or turns a failed unprotect into a visible mismatch with the plain value.
        CHECK_EQ(unprotectForUser(*sealed).value_or("<none>"), plain);
    }
}

WIN_TEST(aValueThatCannotBeUnprotectedIsDetected)
{
    const std::optional<std::string> sealed = protectForUser("secret-token");
    CHECK(sealed.has_value());
    if (!sealed)
        return;
    // Damage in the encrypted data or in its signature, both at the end of the blob.
    // (Wine does not check the blob's header fields; Windows rejects damage there too.)
    const auto flipped = [&](size_t fromEnd) {
        std::string damaged = *sealed;
        // XOR with 0x5A changes the byte at size − fromEnd, so flipped(1) damages the last byte.
        damaged[damaged.size() - fromEnd] = static_cast<char>(damaged[damaged.size() - fromEnd] ^ 0x5A);
        return damaged;
    };
    // The empty string, an unprotected token, two damaged bytes and a blob cut short by 7 bytes
    // must each give no value.
    const std::vector<std::string> notUnprotectable = {
        "", "secret-token",  // a token an older version stored in the clear
        flipped(1), flipped(30), sealed->substr(0, sealed->size() - 7),
    };
    for (const std::string &value : notUnprotectable)
        CHECK(!unprotectForUser(value).has_value());
}

// ---- theme and dark frame ----

namespace {

// All theme reads go to this test key through testSource, never to the user's real setting.
const wchar_t kTestKey[] = L"Software\\VelmoraVpnTests\\Personalize";

// What the last call of recordAttribute received; value stays −1 when the payload is not
// BOOL-sized.
struct AttributeCall {
    int count = 0;
    DWORD attribute = 0;
    BOOL value = -1;
    DWORD size = 0;
};
// Globals, because the setter is a plain function pointer without a context; each test resets them
// before use.
AttributeCall g_call;
HRESULT g_setterResult = S_OK;

// Has the signature of DwmSetWindowAttribute so that updateTheme can call it in place of the real
// setter.
HRESULT WINAPI recordAttribute(HWND, DWORD attribute, LPCVOID value, DWORD size)
{
    ++g_call.count;
    g_call.attribute = attribute;
    g_call.size = size;
    // The payload is read only when its size matches a BOOL.
    g_call.value = size == sizeof(BOOL) ? *static_cast<const BOOL *>(value) : -1;
    return g_setterResult;
}

// Creates the key if it is missing; errors are ignored here and would show up as failed checks.
void setThemeValue(DWORD type, const void *data, DWORD size)
{
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, kTestKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    RegSetValueExW(key, L"AppsUseLightTheme", 0, type, static_cast<const BYTE *>(data), size);
    RegCloseKey(key);
}

void removeThemeValue()
{
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kTestKey, L"AppsUseLightTheme");
}

ThemeSource testSource()
{
    ThemeSource source;
    source.subKey = kTestKey;
    return source;
}

} // namespace

WIN_TEST(darkFrameFollowsTheAppTheme)
{
    struct Row {
        DWORD appsUseLightTheme;
        BOOL expectedDarkMode;
    };
    // Only 0 means dark: 1 and 2 both give FALSE, so any non-zero value counts as light.
    for (const Row row : {Row{0, TRUE}, Row{1, FALSE}, Row{2, FALSE}}) {
        setThemeValue(REG_DWORD, &row.appsUseLightTheme, sizeof(DWORD));
        g_call = {};
        g_setterResult = S_OK;
        // The handle is never dereferenced; recordAttribute ignores it.
        CHECK(updateTheme(reinterpret_cast<HWND>(0x1234), testSource(), &recordAttribute));
        CHECK_EQ(g_call.count, 1);
        CHECK_EQ(g_call.attribute, DWORD{20});
        CHECK_EQ(g_call.size, DWORD{sizeof(BOOL)});
        CHECK_EQ(g_call.value, row.expectedDarkMode);
    }
    removeThemeValue();
}

WIN_TEST(anUnreadableThemeValueLeavesTheFrameAlone)
{
    removeThemeValue();
    g_call = {};
    // With the value removed, the read gives nothing.
    CHECK(!readDwordValue(testSource()).has_value());
    CHECK(!updateTheme(nullptr, testSource(), &recordAttribute));  // missing
    const wchar_t text[] = L"0";
    // sizeof(text) includes the terminating NUL, 4 bytes; a string value is rejected even though
    // it reads as 0.
    setThemeValue(REG_SZ, text, sizeof(text));
    CHECK(!updateTheme(nullptr, testSource(), &recordAttribute));  // not a DWORD
    // No call at all, so a failed read never touches the frame.
    CHECK_EQ(g_call.count, 0);

    const DWORD dark = 0;
    setThemeValue(REG_DWORD, &dark, sizeof(dark));
    g_setterResult = E_INVALIDARG;  // e.g. a Windows without the attribute
    // A failing setter turns into a false result from updateTheme.
    CHECK(!updateTheme(nullptr, testSource(), &recordAttribute));
    g_setterResult = S_OK;
    // Removes the whole test tree, not just the value.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\VelmoraVpnTests");
}

// ---- locked file ----

namespace {

// OPEN_EXISTING, so these helpers never create the file they open.
HANDLE openFile(const std::wstring &path, DWORD access, DWORD share)
{
    return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string readAll(const std::wstring &path)
{
    // Opens with every sharing mode so that it can coexist with the held handle; "<unreadable>"
    // marks a failed open.
    HANDLE h = openFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (h == INVALID_HANDLE_VALUE)
        return "<unreadable>";
    std::string out;
    char buffer[4096];
    DWORD got = 0;
    // Stops at end of file (got is 0) or on a read error.
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0)
        out.append(buffer, got);
    CloseHandle(h);
    return out;
}

} // namespace

WIN_TEST(aLockedFileCannotBeChangedByAnotherOpen)
{
    const std::wstring dir = wintest::makeTempDir(L"velmora-locked");
    const std::wstring path = dir + L"\\vlp_ping_1734240000000000.ps1";
    const std::string script = "$c = New-Object System.Net.Sockets.TcpClient\r\n'ok' | Out-File x.txt\r\n";
    std::string error;
    // On failure, create fills error, which is printed before the test gives up.
    std::optional<LockedFile> file = LockedFile::create(path, script, &error);
    CHECK(file.has_value());
    if (!file) {
        std::printf("    %s\n", error.c_str());
        return;
    }
    CHECK(file->isHeld());

    // Writing, replacing and deleting are refused while it is held...
    HANDLE writer = openFile(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    CHECK(writer == INVALID_HANDLE_VALUE);
    // Read immediately after the failed open, before any other call can replace the last error.
    CHECK_EQ(GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
    if (writer != INVALID_HANDLE_VALUE)
        CloseHandle(writer);
    CHECK(!DeleteFileW(path.c_str()));
    CHECK(!MoveFileExW(path.c_str(), (path + L".moved").c_str(), MOVEFILE_REPLACE_EXISTING));
    // CREATE_ALWAYS would truncate the file, and it too must be refused.
    HANDLE truncating = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK(truncating == INVALID_HANDLE_VALUE);
    if (truncating != INVALID_HANDLE_VALUE)
        CloseHandle(truncating);

    // ...while the program that runs it can read it, with read sharing only.
    HANDLE reader = openFile(path, GENERIC_READ, FILE_SHARE_READ);
    CHECK(reader != INVALID_HANDLE_VALUE);
    if (reader != INVALID_HANDLE_VALUE)
        CloseHandle(reader);
    CHECK_EQ(readAll(path), script);

    // Releasing with removal deletes the file; invalid attributes below show it is gone.
    CHECK(file->releaseAndRemove());
    CHECK_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    wintest::removeTempDir(dir);
}

WIN_TEST(aLockedFileNeverReplacesAnExistingFile)
{
    const std::wstring dir = wintest::makeTempDir(L"velmora-locked");
    const std::wstring path = dir + L"\\taken.ps1";
    {
        std::optional<LockedFile> first = LockedFile::create(path, "first");
        CHECK(first.has_value());
    }  // released, still on disk
    std::string error;
    // An existing path is refused with a message, and the old content stays "first".
    CHECK(!LockedFile::create(path, "second", &error).has_value());
    CHECK(!error.empty());
    CHECK_EQ(readAll(path), std::string("first"));

    // Released, the file can be changed again.
    HANDLE writer = openFile(path, GENERIC_WRITE, 0);
    CHECK(writer != INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE)
        CloseHandle(writer);

    // An empty content and a missing folder.
    std::optional<LockedFile> empty = LockedFile::create(dir + L"\\empty.txt", "");
    CHECK(empty.has_value() && empty->isHeld());
    if (empty)
        CHECK(empty->releaseAndRemove());
    // create does not make missing folders.
    CHECK(!LockedFile::create(dir + L"\\missing\\x.ps1", "x").has_value());
    wintest::removeTempDir(dir);
}

// ---- window ----

WIN_TEST(firstPlacementScalesWithTheMonitorsDpi)
{
    struct Row {
        UINT dpi;
        WindowRect expected;
    };
    // Each row is the 96-dpi row times dpi/96: at 144 that is 1.5, so 10 → 15 and 1280 → 1920; the
    // halves 12.5 at 120 and 17.5 at 168 are expected as 12 and 17.
    const Row rows[] = {
        {96, {10, 10, 1280, 720}},
        {120, {12, 12, 1600, 900}},
        {144, {15, 15, 1920, 1080}},
        {168, {17, 17, 2240, 1260}},
        {192, {20, 20, 2560, 1440}},
    };
    for (const Row &row : rows) {
        const WindowRect r = scaledToDpi(kFirstPlacement, row.dpi);
        CHECK_EQ(r.x, row.expected.x);
        CHECK_EQ(r.y, row.expected.y);
        CHECK_EQ(r.width, row.expected.width);
        CHECK_EQ(r.height, row.expected.height);
    }
    const UINT dpi = monitorDpiAt(POINT{10, 10});
    CHECK(dpi >= 96);
    // The first placement must match the scaling by the dpi of the monitor at point (10, 10).
    CHECK(firstPlacement() == scaledToDpi(kFirstPlacement, dpi));
}

WIN_TEST(windowMessagesReachTheirHooks)
{
    int fonts = 0;
    int quits = 0;
    const WindowHooks hooks{[&] { ++fonts; }, [&] { ++quits; }};
    CHECK(handleWindowMessage(nullptr, WM_FONTCHANGE, hooks));
    CHECK(handleWindowMessage(nullptr, WM_DESTROY, hooks));
    // Counted as handled without touching either counter, which stay at 1.
    CHECK(handleWindowMessage(nullptr, kColorizationChangedMessage, hooks));
    CHECK(!handleWindowMessage(nullptr, WM_SIZE, hooks));
    CHECK_EQ(fonts, 1);
    CHECK_EQ(quits, 1);
    // Empty hooks are not called, and the message still counts as handled.
    CHECK(handleWindowMessage(nullptr, WM_FONTCHANGE, WindowHooks{}));  // no hooks set
}

WIN_TEST_MAIN()
