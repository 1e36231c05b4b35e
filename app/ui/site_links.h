#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "services/service_settings.h"

class UrlLauncher;

// The service's pages and its bot, opened in the browser or the messenger. Only https
// pages (and, for the bot, tg: links) are ever handed to the system.
class SiteLinks : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The links belong to the application")
    Q_PROPERTY(QString serviceHost READ serviceHost CONSTANT)
    Q_PROPERTY(QString lastUnopened READ lastUnopened NOTIFY changed)

public:
    SiteLinks(std::shared_ptr<UrlLauncher> launcher, ServiceSettings settings, QObject *parent = nullptr);
    ~SiteLinks() override;

    QString serviceHost() const { return m_settings.serviceHost; }
    // The address of a link that could not be opened, to show for copying; empty after
    // the next successful open.
    QString lastUnopened() const { return m_lastUnopened; }

    // `which`: "site", "guides", "support", "bot" or "help".
    Q_INVOKABLE void open(const QString &which);
    Q_INVOKABLE QString address(const QString &which) const;

    static std::optional<QUrl> urlFor(const QString &which, const ServiceSettings &settings);

signals:
    void changed();

private:
    std::shared_ptr<UrlLauncher> m_launcher;
    ServiceSettings m_settings;
    QString m_lastUnopened;
};
