#pragma once

#include <stdexcept>
#include <string>

#include <QString>

// Failures the client raises itself. Their description begins "Bad state: ";
// the first occurrence is removed before a description is shown to the user.
class StateError : public std::runtime_error {
public:
    explicit StateError(const QString &message)
        : std::runtime_error(("Bad state: " + message).toStdString()) {}
};

// Failures of the platform (network, files, processes, data protection). They keep
// their own description; network failures name their kind in English.
class PlatformError : public std::runtime_error {
public:
    explicit PlatformError(const QString &description)
        : std::runtime_error(description.toStdString()) {}
};

// Foreign input that cannot be decoded where decoding is mandatory (for example a
// percent-escape whose bytes are not UTF-8).
class FormatError : public std::runtime_error {
public:
    explicit FormatError(const QString &description)
        : std::runtime_error(description.toStdString()) {}
};

// The description of any exception as a QString (UTF-8 decoded).
inline QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

// The text shown to the user: the description without its first "Bad state: ".
inline QString userFacingError(const std::exception &e)
{
    QString text = errorText(e);
    const qsizetype at = text.indexOf(QStringLiteral("Bad state: "));
    if (at >= 0)
        text.remove(at, 11);
    return text;
}
