/*
 * Writes the profile list as JSON text by hand from each profile's toStorage pairs, and reads it
 * back leniently. The writer emits only string members. The reader takes every member's text form
 * and leaves VpnProfile::fromStorage to reject incomplete records. Entries that cannot be read are
 * counted and never thrown on, so one damaged entry does not lose the rest of the list.
 */
#include "profile_list.h"

#include <map>

#include "json_text.h"

namespace {

// Appends `text` as a JSON string literal.
void appendJsonString(QString &out, const QString &text)
{
    out += QLatin1Char('"');
    const QChar *data = text.constData();
    const qsizetype n = text.size();
    qsizetype run = 0;  // start of the current run of characters that need no escape
    // Characters that need no escape are copied in runs, with one append per run rather than per
    // character. Non-ASCII text passes through unescaped.
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = data[i].unicode();
        if (c >= 0x20 && c != u'"' && c != u'\\')
            continue;
        out.append(data + run, i - run);
        run = i + 1;
        switch (c) {
        case u'"': out += QLatin1String("\\\""); break;
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        default: out += QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0')); break;
        }
    }
    // The run after the last escaped character, or the whole text when nothing was escaped.
    out.append(data + run, n - run);
    out += QLatin1Char('"');
}

} // namespace

QString profileListToJson(const std::vector<VpnProfile> &profiles)
{
    // Written directly rather than through a JSON tree: the list is rewritten whole on every
    // import, and may hold thousands of profiles.
    QString json;
    // An estimate of 160 characters per profile plus the two brackets; a longer list simply grows
    // the string.
    json.reserve(static_cast<qsizetype>(profiles.size()) * 160 + 2);
    json += QLatin1Char('[');
    bool first = true;
    for (const VpnProfile &profile : profiles) {
        if (!first)
            json += QLatin1Char(',');
        first = false;
        json += QLatin1Char('{');
        bool firstMember = true;
        for (const auto &[key, value] : profile.toStorage()) {
            if (!firstMember)
                json += QLatin1Char(',');
            firstMember = false;
            appendJsonString(json, key);
            json += QLatin1Char(':');
            appendJsonString(json, value);
        }
        json += QLatin1Char('}');
    }
    json += QLatin1Char(']');
    return json;
}

StoredProfileList profileListFromJson(const QString &text)
{
    StoredProfileList list;
    const nlohmann::json doc = parseJsonLenient(text);
    // Text that is not JSON, or JSON that is not an array, yields no profiles with isArray false,
    // so the caller sees it as incomplete.
    if (doc.is_discarded() || !doc.is_array()) {
        list.isArray = false;
        return list;
    }
    for (const nlohmann::json &element : doc) {
        if (!element.is_object()) {
            ++list.skipped;
            continue;
        }
        std::map<QString, QString> record;
        for (const auto &[key, value] : element.items())
            record[QString::fromStdString(key)] = jsonTextForm(value);
        std::optional<VpnProfile> profile = VpnProfile::fromStorage(record);
        // A record that fromStorage refuses is counted as skipped. The readable entries keep their
        // stored order.
        if (!profile) {
            ++list.skipped;
            continue;
        }
        list.profiles.push_back(std::move(*profile));
    }
    return list;
}
