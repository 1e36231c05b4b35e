/*
 * Writes a new file through an unshared handle, closes it, then reopens it for reading with only
 * read sharing and compares its bytes with the content. The returned LockedFile therefore holds a
 * handle that refuses writes, renames and deletes by others. Every failure after the file was
 * created deletes it again. LockedFile owns one handle and can be moved but not copied. release
 * closes the handle and leaves the file on disk, while releaseAndRemove closes it and then deletes
 * the path.
 */
#include "win_locked_file.h"

#include <algorithm>
#include <string>
#include <utility>

#include <windows.h>

namespace velmora::win {

namespace {

// Appends the code in decimal, so ("cannot write the file", 5) gives "cannot write the file
// (Windows error 5)".
std::string describe(const char *what, DWORD code)
{
    return std::string(what) + " (Windows error " + std::to_string(code) + ")";
}

// Always returns false so callers can write `return setError(...)`; with a null error pointer the
// text is dropped.
bool setError(std::string *error, std::string text)
{
    if (error != nullptr)
        *error = std::move(text);
    return false;
}

bool writeAll(HANDLE file, std::string_view content, std::string *error)
{
    size_t done = 0;
    while (done < content.size()) {
        // WriteFile takes a DWORD count, so the content goes out in chunks of at most 2^30 bytes:
        // 3 GiB of content needs at least three calls, and partial writes just loop again.
        const DWORD chunk = static_cast<DWORD>((std::min<size_t>)(content.size() - done, 1u << 30));
        DWORD written = 0;
        // A write that reports zero bytes counts as a failure, so the loop cannot spin without
        // progress.
        if (!WriteFile(file, content.data() + done, chunk, &written, nullptr) || written == 0)
            return setError(error, describe("cannot write the file", GetLastError()));
        done += written;
    }
    // The flush runs before create closes the handle, so a failure to commit the bytes still
    // deletes the file.
    if (!FlushFileBuffers(file))
        return setError(error, describe("cannot flush the file", GetLastError()));
    return true;
}

bool hasContent(HANDLE file, std::string_view content, std::string *error)
{
    LARGE_INTEGER size{};
    // A size that differs from the content length fails before anything is read; the new handle
    // starts at offset 0, so the loop reads from the beginning.
    if (!GetFileSizeEx(file, &size) || static_cast<unsigned long long>(size.QuadPart) != content.size())
        return setError(error, "the file was changed before it was locked");
    std::string read(content.size(), '\0');
    size_t done = 0;
    while (done < read.size()) {
        DWORD got = 0;
        const DWORD chunk = static_cast<DWORD>((std::min<size_t>)(read.size() - done, 1u << 30));
        // Zero bytes means the end of the file came before content.size() bytes, which counts as a
        // failure rather than looping forever.
        if (!ReadFile(file, read.data() + done, chunk, &got, nullptr) || got == 0)
            return setError(error, describe("cannot read the file back", GetLastError()));
        done += got;
    }
    if (read != content)
        return setError(error, "the file was changed before it was locked");
    return true;
}

} // namespace

std::optional<LockedFile> LockedFile::create(const std::wstring &path, std::string_view content, std::string *error)
{
    // Written through a handle that nobody else may open at all...
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CREATE_NEW fails when the path exists, so an existing file is never overwritten, and on this
    // path nothing is deleted.
    if (writer == INVALID_HANDLE_VALUE) {
        setError(error, describe("cannot create the file", GetLastError()));
        return std::nullopt;
    }
    const bool written = writeAll(writer, content, error);
    // The writer must be closed before the reopen: with share mode 0 it would refuse the reading
    // open below.
    CloseHandle(writer);
    if (!written) {
        // A partly written file is removed so a failure leaves nothing at the path.
        DeleteFileW(path.c_str());
        return std::nullopt;
    }
    // ...then held by a reading handle that shares reading only, so that the program
    // that runs it can read it while writes, renames and deletes are refused. The
    // content is checked through that handle: a change between the two opens fails.
    HANDLE holder = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (holder == INVALID_HANDLE_VALUE) {
        setError(error, describe("cannot lock the file", GetLastError()));
        DeleteFileW(path.c_str());
        return std::nullopt;
    }
    if (!hasContent(holder, content, error)) {
        CloseHandle(holder);
        DeleteFileW(path.c_str());
        return std::nullopt;
    }
    // From here the LockedFile owns holder, and only release closes it.
    return LockedFile(path, holder);
}

// The source is left with a null handle, so its destructor and release close nothing.
LockedFile::LockedFile(LockedFile &&other) noexcept
    : m_path(std::move(other.m_path)), m_handle(std::exchange(other.m_handle, nullptr))
{
}

LockedFile &LockedFile::operator=(LockedFile &&other) noexcept
{
    if (this != &other) {
        // This object's own handle is closed first; the self-move guard keeps it from closing the
        // handle it is about to take.
        release();
        m_path = std::move(other.m_path);
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

LockedFile::~LockedFile()
{
    release();
}

void LockedFile::release()
{
    // exchange nulls the member before closing, so a second release or the destructor after
    // release does nothing.
    if (m_handle != nullptr)
        CloseHandle(std::exchange(m_handle, nullptr));
}

bool LockedFile::releaseAndRemove()
{
    release();
    // With no path there is nothing to delete, which is reported as success.
    if (m_path.empty())
        return true;
    // A file that is already missing counts as removed; any other delete failure returns false.
    return DeleteFileW(m_path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

} // namespace velmora::win
