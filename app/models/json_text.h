#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QString>
#include <nlohmann/json.hpp>

#include "errors.h"

// Small JSON helpers shared by the models, the services and the tools. They work on both
// nlohmann::json and nlohmann::ordered_json. A parse never throws: a text that is not JSON
// gives a discarded value.
inline nlohmann::json parseJsonLenient(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return nlohmann::json::parse(utf8.constData(), utf8.constData() + utf8.size(), nullptr,
                                 /*allow_exceptions=*/false);
}

// The text form of a JSON value: a string is itself, a number its decimal text, true and
// false and null their names, arrays and objects their compact JSON text.
template <typename Json>
QString jsonTextForm(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.template get_ref<const std::string &>());
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The member's value when the member exists and is not null.
template <typename Json>
const Json *jsonMember(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// A member that is a string when given: its text, or none when it is missing or null. Any
// other value is a fault of the input that `reject(key)` reports (it throws or ends the
// program; should it return, the member reads as missing).
template <typename Json, typename Reject>
std::optional<QString> jsonStringMember(const Json &object, const char *key, Reject &&reject)
{
    const Json *value = jsonMember(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string()) {
        reject(key);
        return std::nullopt;
    }
    return QString::fromStdString(value->template get_ref<const std::string &>());
}

// An integer JSON number that fits in 64 bits; none for any other value.
template <typename Json>
std::optional<std::int64_t> jsonInteger(const Json &value)
{
    if (!value.is_number_integer())
        return std::nullopt;
    if (value.is_number_unsigned()
        && value.template get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return value.template get<std::int64_t>();
}

// The fault of a member whose value has the wrong kind, as one text for every reader:
// "<owner>: "<key>" must be <expected>".
[[noreturn]] inline void throwMemberError(const QString &owner, const char *key, const char *expected)
{
    throw FormatError(QStringLiteral("%1: \"%2\" must be %3")
                          .arg(owner, QLatin1String(key), QLatin1String(expected)));
}
