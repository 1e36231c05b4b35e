/*
 * Thin wrappers over CryptProtectData and CryptUnprotectData for the current user. blobOf views
 * the input bytes as a DATA_BLOB without copying them. takeBlob copies the system-allocated output
 * into a std::string, then zeroes and frees it. Any refusal by the system gives none.
 */
#include "win_data_protection.h"

#include <limits>

#include <windows.h>
#include <dpapi.h>

namespace velmora::win {

namespace {

// The protected blob is bound to this description-less purpose; no prompt is ever shown.
constexpr DWORD kFlags = CRYPTPROTECT_UI_FORBIDDEN;

std::optional<DATA_BLOB> blobOf(std::string_view bytes)
{
    // DATA_BLOB counts bytes in a 32-bit DWORD, so input that would not fit is refused rather than
    // truncated.
    if (bytes.size() > std::numeric_limits<DWORD>::max())
        return std::nullopt;
    DATA_BLOB blob;
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = reinterpret_cast<BYTE *>(const_cast<char *>(bytes.data()));
    return blob;
}

std::string takeBlob(DATA_BLOB &blob)
{
    std::string out(reinterpret_cast<const char *>(blob.pbData), blob.cbData);
    // The buffer is wiped before it is freed, so no plaintext stays behind in released memory.
    SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
    return out;
}

} // namespace

std::optional<std::string> protectForUser(std::string_view plain)
{
    std::optional<DATA_BLOB> in = blobOf(plain);
    if (!in)
        return std::nullopt;
    DATA_BLOB out{};
    if (!CryptProtectData(&*in, nullptr, nullptr, nullptr, nullptr, kFlags, &out))
        return std::nullopt;
    return takeBlob(out);
}

std::optional<std::string> unprotectForUser(std::string_view protectedValue)
{
    std::optional<DATA_BLOB> in = blobOf(protectedValue);
    // An empty protected value is rejected before the system is asked.
    if (!in || in->cbData == 0)
        return std::nullopt;
    DATA_BLOB out{};
    if (!CryptUnprotectData(&*in, nullptr, nullptr, nullptr, nullptr, kFlags, &out))
        return std::nullopt;
    return takeBlob(out);
}

} // namespace velmora::win
