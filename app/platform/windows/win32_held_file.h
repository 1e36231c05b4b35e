#pragma once

// Qt-free core of the held file on Windows (cross-builds with MinGW).

#include <cstddef>
#include <string>

namespace win32 {

// Writes the bytes to the file (replacing it), then reopens it for reading with read
// sharing only, so that no other process can change, rename or delete it while the
// handle is open, and checks that it still holds the bytes written. Gives the open
// handle, or null with `error` set.
void *writeAndHold(const wchar_t *path, const char *data, std::size_t size, std::string &error);
void closeHeld(void *handle);

} // namespace win32
