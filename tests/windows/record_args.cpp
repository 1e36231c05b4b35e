// Records the arguments it was started with (split by the shell's rules, without the
// program, as UTF-8) to the file named by VELMORA_RECORD_ARGS, then exits with 0.

#include <string>

#include <windows.h>
#include <shellapi.h>

#include "record_format.h"

int main()
{
    const wchar_t *path = _wgetenv(L"VELMORA_RECORD_ARGS");
    if (path == nullptr)
        return 2;
    record::Record r;
    int count = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; argv != nullptr && i < count; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
        if (n > 1)
            WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, s.data(), n, nullptr, nullptr);
        r.strings.push_back(s);
    }
    LocalFree(argv);
    r.numbers.emplace_back("argc", count);
    return record::write(path, r) ? 0 : 3;
}
