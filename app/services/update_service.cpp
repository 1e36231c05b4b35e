/*
 * Asks the service's version endpoint for the newest client build and turns its JSON answer into
 * an AppUpdateInfo. check() fetches versionUrl() through a Downloader within the check limit,
 * gives none on an exception, a timeout or any status but 200, and hands the body to
 * parseAnswer(). parseAnswer() reads build, windows_url, version and notes, and falls back to
 * defaultDownloadUrl() when windows_url is not found. openDownload() hands a URL to the launcher
 * only when UrlLauncher::isSafeToOpen accepts it with Telegram links not allowed.
 */
#include "services/update_service.h"

#include <QLoggingCategory>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include "models/json_text.h"
#include "platform/url_launcher.h"
#include "services/downloader.h"

Q_LOGGING_CATEGORY(lcUpdate, "velmora.update")

namespace {

using Json = nlohmann::ordered_json;

// A member written as text: strings as they are, other values in their JSON form; empty
// when missing or null.
QString asText(const Json &object, const char *name)
{
    const Json *value = jsonMember(object, name);
    return value ? jsonTextForm(*value) : QString();
}

// The build number, given as an integer or as its decimal text; 0 for anything else.
std::int64_t buildNumber(const Json &object)
{
    const Json *value = jsonMember(object, "build");
    if (!value)
        return 0;
    if (value->is_string()) {
        bool ok = false;
        // Decimal text only: "57" gives 57, while "5.7", an empty text or a number beyond the
        // 64-bit range fails the conversion and gives 0.
        const qlonglong number = QString::fromStdString(value->get<std::string>()).toLongLong(&ok, 10);
        return ok ? number : 0;
    }
    return jsonInteger(*value).value_or(0);
}

} // namespace

UpdateService::UpdateService(const ServiceSettings &settings, std::shared_ptr<UrlLauncher> launcher,
                             std::chrono::milliseconds checkLimit)
    : m_settings(settings), m_launcher(std::move(launcher)), m_checkLimit(checkLimit)
{
}

QString UpdateService::versionUrl() const
{
    if (!m_settings.testVersionUrl.isEmpty())
        return m_settings.testVersionUrl;
    return QStringLiteral("https://%1/v1/app/version").arg(m_settings.serviceHost);
}

QString UpdateService::defaultDownloadUrl() const
{
    return QStringLiteral("https://%1/downloads/VelmoraVpnSetup.exe").arg(m_settings.serviceHost);
}

std::optional<AppUpdateInfo> UpdateService::parseAnswer(const QByteArray &body) const
{
    // Parsed without exceptions, so a malformed body gives a discarded value and none instead of a
    // throw; a valid array or number is refused by the object test.
    const Json answer = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (answer.is_discarded() || !answer.is_object())
        return std::nullopt;

    AppUpdateInfo info;
    info.build = buildNumber(answer);
    const Json *url = jsonMember(answer, "windows_url");
    // Three cases: not found gives the default download address, a string is trimmed, and any
    // other type makes the whole answer none.
    if (!url)
        info.url = defaultDownloadUrl();
    else if (url->is_string())
        info.url = QString::fromStdString(url->get<std::string>()).trimmed();
    else
        return std::nullopt;
    info.version = asText(answer, "version");
    info.notes = asText(answer, "notes");
    // With a currentBuild of 57, an answer build of 58 is available and 57 is not; a missing or
    // unreadable build reads as 0.
    info.available = info.build > currentBuild;
    return info;
}

QCoro::Task<std::optional<AppUpdateInfo>> UpdateService::check()
{
    DownloadResult answer;
    try {
        // Any exception from building the request or the download is logged and becomes none, so
        // check() itself never fails.
        answer = co_await Downloader(m_settings.testCaFile).get(QUrl(versionUrl()), m_checkLimit, "application/json, */*");
    } catch (const std::exception &e) {
        qCWarning(lcUpdate, "The version check cannot run: %s", e.what());
        co_return std::nullopt;
    }
    if (answer.timedOut) {
        qCInfo(lcUpdate, "The version check timed out");
        co_return std::nullopt;
    }
    if (answer.status != 200) {
        // A missing status is logged as 0.
        qCInfo(lcUpdate, "The version check failed: status %d, %s", answer.status.value_or(0),
               qUtf8Printable(answer.errorText));
        co_return std::nullopt;
    }
    co_return parseAnswer(answer.body);
}

QCoro::Task<bool> UpdateService::openDownload(QString url)
{
    const QUrl target(url, QUrl::StrictMode);
    if (!UrlLauncher::isSafeToOpen(target, /*allowTelegram=*/false)) {
        qCWarning(lcUpdate, "Not opening the download: not an https address: %s", qUtf8Printable(url));
        co_return false;
    }
    co_return co_await m_launcher->open(target);
}
