// The account part of the stand-in service: link sign-in (Telegram and web), e-mail
// register and login, the current user, logout, the web sign-in page and the version
// endpoint. Everything is kept in memory. Accounts come from the "accounts" member of the
// --config file, read once at start (or one demo account); "/_dev/..." routes let tests
// and demos change state.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QDateTime>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include "dev_service.h"
#include "models/json_text.h"

namespace {

using Json = nlohmann::ordered_json;
using Status = QHttpServerResponse::StatusCode;

// An account is identified by its index in AccountState::accounts. Accounts are only ever
// appended, so the indices kept in tokens, codes, webAccount and telegramAccount stay valid.
struct Account {
    std::string email;     // empty for a Telegram-only account
    std::string password;
    Json user;             // the user object answered by /v1/me (id, subscription, vpn, …)
};

// Once account is set it is never cleared, and the expired flag never goes back to false.
struct PendingCode {
    std::string kind;  // "telegram" or "web"
    qint64 createdMs = 0;
    bool expired = false;
    std::optional<size_t> account;  // set once confirmed
    std::string token;               // issued once confirmed
};

// One instance, made in registerAccountRoutes, is shared by every route through a shared_ptr copy
// captured in each lambda, so all routes see the same accounts, tokens and codes.
struct AccountState {
    std::vector<Account> accounts;
    std::map<std::string, size_t> tokens;  // token → account index
    std::map<std::string, PendingCode> codes;
    std::optional<size_t> webAccount;
    std::optional<size_t> telegramAccount;
    // 600000 ms is ten minutes. code_ttl_seconds in the config replaces it.
    qint64 codeTtlMs = 600'000;
    std::string deepLinkBase;  // empty: this service's own "/tg?start=" page
    Json nextStartChange;      // members that replace those of the next link start's answer
    Json version;
    // The id given to the next account that has none. loadConfig raises it past any integer id
    // that is configured.
    qint64 nextId = 1;
};

// Ends the process with status 2, so a bad config stops the service at start instead of serving
// partial state.
[[noreturn]] void configError(const QString &file, const std::string &what)
{
    std::fprintf(stderr, "devservice: %s: %s\n", qUtf8Printable(file), what.c_str());
    std::exit(2);
}

Json demoUser(qint64 id)
{
    return Json{
        {"id", id},
        {"tg_id", nullptr},
        {"email", "demo@velmora.test"},
        {"username", "demo"},
        {"display_name", "Demo"},
        {"trial_used", true},
        {"subscription", {{"active", true}, {"plan", "m1"}, {"expires_at", 1893456000}}},
        {"vpn",
         {{"ready", true},
          {"link", "hysteria2://demo-password@127.0.0.1:5678?obfs=salamander&obfs-password=demo&sni=velmora.test#Velmora"},
          {"note", nullptr}}},
        {"traffic", {{"remaining_gb", 42.5}, {"included_gb", 50}, {"extra_gb", 0}, {"exhausted", false}}},
    };
}

// A user object completed with the members every account has.
Json completeUser(Json user, const std::string &email, qint64 id)
{
    // Only absent members are filled in. A member that is present is kept as given, even when it
    // is null or of another type.
    if (!user.contains("id"))
        user["id"] = id;
    if (!user.contains("email"))
        user["email"] = email.empty() ? Json(nullptr) : Json(email);
    for (const char *key : {"tg_id", "username", "display_name"}) {
        if (!user.contains(key))
            user[key] = nullptr;
    }
    if (!user.contains("subscription"))
        user["subscription"] = {{"active", false}, {"plan", nullptr}, {"expires_at", nullptr}};
    if (!user.contains("vpn"))
        user["vpn"] = {{"ready", false}, {"link", nullptr}, {"note", nullptr}};
    if (!user.contains("traffic"))
        user["traffic"] = {{"remaining_gb", nullptr}, {"included_gb", nullptr}, {"extra_gb", nullptr},
                           {"exhausted", false}};
    return user;
}

// The comparison ignores case, through QString. An empty email never matches, not even an account
// whose email is empty, and the first match wins.
std::optional<size_t> findByEmail(const AccountState &state, const std::string &email)
{
    for (size_t i = 0; i < state.accounts.size(); ++i) {
        if (!email.empty() && QString::fromStdString(state.accounts[i].email)
                                      .compare(QString::fromStdString(email), Qt::CaseInsensitive) == 0)
            return i;
    }
    return std::nullopt;
}

// With no file name, or with a file that does not exist, config stays an empty object, which gives
// the single demo account and the defaults.
void loadConfig(AccountState &state, const QString &file)
{
    Json config = Json::object();
    // The release part reads the same file at each request and may create it later; a
    // file that does not exist yet gives the default account part.
    if (!file.isEmpty() && QFile::exists(file)) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            configError(file, "cannot be read");
        const QByteArray bytes = f.readAll();
        // Parsing without exceptions gives a discarded value on bad JSON, and the check below
        // turns that into configError.
        config = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
        if (config.is_null())
            config = Json::object();  // "null": nothing configured yet
        if (config.is_discarded() || !config.is_object())
            configError(file, "must hold a JSON object");
    }
    // An absent member gives an empty string. A member that is not a string ends the process
    // through configError.
    const auto text = [&](const Json &object, const char *key) -> std::string {
        const auto notText = [&](const char *name) {
            configError(file, std::string("\"") + name + "\" must be a string");
        };
        return jsonStringMember(object, key, notText).value_or(QString()).toStdString();
    };

