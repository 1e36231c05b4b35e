// velmora-cli account login|register|status|logout: the account on the command line,
// with the same service, storage and token protection as the desktop client.
#include <cstdio>

#include <QFile>

#include <nlohmann/json.hpp>

#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>
#endif

#include "account_cli.h"
#include "assembly.h"
#include "cli.h"
#include "models/errors.h"
#include "platform/name_resolver.h"
#include "platform/preferences_store.h"
#include "platform/url_launcher.h"
#include "services/account_service.h"

namespace {

// The account service of this run, over the per-user preferences store.
struct AccountSession {
    // The store is declared before the service, so it is constructed first and destroyed last; the
    // service is built over a reference to it.
    std::unique_ptr<PreferencesStore> store = makeSettingsPreferencesStore();
    std::unique_ptr<AccountService> service;

    // The service is made in the body because it needs the already constructed store.
    AccountSession()
    {
        service = makeAccountService(*store, ServiceSettings::load(), makeSystemNameResolver(), makeSystemUrlLauncher());
    }
};

// One line of standard input, without its line ending; not echoed on a terminal.
QString readPassword()
{
#ifdef Q_OS_UNIX
    // Only a terminal gets the prompt and has echo turned off; piped input is read silently as it
    // is.
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    // The saved settings are restored after the read; the prompt goes to standard error so
    // standard output stays JSON.
    termios saved{};
    if (terminal) {
        cliErr(QStringLiteral("Password: "));
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        // Only the ECHO flag is cleared; line editing and the other flags stay as they were.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
#endif
    // If standard input cannot be opened, the line stays empty and an empty password is returned.
    QFile input;
    QByteArray line;
    if (input.open(stdin, QIODevice::ReadOnly))
        line = input.readLine();
#ifdef Q_OS_UNIX
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        cliErr(QStringLiteral("\n"));
    }
#endif
    // Strips one "\n" and then one "\r", so "secret\r\n" becomes "secret".
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

// Only signed_in is always present; the account fields appear only when someone is signed in, and
// a missing optional label becomes JSON null.
nlohmann::ordered_json statusJson(const AccountService &service)
{
    nlohmann::ordered_json out;
    out["signed_in"] = service.signedIn();
    const auto text = [](const std::optional<QString> &value) -> nlohmann::ordered_json {
        if (!value)
            return nullptr;
        return value->toStdString();
    };
    if (service.signedIn()) {
        const AccountUser &user = *service.user();
        out["account"] = user.label().toStdString();
        out["subscription"] = user.subscriptionLabel().toStdString();
        out["traffic"] = text(user.trafficLabel());
        out["expires"] = text(user.expiresLabel());
        out["vpn_ready"] = user.ready;  // the link itself carries secrets: not printed
        out["vpn_note"] = text(user.note);
    }
    // token_stored is written only when it is false; it is absent when the token was stored.
    if (service.tokenKeptForThisRunOnly())
        out["token_stored"] = false;
    return out;
}

void printStatus(const AccountService &service)
{
    cliOut(QString::fromStdString(statusJson(service).dump(2)) + QLatin1Char('\n'));
}

QCoro::Task<int> runSignIn(bool registering, const QStringList &args)
{
    if (args.size() != 2) {
        cliErr(QStringLiteral("Usage: velmora-cli account %1 EMAIL (password on standard input)\n")
                   .arg(registering ? QStringLiteral("register") : QStringLiteral("login")));
        co_return 2;
    }
    // The password is read before the session is created, so the prompt comes before any service
    // work.
    const QString password = readPassword();
    AccountSession session;
    AccountService &service = *session.service;
    // The stored state is loaded first, then the sign-in runs over it.
    co_await service.load();
    if (registering)
        co_await service.registerWithEmail(args.at(1), password);
    else
        co_await service.loginWithEmail(args.at(1), password);
    // A sign-in fails when an error is reported or nobody ends up signed in; without error text a
    // generic message is printed, with exit code 1.
    if (service.error() || !service.signedIn()) {
        cliErr(service.error().value_or(QStringLiteral("Not signed in.")) + QLatin1Char('\n'));
        co_return 1;
    }
    // A sign-in that cannot be stored is still a success (exit 0), with this warning on standard
    // error.
    if (service.tokenKeptForThisRunOnly())
        cliErr(QStringLiteral("velmora-cli: no token protection (Secret Service) answers; the sign-in is "
                              "not stored and ends with this run\n"));
    printStatus(service);
    co_return 0;
}

QCoro::Task<int> runAccount(QStringList args)
{
    const QString sub = args.value(0);
    if (sub == QLatin1String("login") || sub == QLatin1String("register"))
        co_return co_await runSignIn(sub == QLatin1String("register"), args);
    // status and logout take no further arguments; "status x" falls through to the usage text and
    // exit code 2.
    if ((sub == QLatin1String("status") || sub == QLatin1String("logout")) && args.size() == 1) {
        AccountSession session;
        co_await session.service->load();
        // Logout reports only on standard error, so standard output stays empty.
        if (sub == QLatin1String("logout")) {
            co_await session.service->logout();
            cliErr(QStringLiteral("velmora-cli: signed out\n"));
            co_return 0;
        }
        printStatus(*session.service);
        co_return 0;
    }
    cliErr(QStringLiteral("Usage: velmora-cli account login EMAIL | register EMAIL | status | logout\n"));
    co_return 2;
}

// The static object registers the command in cliCommands() during static initialization, before
// main runs.
const CliCommandRegistration registration({
    QStringLiteral("account"),
    QStringLiteral("account login EMAIL | register EMAIL | status | logout"),
    QStringLiteral("Signs in to the service's account with e-mail and password (the password is read\n"
                   "from standard input, never from the command line), creates an account, shows\n"
                   "the signed-in account as JSON, or signs out. The sign-in is kept like the\n"
                   "desktop client's: the token protected by the Secret Service (Linux) or DPAPI\n"
                   "(Windows); without one it lasts for this run only."),
    runAccount,
});

} // namespace

// Builds its own session and loads the stored sign-in on each call; it throws StateError instead
// of returning an empty link.
QCoro::Task<QString> accountVpnLinkForConnect()
{
    AccountSession session;
    AccountService &service = *session.service;
    co_await service.load();
    if (!service.signedIn())
        throw StateError(QStringLiteral("Not signed in: run \"velmora-cli account login EMAIL\" first"));
    const AccountUser &user = *service.user();
    const AccountVpnLink vpn = user.vpnLink();
    // A link whose text is only whitespace counts as missing even when it is marked usable.
    if (vpn.usable && vpn.link && !vpn.link->trimmed().isEmpty())
        co_return *vpn.link;
    // The service's own reason is used only for an exhausted or inactive account; any other case
    // gets the generic "not ready" message.
    if (user.exhausted || !user.active)
        throw StateError(vpn.reason);
    throw StateError(QStringLiteral("The account's VPN link is not ready yet"));
}
