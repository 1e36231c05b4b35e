#pragma once

// The application library's one exported C entry, called by the host executable
// (host/) after its platform prologue: the host loads the library at run time, finds
// this symbol by name and calls it with the process's arguments, argv[0] being the
// program and every argument UTF-8. The result is the process's exit code.
//
// This header has no Qt and no C++ types so that the host can include it.

#if defined(_WIN32)
#  if defined(VELMORA_APP_BUILDING)
#    define VELMORA_APP_EXPORT __declspec(dllexport)
#  else
#    define VELMORA_APP_EXPORT __declspec(dllimport)
#  endif
#else
#  define VELMORA_APP_EXPORT __attribute__((visibility("default")))
#endif

#define VELMORA_APP_ENTRY_SYMBOL "velmora_app_main"
#define VELMORA_APP_CONSOLE_SYMBOL "velmora_app_console_reopened"

extern "C" {

typedef int (*VelmoraAppMain)(int argc, char **argv);
typedef void (*VelmoraAppConsoleReopened)(void);

// Runs the client; returns the process's exit code.
VELMORA_APP_EXPORT int velmora_app_main(int argc, char **argv);

// Windows: the host allocated a new console and reopened its own standard streams
// onto it; the library reopens its C runtime's streams too. Optional for a library.
VELMORA_APP_EXPORT void velmora_app_console_reopened(void);
}