    if (const auto accounts = config.find("accounts"); accounts != config.end()) {
        if (!accounts->is_array())
            configError(file, "\"accounts\" must be an array");
        for (const Json &entry : *accounts) {
            if (!entry.is_object())
                configError(file, "every account must be an object");
            Account account;
            account.email = text(entry, "email");
            account.password = text(entry, "password");
            const auto user = entry.find("user");
            if (user != entry.end() && !user->is_object())
                configError(file, "\"user\" of an account must be an object");
            // The id is taken from nextId first. A configured integer id then raises nextId past
            // it: with nextId at 2 and a user id of 10, nextId becomes 11.
            const qint64 id = state.nextId++;
            account.user = completeUser(user == entry.end() ? Json::object() : *user, account.email, id);
            if (account.user["id"].is_number_integer())
                state.nextId = std::max(state.nextId, account.user["id"].get<qint64>() + 1);
            // Tokens issued in an earlier run, so that a sign-in survives a restart.
            if (const auto tokens = entry.find("tokens"); tokens != entry.end()) {
                if (!tokens->is_array())
                    configError(file, "\"tokens\" of an account must be an array");
                for (const Json &token : *tokens) {
                    if (!token.is_string())
                        configError(file, "every token must be a string");
                    // accounts.size() is the index this account gets at the push_back below. A
                    // token listed under two accounts ends up with the later one.
                    state.tokens[token.get<std::string>()] = state.accounts.size();
                }
            }
            state.accounts.push_back(std::move(account));
        }
    } else {
        // Used only when "accounts" is absent. An empty array gives no accounts at all.
        Account demo{"demo@velmora.test", "demo-password", demoUser(state.nextId++)};
        state.accounts.push_back(std::move(demo));
    }

    // An absent or empty member means no choice. An email that matches no account ends the
    // process.
    const auto pick = [&](const char *key) -> std::optional<size_t> {
        const std::string email = text(config, key);
        if (email.empty())
            return std::nullopt;
        const auto found = findByEmail(state, email);
        if (!found)
            configError(file, std::string("\"") + key + "\" names no account");
        return found;
    };
    state.webAccount = pick("web_account");
    state.telegramAccount = pick("telegram_account");
    // Without telegram_account, the first account whose user has a numeric tg_id is used. If there
    // is none, /tg later falls back to account 0.
    if (!state.telegramAccount) {
        for (size_t i = 0; i < state.accounts.size(); ++i) {
            if (state.accounts[i].user.value("tg_id", Json()).is_number()) {
                state.telegramAccount = i;
                break;
            }
        }
    }
    if (const auto ttl = config.find("code_ttl_seconds"); ttl != config.end()) {
        if (!ttl->is_number() || ttl->get<double>() <= 0)
            configError(file, "\"code_ttl_seconds\" must be a positive number");
        // A fraction is kept down to the millisecond: 1.5 gives 1500 ms.
        state.codeTtlMs = static_cast<qint64>(ttl->get<double>() * 1000);
    }
    state.deepLinkBase = text(config, "deep_link_base");
    // By default the service's latest release is this very build.
    state.version = Json{{"build", VELMORA_BUILD_NUMBER}, {"version", VELMORA_VERSION}, {"notes", ""},
                         {"windows_url", nullptr}};
    if (const auto version = config.find("version"); version != config.end()) {
        if (!version->is_object())
            configError(file, "\"version\" must be an object");
        state.version = *version;  // answered as given, so tests can send any shape
    }
}

QHttpServerResponse json(const Json &body, Status status = Status::Ok)
{
    return QHttpServerResponse(QByteArrayLiteral("application/json"),
                               QByteArray::fromStdString(body.dump()), status);
}

