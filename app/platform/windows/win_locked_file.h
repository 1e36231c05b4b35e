#pragma once

// A file written once and then held open so that nobody can change, replace or delete
// it while it is in use (the latency probe's script, run by another program). Others
// may still open it for reading. Plain Win32.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::win {

class LockedFile {
public:
    // Creates a new file at `path` (an existing file is never replaced), writes
    // `content`, and keeps it open for reading only, sharing reading only. Verifies that
    // the held file has exactly `content`. On failure nothing is left behind and
    // `error` (when given) describes the failure.
    static std::optional<LockedFile> create(const std::wstring &path, std::string_view content,
                                            std::string *error = nullptr);

    LockedFile(LockedFile &&other) noexcept;
    LockedFile &operator=(LockedFile &&other) noexcept;
    LockedFile(const LockedFile &) = delete;
    LockedFile &operator=(const LockedFile &) = delete;
    ~LockedFile();  // releases the file; it stays on disk

    const std::wstring &path() const { return m_path; }
    bool isHeld() const { return m_handle != nullptr; }

    // Lets others change the file again.
    void release();
    // Releases the file and deletes it; true when it is gone.
    bool releaseAndRemove();

private:
    LockedFile(std::wstring path, void *handle) : m_path(std::move(path)), m_handle(handle) {}

    std::wstring m_path;
    void *m_handle = nullptr;  // HANDLE
};

} // namespace velmora::win
