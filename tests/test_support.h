#pragma once

#include <exception>
#include <optional>

#include <QString>

// moc cannot read QVERIFY_THROWS_EXCEPTION (a variadic macro), so tests use this:
// the description of the exception of type E that f throws, or none when it throws
// nothing. Another exception type propagates and fails the test.
template <class E, class F>
std::optional<QString> thrownDescription(F &&f)
{
    try {
        f();
    } catch (const E &e) {
        return QString::fromUtf8(e.what());
    }
    return std::nullopt;
}