QHttpServerResponse detail(const std::string &message, Status status)
{
    return json(Json{{"detail", message}}, status);
}

QHttpServerResponse page(const QString &html, Status status = Status::Ok)
{
    return QHttpServerResponse(QByteArrayLiteral("text/html; charset=utf-8"), html.toUtf8(), status);
}

// Each byte comes from the system generator. 24 bytes encode to 32 URL-safe base64 characters,
// with no padding.
std::string randomToken(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    for (char &c : raw)
        c = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

std::string newCode()
{
    // The 32 letters and digits leave out I, O, 0 and 1, and bounded(32) picks among them evenly.
    // Six picks give 32^6, about 1.07 billion, codes.
    static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string code;
    for (int i = 0; i < 6; ++i)
        code += kAlphabet[QRandomGenerator::system()->bounded(32)];
    return code;
}

// Every sign-in adds a new token. Older tokens of the same account stay valid until logout or
// /_dev/revoke removes them.
std::string issueToken(AccountState &state, size_t account)
{
    std::string token = randomToken(24);
    state.tokens[token] = account;
    return token;
}

// The prefix "Bearer " is matched exactly, including case, and its 7 characters are cut off to get
// the token.
std::optional<size_t> bearer(const AccountState &state, const QHttpServerRequest &request)
{
    const QByteArray header = request.value("Authorization");
    if (!header.startsWith("Bearer "))
        return std::nullopt;
    const auto it = state.tokens.find(header.mid(7).toStdString());
    if (it == state.tokens.end())
        return std::nullopt;
    return it->second;
}

// Arrays, numbers and bad JSON all give nullopt, so each caller needs only one check.
std::optional<Json> jsonBody(const QHttpServerRequest &request)
{
    const QByteArray body = request.body();
    Json value = Json::parse(body.begin(), body.end(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

// A code stops running out of time once it is confirmed. An unconfirmed code older than the TTL is
// marked expired for good. /_dev/expire can set the flag on any code, confirmed or not.
bool expired(const AccountState &state, PendingCode &code)
{
    if (!code.expired && !code.account
        && QDateTime::currentMSecsSinceEpoch() - code.createdMs > state.codeTtlMs)
        code.expired = true;
    return code.expired;
}

// Confirms a pending code for an account, as the bot or the web site does.
QString confirm(AccountState &state, const std::string &code, std::optional<size_t> account)
{
    // Unknown and expired codes are checked before the account, so a stale code reports expiry
    // even when there is no account.
    const auto it = state.codes.find(code);
    if (it == state.codes.end() || expired(state, it->second))
        return QStringLiteral("This code is unknown or expired.");
    if (!account)
        return QStringLiteral("There is no account to sign in with.");
    // A second confirmation of a linked code changes nothing: the first account and token are
    // kept.
    if (!it->second.account) {
        it->second.account = account;
        it->second.token = issueToken(state, *account);
    }
    // An empty string means success. Callers test failure.isEmpty().
    return {};
}

quint16 apiPort(DevService &service)
{
    // The port of the first listening server, or 0 when none is listening.
    const auto servers = service.api.servers();
    return servers.isEmpty() ? 0 : servers.first()->serverPort();
}

} // namespace

void registerAccountRoutes(DevService &service)
{
    // The config is read once here. Later changes to the file are not seen by these routes.
    auto state = std::make_shared<AccountState>();
    loadConfig(*state, service.options.configFile);
    using Method = QHttpServerRequest::Method;

    // Link start: a fresh code and the URL to open.
    const auto start = [state, &service](const std::string &kind) {
        return [state, &service, kind](const QHttpServerRequest &request) {
            const auto body = jsonBody(request);
            if (!body || !body->value("device_id", Json()).is_string())
                return detail("device_id is required", Status::UnprocessableEntity);
            const std::string code = newCode();
            // A newly drawn code that equals an existing one replaces the old entry.
            state->codes[code] = PendingCode{kind, QDateTime::currentMSecsSinceEpoch(), false, {}, {}};
            QUrl selfUrl;
            selfUrl.setScheme(QStringLiteral("http"));
            selfUrl.setHost(service.options.address.toString());
            selfUrl.setPort(apiPort(service));
            const std::string self = selfUrl.toString().toStdString();
            const std::string base = state->deepLinkBase.empty() ? self + "/tg?start=" : state->deepLinkBase;
            // Web starts always point at this service's own "/" page and ignore deepLinkBase.
            Json answer = kind == "web" ? Json{{"code", code}, {"web_url", self + "/?app_code=" + code}}
                                        : Json{{"code", code}, {"deep_link", base + code}};
            // The change applies to one answer only and is then cleared. It can even replace
            // "code", but the stored code stays the generated one.
            if (state->nextStartChange.is_object()) {
                for (const auto &[key, value] : state->nextStartChange.items())
                    answer[key] = value;
                state->nextStartChange = Json();
            }
            return json(answer);
        };
    };
    service.api.route(QStringLiteral("/v1/auth/link/start"), Method::Post, start("telegram"));
    service.api.route(QStringLiteral("/v1/auth/web/start"), Method::Post, start("web"));

    // Serves both kinds and does not check the code's kind. An unknown code is answered as
    // expired, and a linked code returns the same token on every poll.
    const auto poll = [state](const QHttpServerRequest &request) {
        const std::string code = request.query().queryItemValue(QStringLiteral("code")).toStdString();
        const auto it = state->codes.find(code);
        if (it == state->codes.end() || expired(*state, it->second))
            return json(Json{{"status", "expired"}});
        if (!it->second.account)
            return json(Json{{"status", "pending"}});
        return json(Json{{"status", "linked"},
                         {"token", it->second.token},
                         {"user", state->accounts[*it->second.account].user}});
    };
    service.api.route(QStringLiteral("/v1/auth/link/poll"), Method::Get, poll);
    service.api.route(QStringLiteral("/v1/auth/web/poll"), Method::Get, poll);

    // E-mail sign-in.
    service.api.route(QStringLiteral("/v1/auth/register"), Method::Post, [state](const QHttpServerRequest &request) {
        const auto body = jsonBody(request);
        if (!body)
            return detail("The request body must be a JSON object", Status::BadRequest);
        // A missing or non-string email becomes empty and then fails the '@' test below.
        const std::string email = body->value("email", Json("")).is_string() ? (*body)["email"].get<std::string>() : "";
        const std::string password = body->value("password", Json("")).is_string() ? (*body)["password"].get<std::string>() : "";
        if (email.find('@') == std::string::npos || email.find(' ') != std::string::npos)
            return detail("Укажи корректный email", Status::UnprocessableEntity);
        // Length is counted in UTF-16 units, through QString, not in bytes.
        if (QString::fromStdString(password).size() < 6)
            return detail("Пароль должен быть не короче 6 символов", Status::UnprocessableEntity);
        if (findByEmail(*state, email))
            return detail("Email already registered", Status::Conflict);
        const qint64 id = state->nextId++;
        // The new account has no tg_id and an inactive subscription, from completeUser's defaults.
        state->accounts.push_back(Account{email, password, completeUser(Json::object(), email, id)});
        const size_t index = state->accounts.size() - 1;
        return json(Json{{"token", issueToken(*state, index)}, {"user", state->accounts[index].user}});
    });
    service.api.route(QStringLiteral("/v1/auth/login"), Method::Post, [state](const QHttpServerRequest &request) {
        const auto body = jsonBody(request);
        if (!body)
            return detail("The request body must be a JSON object", Status::BadRequest);
        const Json email = body->value("email", Json());
        const Json password = body->value("password", Json());
        const auto index = email.is_string() ? findByEmail(*state, email.get<std::string>()) : std::nullopt;
        // An account with an empty password, such as one configured without a password, can never
        // sign in with e-mail.
        if (!index || !password.is_string() || state->accounts[*index].password.empty()
            || password.get<std::string>() != state->accounts[*index].password)
            return detail("Invalid e-mail or password", Status::Unauthorized);
        return json(Json{{"token", issueToken(*state, *index)}, {"user", state->accounts[*index].user}});
    });

    service.api.route(QStringLiteral("/v1/me"), Method::Get, [state](const QHttpServerRequest &request) {
        const auto index = bearer(*state, request);
        if (!index)
            return detail("Not signed in", Status::Unauthorized);
        return json(state->accounts[*index].user);
    });
    // Always answers ok, even without a header or with an unknown token.
    service.api.route(QStringLiteral("/v1/auth/logout"), Method::Post, [state](const QHttpServerRequest &request) {
        const QByteArray header = request.value("Authorization");
        if (header.startsWith("Bearer "))
            state->tokens.erase(header.mid(7).toStdString());
        return json(Json{{"ok", true}});
    });

    // The web site's sign-in page: opening it confirms the code (the real site would
    // first ask the user to sign in). "account=EMAIL" picks another configured account.
    service.api.route(QStringLiteral("/"), Method::Get, [state](const QHttpServerRequest &request) {
        const QUrlQuery query = request.query();
        const QString code = query.queryItemValue(QStringLiteral("app_code"));
        if (code.isEmpty())
            return page(QStringLiteral("<!doctype html><title>Velmora</title><p>Velmora stand-in service.</p>"));
        // An account query wins, and an unknown email there gives "no account". Otherwise
        // web_account is used, then the first account.
        std::optional<size_t> account = state->webAccount;
        if (query.hasQueryItem(QStringLiteral("account")))
            account = findByEmail(*state, query.queryItemValue(QStringLiteral("account")).toStdString());
        else if (!account && !state->accounts.empty())
            account = 0;
        const QString failure = confirm(*state, code.toStdString(), account);
        if (!failure.isEmpty())
            return page(QStringLiteral("<!doctype html><title>Velmora</title><p>%1</p>").arg(failure),
                        Status::NotFound);
        return page(QStringLiteral("<!doctype html><meta charset=\"utf-8\"><title>Velmora</title>"
                                   "<p>Вход подтверждён. Вернись в приложение.</p>"));
    });
    // The bot's side of the Telegram sign-in.
    service.api.route(QStringLiteral("/tg"), Method::Get, [state](const QHttpServerRequest &request) {
        // No per-request override here: the configured Telegram account is used, or else the first
        // account.
        const std::string code = request.query().queryItemValue(QStringLiteral("start")).toStdString();
        std::optional<size_t> account = state->telegramAccount;
        if (!account && !state->accounts.empty())
            account = 0;
        const QString failure = confirm(*state, code, account);
        if (!failure.isEmpty())
            return page(failure, Status::NotFound);
        return page(QStringLiteral("Signed in through the bot."));
    });

    // Controls for tests and demos.
    service.api.route(QStringLiteral("/_dev/expire"), Method::Post, [state](const QHttpServerRequest &request) {
        const auto it = state->codes.find(request.query().queryItemValue(QStringLiteral("code")).toStdString());
        if (it == state->codes.end())
            return detail("unknown code", Status::NotFound);
        // Marks the code expired even when it is already linked, so later polls answer "expired".
        it->second.expired = true;
        return json(Json{{"ok", true}});
    });
    // Replaces members of an account's user object (subscription, vpn, traffic, …).
    service.api.route(QStringLiteral("/_dev/user"), Method::Post, [state](const QHttpServerRequest &request) {
        // Both the account and the body must be valid. Members are replaced whole, so a nested
        // object is not merged.
        const auto index = findByEmail(*state, request.query().queryItemValue(QStringLiteral("email")).toStdString());
        const auto body = jsonBody(request);
        if (!index || !body)
            return detail("unknown account or body not an object", Status::BadRequest);
        for (const auto &[key, value] : body->items())
            state->accounts[*index].user[key] = value;
        return json(state->accounts[*index].user);
    });
    // Replaces members of the next link start's answer (once), e.g. {"code": null}.
    service.api.route(QStringLiteral("/_dev/next_start"), Method::Post, [state](const QHttpServerRequest &request) {
        const auto body = jsonBody(request);
        if (!body)
            return detail("body not an object", Status::BadRequest);
        // Consumed by the next start of either kind, web or Telegram.
        state->nextStartChange = *body;
        return json(Json{{"ok", true}});
    });
    // Revokes every token of an account.
    service.api.route(QStringLiteral("/_dev/revoke"), Method::Post, [state](const QHttpServerRequest &request) {
        const auto index = findByEmail(*state, request.query().queryItemValue(QStringLiteral("email")).toStdString());
        if (!index)
            return detail("unknown account", Status::NotFound);
        // Also removes tokens that came from the config file.
        std::erase_if(state->tokens, [&](const auto &entry) { return entry.second == *index; });
        return json(Json{{"ok", true}});
    });

    // Replaces the version endpoint's answer (any JSON value, answered as given).
    service.api.route(QStringLiteral("/_dev/version"), Method::Post, [state](const QHttpServerRequest &request) {
        // Accepts any JSON value, not only an object, unlike jsonBody.
        const QByteArray body = request.body();
        Json value = Json::parse(body.begin(), body.end(), nullptr, false);
        if (value.is_discarded())
            return detail("body is not JSON", Status::BadRequest);
        state->version = std::move(value);
        return json(Json{{"ok", true}});
    });

    // The version endpoint (HTTPS only, like the real one).
    service.secure.route(QStringLiteral("/v1/app/version"), Method::Get, [state] {
        return json(state->version);
    });
}
