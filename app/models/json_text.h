#pragma once

#include <optional>
#include <string>

#include <QString>
#include <nlohmann/json.hpp>

// Small JSON helpers shared by the profile code. A parse never throws: a text that is not
// JSON gives a discarded value.
inline nlohmann::json parseJsonLenient(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return nlohmann::json::parse(utf8.constData(), utf8.constData() + utf8.size(), nullptr,
                                 /*allow_exceptions=*/false);
}

// The text form of a JSON value: a string is itself, a number its decimal text, true and
// false and null their names, arrays and objects their compact JSON text.
inline QString jsonTextForm(const nlohmann::json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get_ref<const std::string &>());
    return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The member's value when the member exists and is not null.
inline const nlohmann::json *jsonMember(const nlohmann::json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}
