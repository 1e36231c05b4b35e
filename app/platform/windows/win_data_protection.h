#pragma once

// The operating system's per-user data protection (DPAPI): what one user protects on
// one machine only the same user on the same machine can read back. Plain Win32.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::win {

// The protected form of `plain` (bytes in, bytes out); none when the system refuses.
std::optional<std::string> protectForUser(std::string_view plain);

// The plain bytes of a value made by protectForUser; none when the value cannot be
// unprotected (not a protected value, damaged, or another user's or machine's).
std::optional<std::string> unprotectForUser(std::string_view protectedValue);

} // namespace velmora::win
