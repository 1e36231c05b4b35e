/*
 * Runs the update check and drives the update dialog. maybeOffer starts a single check per object,
 * and an available update sets m_info and pending. later() dismisses the dialog. download() closes
 * it, checks the address and asks the service to open it, reopening the dialog with the address
 * when that fails. Both coroutines hold this object as a QPointer, to notice its destruction, and
 * the service as a shared_ptr that keeps it alive.
 */
#include "ui/update_offer.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QUrl>

#include "services/detached_task.h"
#include "platform/url_launcher.h"

Q_LOGGING_CATEGORY(lcOffer, "velmora.update.offer")

UpdateOffer::UpdateOffer(std::unique_ptr<UpdateService> service, QObject *parent)
    : QObject(parent), m_service(std::move(service))
{
}

UpdateOffer::~UpdateOffer() = default;

QString UpdateOffer::dialogText(const AppUpdateInfo &info)
{
    // The multi-argument arg fills %1, %2 and %3 in one pass, so a percent sign inside version or
    // notes is not substituted again. Version "2.1", build 57 and notes "Fixes" give "Версия 2.1
    // (build 57).\nFixes".
    return QStringLiteral("Версия %1 (build %2).\n%3").arg(info.version, QString::number(info.build), info.notes);
}

void UpdateOffer::maybeOffer()
{
    if (m_offered || !m_service)
        return;
    // The flag is set before the check starts, so calls during or after it return early; it stays
    // set even when the check fails.
    m_offered = true;
    emit changed();
    auto run = [](QPointer<UpdateOffer> self, std::shared_ptr<UpdateService> service) -> QCoro::Task<void> {
        const std::optional<AppUpdateInfo> info = co_await service->check();
        // A failed check or no newer build leaves pending false with no signal.
        if (!self || !info || !info->available)
            co_return;
        self->m_info = info;
        self->m_pending = true;
        emit self->changed();
    };
    startDetached(run(QPointer<UpdateOffer>(this), m_service), QStringLiteral("Update check"));
}

void UpdateOffer::later()
{
    // With nothing to close, no signal is emitted.
    if (!m_pending && m_unopened.isEmpty())
        return;
    m_pending = false;
    m_unopened.clear();
    emit changed();
}

void UpdateOffer::download()
{
    // Only m_info is required, so download works whether or not the dialog is showing.
    if (!m_info)
        return;
    const QString url = m_info->url;
    m_pending = false;
    m_unopened.clear();
    emit changed();
    // The dialog has already closed by this point, so a rejected address only logs a warning.
    if (!UrlLauncher::isSafeToOpen(QUrl(url, QUrl::StrictMode), /*allowTelegram=*/false)) {
        qCWarning(lcOffer, "Not opening the download: not an https address: %s", qUtf8Printable(url));
        return;
    }
    auto run = [](QPointer<UpdateOffer> self, std::shared_ptr<UpdateService> service, QString page) -> QCoro::Task<void> {
        const bool opened = co_await service->openDownload(page);
        // Success leaves the dialog closed; failure reopens it with the address set in unopened.
        if (!self || opened)
            co_return;
        // No browser took it: offer the address for copying in the dialog again.
        self->m_unopened = page;
        self->m_pending = true;
        emit self->changed();
    };
    startDetached(run(QPointer<UpdateOffer>(this), m_service, url), QStringLiteral("Opening the download"));
}
