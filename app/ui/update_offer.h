#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "services/update_service.h"

// The shell's update offer: one check per run after the shell's first frame, and the
// dialog's texts and choices. QML shows the dialog while `pending` is true.
class UpdateOffer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The update offer belongs to the application")
    Q_PROPERTY(bool offered READ offered NOTIFY changed)
    Q_PROPERTY(bool pending READ pending NOTIFY changed)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString unopened READ unopened NOTIFY changed)

public:
    explicit UpdateOffer(std::unique_ptr<UpdateService> service, QObject *parent = nullptr);
    ~UpdateOffer() override;

    // Whether the check has been started (it runs at most once).
    bool offered() const { return m_offered; }
    // A newer build waits for the user's answer.
    bool pending() const { return m_pending; }
    QString title() const { return QStringLiteral("Доступно обновление"); }
    QString text() const { return m_info ? dialogText(*m_info) : QString(); }
    // The download address that no browser opened, to show for copying.
    QString unopened() const { return m_unopened; }
    const std::optional<AppUpdateInfo> &info() const { return m_info; }

    // Runs the check once; a newer build makes `pending` true.
    Q_INVOKABLE void maybeOffer();
    // "Позже" (also Esc and a click outside the dialog).
    Q_INVOKABLE void later();
    // "Скачать": closes the dialog and opens the download in the browser (https only).
    Q_INVOKABLE void download();

    static QString dialogText(const AppUpdateInfo &info);

signals:
    void changed();

private:
    std::shared_ptr<UpdateService> m_service;  // shared with a check in flight
    std::optional<AppUpdateInfo> m_info;
    bool m_offered = false;
    bool m_pending = false;
    QString m_unopened;
};
