/*
 * Declares the home screen view model whose properties all notify through the inherited changed()
 * signal. Each getter recomputes from facts(), and the static rules take only Facts or a status.
 * They can therefore run without a QML engine or live services. Q_ENUM exposes the button looks
 * and tones to QML, where the matching properties arrive as plain ints.
 */
#pragma once

#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "services/account_service.h"
#include "services/vpn_controller.h"
#include "ui/session_view_model.h"
#include "services/vpn_state.h"

// What the home screen shows, decided from the controller and the account at each change
// of either. QML lays it out; every rule lives here.
class HomeViewModel : public SessionViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int status READ statusValue NOTIFY changed)
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
    Q_PROPERTY(bool statusWarning READ statusWarning NOTIFY changed)
    Q_PROPERTY(QString statusDetails READ statusDetails NOTIFY changed)
    Q_PROPERTY(QString subLine READ subLine NOTIFY changed)
    Q_PROPERTY(QString subLineKey READ subLineKey NOTIFY changed)
    Q_PROPERTY(int buttonLook READ buttonLook NOTIFY changed)
    Q_PROPERTY(bool buttonAcceptsTaps READ buttonAcceptsTaps NOTIFY changed)
    Q_PROPERTY(bool hasProfile READ hasProfile NOTIFY changed)
    Q_PROPERTY(QString bottomHint READ bottomHint NOTIFY changed)
    Q_PROPERTY(QString profileName READ profileName NOTIFY changed)
    Q_PROPERTY(QString protocolText READ protocolText NOTIFY changed)
    Q_PROPERTY(QString reachText READ reachText NOTIFY changed)
    Q_PROPERTY(QString pingText READ pingText NOTIFY changed)
    Q_PROPERTY(QString stripDetails READ stripDetails NOTIFY changed)
    Q_PROPERTY(int reachTone READ reachTone NOTIFY changed)
    Q_PROPERTY(bool probing READ probing NOTIFY changed)

public:
    // The connect button's four looks.
    enum ButtonLook { Idle, Busy, Live, Failed };
    // QML compares the int buttonLook property with these names; reordering the enumerators
    // changes the numbers QML receives.
    Q_ENUM(ButtonLook)
    // Colour roles of the reach figures.
    enum Tone { Neutral, Good, Warning };
    // reachTone is read as an int against these names, so the order is part of the QML contract.
    Q_ENUM(Tone)

    // Everything the rules read, as plain values.
    struct Facts {
        // The defaults are exactly what the rules see while no controller or account is set.
        VpnStatus status = VpnStatus::disconnected;
        // Filled in every state; statusText reads it only in error, and idleHint only outside
        // error.
        std::optional<QString> statusMessage;
        // Read by timerText only in the connected state.
        qint64 elapsedMs = 0;
        bool hasToken = false;
        bool hasUser = false;
        bool serviceUnreachable = false;  // a stored sign-in kept while the service does not answer
        // Meaningful only when hasUser is true; every rule that reads active or exhausted checks
        // hasUser first.
        bool active = false;
        bool exhausted = false;
        QString expiresAt;  // the user's expiry as text; empty when none
        bool hasProfile = false;
        // Empty unless hasProfile is true; subLineKey substitutes "none" in that case.
        QString profileId;
        QString protocolLabel;
    };

    // Until controller and account are set through the inherited properties, every getter returns
    // the Facts defaults.
    explicit HomeViewModel(QObject *parent = nullptr);


    Facts facts() const;

    // The property is an int, so the enum value is cast; QML compares it against VpnState names.
    int statusValue() const { return static_cast<int>(facts().status); }
    bool connected() const { return facts().status == VpnStatus::connected; }
    QString statusLine() const { return statusLine(facts()); }
    bool statusWarning() const { return statusWarning(facts().status); }
    QString statusDetails() const { return statusDetails(facts()); }
    QString subLine() const { return subLine(facts()); }
    QString subLineKey() const { return subLineKey(facts()); }
    int buttonLook() const { return buttonLook(facts().status); }
    // Taps are accepted in every state but connecting, including timeout and error.
    bool buttonAcceptsTaps() const { return facts().status != VpnStatus::connecting; }
    bool hasProfile() const { return facts().hasProfile; }
    QString bottomHint() const { return bottomHint(facts()); }
    QString profileName() const;
    QString protocolText() const { return facts().protocolLabel; }
    QString reachText() const;
    QString pingText() const;
    QString stripDetails() const;
    int reachTone() const;
    bool probing() const;

    // Callable from QML; each returns at once and leaves the work to a detached task.
    Q_INVOKABLE void toggle();
    Q_INVOKABLE void refreshProbe();

    // The rules.
    static QString statusText(VpnStatus status, const std::optional<QString> &message);
    static QString statusLine(const Facts &facts);
    static bool statusWarning(VpnStatus status);
    static QString statusDetails(const Facts &facts);
    // Formats hours, minutes and seconds; negative input shows as zero.
    static QString timerText(qint64 elapsedMs);
    static bool signedOut(const Facts &facts);
    static QString idleHint(const Facts &facts);
    static QString subLine(const Facts &facts);
    static QString subLineKey(const Facts &facts);
    static ButtonLook buttonLook(VpnStatus status);
    static QString bottomHint(const Facts &facts);
    static Tone toneFor(ProtoReach reach);
    static QString stripDetails(const QString &protocol, const std::optional<QString> &host,
                                const QString &reachText, const QString &pingText);


};
