/*
 * Collects test functions into a static list while static objects are built, through WIN_TEST, and
 * then wintest::run calls each one in the order it was registered. CHECK and CHECK_EQ never stop a
 * case: they report through fail, which prints the file and line and bumps a shared failure
 * counter, so the later checks in the case still run. run counts a case as failed when that
 * counter grew while the case ran. arguments holds the command-line words after the program name,
 * but only once run has filled it, so tests must read it from inside a case. The process exits
 * with 0 only when no case failed.
 */
#pragma once

// A very small test harness for the Windows lane's programs (no Qt on that side):
// WIN_TEST(name) { CHECK(...); CHECK_EQ(a, b); } and wintest::run(argc, argv).

#include <cstdio>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace wintest {

struct Case {
    const char *name;
    void (*run)();
};

// A function-local static, so the vector already exists when the first Registration constructor
// pushes into it, whatever order the static objects of different files are built in.
inline std::vector<Case> &cases()
{
    static std::vector<Case> all;
    return all;
}

// Only ever grows; run reads it before and after each case and compares the two values instead of
// resetting it.
inline int &failureCount()
{
    static int count = 0;
    return count;
}

inline std::vector<std::string> &arguments()
{
    static std::vector<std::string> args;
    return args;
}

struct Registration {
    Registration(const char *name, void (*run)()) { cases().push_back({name, run}); }
};

inline void fail(const char *file, int line, const std::string &what)
{
    ++failureCount();
    std::printf("    %s:%d: %s\n", file, line, what.c_str());
    std::fflush(stdout);
}

// Strings are quoted, and each control character, quote or backslash is written as \xNN, so "a\"b"
// shows as "a\x22b". Vectors of strings are shown as [..., ...] with each item quoted the same
// way. Any other type needs an operator<< for ostream.
template <class T>
std::string show(const T &value)
{
    std::ostringstream out;
    if constexpr (std::is_same_v<T, std::string>) {
        out << '"';
        for (unsigned char c : value) {
            if (c < 0x20 || c == '"' || c == '\\') {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
                out << buffer;
            } else {
                out << c;
            }
        }
        out << '"';
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        out << '[';
        for (size_t i = 0; i < value.size(); ++i)
            out << (i ? ", " : "") << show(value[i]);
        out << ']';
    } else {
        out << value;
    }
    return out.str();
}

// Cases run one after another in the same process, so a case that crashes ends the whole run.
inline int run(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        arguments().emplace_back(argv[i]);
    int passed = 0;
    int failed = 0;
    for (const Case &c : cases()) {
        std::printf("%s\n", c.name);
        std::fflush(stdout);
        const int before = failureCount();
        c.run();
        if (failureCount() == before) {
            ++passed;
        } else {
            ++failed;
            std::printf("  FAILED %s\n", c.name);
        }
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    // Exit status 1 when at least one case failed, however many failures that case had.
    return failed == 0 ? 0 : 1;
}

} // namespace wintest

// Declares the function, registers it through a static Registration object named after it, then
// starts its body. The name must be an identifier that is unique in the file.
#define WIN_TEST(name)                                                                                         \
    static void name();                                                                                        \
    static const wintest::Registration name##_registration(#name, &name);                                     \
    static void name()

// The do/while(0) wrapper makes the macro a single statement, so it works after an if without
// braces.
#define CHECK(condition)                                                                                       \
    do {                                                                                                       \
        if (!(condition))                                                                                      \
            wintest::fail(__FILE__, __LINE__, "CHECK(" #condition ")");                                        \
    } while (0)

// Binds each side to a const reference so each expression is evaluated only once. With x equal to
// 2, CHECK_EQ(x, 3) reports "x is 2, expected 3".
#define CHECK_EQ(actual, expected)                                                                             \
    do {                                                                                                       \
        const auto &a_ = (actual);                                                                             \
        const auto &e_ = (expected);                                                                           \
        if (!(a_ == e_))                                                                                       \
            wintest::fail(__FILE__, __LINE__,                                                                  \
                          #actual " is " + wintest::show(a_) + ", expected " + wintest::show(e_));             \
    } while (0)

#define WIN_TEST_MAIN()                                                                                        \
    int main(int argc, char **argv) { return wintest::run(argc, argv); }
