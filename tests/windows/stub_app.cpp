// A stand-in for the application library: its entry records the arguments it receives
// and the thread's COM apartment to the file named by VELMORA_STUB_RECORD and returns
// the exit code given by VELMORA_STUB_EXIT (0 when unset).

#include <cstdlib>
#include <string>

#include <windows.h>
#include <objbase.h>

#include "app_entry.h"
#include "record_format.h"

extern "C" int velmora_app_main(int argc, char **argv)
{
    record::Record r;
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    r.numbers.emplace_back("apartment",
                           SUCCEEDED(CoGetApartmentType(&type, &qualifier)) ? static_cast<long>(type) : -1);
    r.numbers.emplace_back("argc", argc);
    r.numbers.emplace_back("terminated", argv[argc] == nullptr ? 1 : 0);
    for (int i = 0; i < argc; ++i)
        r.strings.emplace_back(argv[i]);
    if (const wchar_t *path = _wgetenv(L"VELMORA_STUB_RECORD"))
        record::write(path, r);
    const wchar_t *code = _wgetenv(L"VELMORA_STUB_EXIT");
    return code != nullptr ? _wtoi(code) : 0;
}

extern "C" void velmora_app_console_reopened(void) {}
