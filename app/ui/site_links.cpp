/*
 * Builds service links from the settings and hands them to the system launcher. urlFor maps a link
 * name to an address and returns nothing for unknown names or addresses that
 * UrlLauncher::isSafeToOpen rejects. address() and open() both go through urlFor. open() runs the
 * launch as a detached coroutine and records the address when the launch fails, so QML can offer
 * it for copying.
 */
#include "ui/site_links.h"

#include <QLoggingCategory>
#include <QPointer>

#include "platform/url_launcher.h"
#include "services/detached_task.h"

Q_LOGGING_CATEGORY(lcLinks, "velmora.links")

SiteLinks::SiteLinks(std::shared_ptr<UrlLauncher> launcher, ServiceSettings settings, QObject *parent)
    : QObject(parent), m_launcher(std::move(launcher)), m_settings(std::move(settings))
{
}

SiteLinks::~SiteLinks() = default;

std::optional<QUrl> SiteLinks::urlFor(const QString &which, const ServiceSettings &settings)
{
    // Every page except the bot is built on an https address from serviceHost; "help" is an alias
    // of "support".
    const QString site = QStringLiteral("https://") + settings.serviceHost;
    QString text;
    if (which == QLatin1String("site"))
        text = site;
    else if (which == QLatin1String("guides"))
        text = site + QStringLiteral("/#guide-pick");
    else if (which == QLatin1String("support") || which == QLatin1String("help"))
        text = site + QStringLiteral("/support.html");
    else if (which == QLatin1String("bot"))
        text = settings.telegramBotUrl;
    else
        return std::nullopt;
    // StrictMode makes malformed text give an invalid QUrl rather than a tolerant fix-up.
    const QUrl url(text, QUrl::StrictMode);
    // Only the bot link passes true for the second argument.
    if (!UrlLauncher::isSafeToOpen(url, which == QLatin1String("bot")))
        return std::nullopt;
    return url;
}

QString SiteLinks::address(const QString &which) const
{
    const auto url = urlFor(which, m_settings);
    // Empty for unknown names and rejected addresses.
    return url ? url->toString(QUrl::FullyEncoded) : QString();
}

void SiteLinks::open(const QString &which)
{
    const auto url = urlFor(which, m_settings);
    if (!url) {
        qCWarning(lcLinks, "Not opening the %s link: not an https address", qUtf8Printable(which));
        return;
    }
    // The coroutine takes this object as a QPointer and the launcher as a shared_ptr copy, both
    // held in its frame. The launcher stays alive across the await, and a destroyed SiteLinks is
    // seen as null afterwards.
    auto run = [](QPointer<SiteLinks> links, std::shared_ptr<UrlLauncher> launcher, QUrl page) -> QCoro::Task<void> {
        const bool opened = co_await launcher->open(page);
        if (!links)
            co_return;
        const QString shown = opened ? QString() : page.toString(QUrl::FullyEncoded);
        // A success clears the address, and a failure stores it. The signal fires only on a real
        // change, so failing on the same link twice emits once.
        if (shown != links->m_lastUnopened) {
            links->m_lastUnopened = shown;
            emit links->changed();
        }
    };
    startDetached(run(QPointer<SiteLinks>(this), m_launcher, *url), QStringLiteral("Opening a link"));
}
