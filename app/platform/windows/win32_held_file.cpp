#include "win32_held_file.h"

#include <vector>

#include <windows.h>

namespace win32 {

namespace {

std::string lastErrorText(const char *what)
{
    return std::string(what) + " (Windows error " + std::to_string(GetLastError()) + ")";
}

} // namespace

void *writeAndHold(const wchar_t *path, const char *data, std::size_t size, std::string &error)
{
    // Written with no sharing at all, then closed: PowerShell opens the script with read
    // sharing only, which a handle with write access would refuse.
    HANDLE out = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        error = lastErrorText("cannot create the file");
        return nullptr;
    }
    std::size_t done = 0;
    while (done < size) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(size - done > 0x10000000 ? 0x10000000 : size - done);
        if (!WriteFile(out, data + done, chunk, &written, nullptr) || written == 0) {
            error = lastErrorText("cannot write the file");
            CloseHandle(out);
            return nullptr;
        }
        done += written;
    }
    CloseHandle(out);

    // The hold: read access, read sharing only (no write, no delete, so no rename).
    HANDLE held = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        error = lastErrorText("cannot hold the file");
        return nullptr;
    }
    // Between the two opens another process could have replaced the file: what is held
    // must be exactly what was written.
    std::vector<char> back(size + 1);
    std::size_t got = 0;
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(held, back.data() + got, static_cast<DWORD>(back.size() - got), &n, nullptr)) {
            error = lastErrorText("cannot read the file back");
            CloseHandle(held);
            return nullptr;
        }
        if (n == 0)
            break;
        got += n;
        if (got == back.size())
            break;
    }
    if (got != size || std::char_traits<char>::compare(back.data(), data, size) != 0) {
        error = "the file was changed by another process";
        CloseHandle(held);
        return nullptr;
    }
    return held;
}

void closeHeld(void *handle)
{
    if (handle)
        CloseHandle(static_cast<HANDLE>(handle));
}

} // namespace win32
