#pragma once

// The record that the lane's helper programs write: a list of byte strings, each as
// "<length> <bytes>\n", after a first line of "<key> <number>" pairs. Written to a
// temporary name and renamed, so that a reader never sees half a record.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

namespace record {

struct Record {
    std::vector<std::pair<std::string, long>> numbers;
    std::vector<std::string> strings;
};

inline bool write(const std::wstring &path, const Record &r)
{
    std::string text;
    for (const auto &[key, value] : r.numbers)
        text += key + ' ' + std::to_string(value) + ' ';
    text += '\n';
    for (const std::string &s : r.strings)
        text += std::to_string(s.size()) + ' ' + s + '\n';
    const std::wstring partial = path + L".partial";
    FILE *f = _wfopen(partial.c_str(), L"wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    std::fclose(f);
    return ok && MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

inline std::optional<Record> read(const std::wstring &path)
{
    FILE *f = _wfopen(path.c_str(), L"rb");
    if (f == nullptr)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    std::fclose(f);

    Record r;
    size_t pos = text.find('\n');
    if (pos == std::string::npos)
        return std::nullopt;
    std::string head = text.substr(0, pos);
    for (size_t at = 0; at < head.size();) {
        const size_t space = head.find(' ', at);
        const size_t next = head.find(' ', space + 1);
        if (space == std::string::npos || next == std::string::npos)
            return std::nullopt;
        r.numbers.emplace_back(head.substr(at, space - at), std::stol(head.substr(space + 1, next - space - 1)));
        at = next + 1;
    }
    ++pos;
    while (pos < text.size()) {
        const size_t space = text.find(' ', pos);
        if (space == std::string::npos)
            return std::nullopt;
        const size_t length = std::stoul(text.substr(pos, space - pos));
        if (space + 1 + length + 1 > text.size())
            return std::nullopt;
        r.strings.push_back(text.substr(space + 1, length));
        pos = space + 1 + length + 1;
    }
    return r;
}

inline std::optional<long> number(const Record &r, const std::string &key)
{
    for (const auto &[k, v] : r.numbers) {
        if (k == key)
            return v;
    }
    return std::nullopt;
}

// Waits up to `timeoutMs` for a record to appear (test code only).
inline std::optional<Record> waitFor(const std::wstring &path, DWORD timeoutMs)
{
    for (DWORD waited = 0; waited <= timeoutMs; waited += 50) {
        if (std::optional<Record> r = read(path))
            return r;
        Sleep(50);
    }
    return std::nullopt;
}

} // namespace record
