// The account service's transport and its handling of unusual answers, against a canned
// HTTP server on loopback (IPv4 and IPv6) and a resolver whose answers the test chooses.
#include <QtTest>

#include "account_test_support.h"
#include "platform/preferences_store.h"
#include "services/account_service.h"

using namespace std::chrono_literals;

namespace {

const QString kHost = QStringLiteral("velmora.test");

// Polls run every 30 ms. Refresh is set to 60 s, far longer than any test here, so no refresh is
// expected among the recorded requests.
AccountServiceTimings fastTimings()
{
    AccountServiceTimings t;
    t.pollInterval = 30ms;
    t.refreshInterval = 60000ms;
    return t;
}

// Lookups get 150 ms, so the 600 ms slow resolver row falls back to the pinned address. Exchanges
// get 400 ms, which bounds the silent-server case.
AccountApiLimits fastLimits()
{
    AccountApiLimits l;
    l.resolveLimit = 150ms;
    l.exchangeLimit = 400ms;
    return l;
}

} // namespace

// Each test builds the servers and a service in init() without calling load(). Answers are keyed
// by path on the canned servers, and each server records every request it receives.
class TestAccountTransport : public QObject {
    Q_OBJECT

    CannedHttpServer *m_v4 = nullptr;
    // Both servers share one port number, one on IPv4 loopback and one on IPv6 loopback, so the
    // body received shows which address the service chose. Both are created in init() and deleted
    // in cleanup().
    CannedHttpServer *m_v6 = nullptr;
    std::shared_ptr<FakeResolver> m_resolver;
    std::shared_ptr<FakeProtection> m_protection;
    std::shared_ptr<RecordingLauncher> m_launcher;
    std::unique_ptr<PreferencesStore> m_store;
    std::unique_ptr<AccountService> m_service;
    ServiceSettings m_settings;

    AccountService &service() { return *m_service; }

    // Waits until no exchange is in flight and every lookup has completed, including slow ones the
    // service gave up on. The servers and fakes then outlive all the work that uses them.
    void settle()
    {
        QTRY_COMPARE_WITH_TIMEOUT(m_service->exchangesInFlight(), 0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(m_resolver->completed, m_resolver->calls, 5000);
    }

private slots:
    void init()
    {
        m_v4 = new CannedHttpServer;
        m_v6 = new CannedHttpServer;
        QVERIFY(m_v4->listen(QHostAddress::LocalHost));
        // The IPv6 server must get the same port as the IPv4 one, because testApiPort names a
        // single port for both. If that port is busy on IPv6, init fails here.
        QVERIFY(m_v6->listen(QHostAddress::LocalHostIPv6, m_v4->port()));
        m_resolver = std::make_shared<FakeResolver>();
        m_protection = std::make_shared<FakeProtection>();
        m_launcher = std::make_shared<RecordingLauncher>();
        m_store = makeMemoryPreferencesStore();
        m_settings = ServiceSettings::defaults();
        m_settings.serviceHost = kHost;
        // The pinned address is the fallback when a lookup fails, is empty or is too slow; it
        // reaches the IPv4 server.
        m_settings.pinnedNodeAddress = QStringLiteral("127.0.0.1");
        m_settings.testApiPort = m_v4->port();
        m_service = makeHttpAccountService(*m_store, m_resolver, m_protection, m_launcher, m_settings,
                                           fastTimings(), fastLimits());
    }

    void cleanup()
    {
        if (m_service) {
            m_service->cancelLinking();
            settle();
        }
        m_service.reset();
        delete m_v4;
        delete m_v6;
    }

    // Where the exchange goes: the first IPv4 address, else the first address, else the
    // pinned address; the Host header always names the service host.
    void chosenAddress_data()
    {
        QTest::addColumn<QList<QHostAddress>>("answer");
        QTest::addColumn<bool>("fail");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("expectV6");

        const QHostAddress v4(QHostAddress::LocalHost);
        const QHostAddress v6(QHostAddress::LocalHostIPv6);
        // A documentation-range address that is never connected to, since the first IPv6 address
        // in the answer is chosen.
        const QHostAddress other(QStringLiteral("2001:db8::1"));  // never reached
        QTest::newRow("IPv4 answer") << QList<QHostAddress>{v4} << false << 0 << false;
        QTest::newRow("IPv6 first, IPv4 later: IPv4") << QList<QHostAddress>{v6, v4} << false << 0 << false;
        QTest::newRow("IPv6 only: first IPv6") << QList<QHostAddress>{v6, other} << false << 0 << true;
        QTest::newRow("lookup fails: pinned") << QList<QHostAddress>{} << true << 0 << false;
        QTest::newRow("empty answer: pinned") << QList<QHostAddress>{} << false << 0 << false;
        // The 600 ms delay exceeds the 150 ms resolve limit, so the pinned address is used even
        // though the late answer would name IPv6.
        QTest::newRow("slow answer: pinned") << QList<QHostAddress>{v6} << false << 600 << false;
    }
    void chosenAddress()
    {
        QFETCH(QList<QHostAddress>, answer);
        QFETCH(bool, fail);
        QFETCH(int, delayMs);
        QFETCH(bool, expectV6);
        m_resolver->answer = answer;
        m_resolver->fail = fail;
        m_resolver->delay = std::chrono::milliseconds(delayMs);
        m_v4->answers["/v1/me"] = CannedHttpServer::response(200, "application/json", "{\"via\":\"v4\"}");
        m_v6->answers["/v1/me"] = CannedHttpServer::response(200, "application/json", "{\"via\":\"v6\"}");

        // A caller's Host header, given here in capitals with another name, must not win over the
        // service host. X-Probe checks that other caller headers pass through.
        const AccountService::Pairs headers{{QStringLiteral("HOST"), QStringLiteral("evil.example")},
                                            {QStringLiteral("X-Probe"), QStringLiteral("1")}};
        const ApiResponse response =
            awaitTask(service().send(QStringLiteral("GET"), QStringLiteral("/v1/me"), std::nullopt, headers));
        QCOMPARE(m_resolver->lastHost, kHost);
        QCOMPARE(response.status, 200);
        QCOMPARE(response.bodyText, expectV6 ? QStringLiteral("{\"via\":\"v6\"}") : QStringLiteral("{\"via\":\"v4\"}"));
        const CannedHttpServer &server = expectV6 ? *m_v6 : *m_v4;
        QCOMPARE(server.requests.size(), 1);
        // Exactly one Host header reaches the server, and it names the service host.
        QCOMPARE(server.requests[0].header("host"), QList<QByteArray>{kHost.toUtf8()});
        QCOMPARE(server.requests[0].header("accept"), QList<QByteArray>{"application/json, */*"});
        QCOMPARE(server.requests[0].header("x-probe"), QList<QByteArray>{"1"});
        // settle() waits out the slow lookup row's pending resolver call before cleanup.
        settle();
    }

    void requestShape()
    {
        m_v4->answers["/v1/auth/link/poll"] = CannedHttpServer::response(404, "text/plain", "nope");
        // The query value mixes a space, "&", "=" and a Cyrillic letter. The request line shows
        // each percent-encoded, the letter as its two UTF-8 bytes.
        const AccountService::Pairs query{{QStringLiteral("code"), QStringLiteral("a b&c=д")}};
        const ApiResponse got = awaitTask(service().send(
            QStringLiteral("POST"), QStringLiteral("/v1/auth/link/poll"), QStringLiteral("{\"x\":\"ё\"}"),
            {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}}, query));
        // A 404 comes back as an ordinary response rather than a thrown error.
        QCOMPARE(got.status, 404);  // an answer, whatever its status
        QCOMPARE(got.bodyText, QStringLiteral("nope"));
        QCOMPARE(m_v4->requests.size(), 1);
        QCOMPARE(m_v4->requests[0].requestLine(),
                 QByteArray("POST /v1/auth/link/poll?code=a%20b%26c%3D%D0%B4 HTTP/1.1"));
        // The body is sent as the UTF-8 bytes of the given string.
        QCOMPARE(m_v4->requests[0].body, QString::fromUtf8("{\"x\":\"ё\"}").toUtf8());
    }

    void bodyDecoding_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        // Decoding follows the content type: JSON without a charset is UTF-8, a named charset is
        // used, and text without one, an unknown charset or no type at all gives Latin-1. Bytes C3
        // A9 therefore give two characters as Latin-1 and one as UTF-8.
        QTest::addColumn<QString>("text");  // empty: send fails
        const QByteArray utf8 = QString::fromUtf8("{\"n\":\"Ёж\"}").toUtf8();
        QTest::newRow("json without charset: UTF-8") << QByteArray("application/json") << utf8 << QString::fromUtf8("{\"n\":\"Ёж\"}");
        QTest::newRow("json, charset given") << QByteArray("application/json; charset=\"utf-8\"") << utf8 << QString::fromUtf8("{\"n\":\"Ёж\"}");
        QTest::newRow("text without charset: Latin-1") << QByteArray("text/plain") << QByteArray("caf\xc3\xa9") << QString::fromLatin1("caf\xc3\xa9");
        QTest::newRow("text, UTF-8 charset") << QByteArray("text/html; charset=UTF-8") << QByteArray("caf\xc3\xa9") << QString::fromUtf8("café");
        QTest::newRow("unknown charset: Latin-1") << QByteArray("text/plain; charset=x-unknown") << QByteArray("\xe9") << QString::fromLatin1("\xe9");
        QTest::newRow("no content type: Latin-1") << QByteArray() << QByteArray("\xe9") << QString::fromLatin1("\xe9");
        // Malformed UTF-8 in a JSON body makes send() throw rather than return text.
        QTest::newRow("json with malformed UTF-8 fails") << QByteArray("application/json") << QByteArray("{\"n\":\"\xff\"}") << QString();
    }
    void bodyDecoding()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        m_v4->answers["/v1/me"] = CannedHttpServer::response(200, contentType, body);
        std::optional<ApiResponse> got;
        std::optional<QString> failure;
        // Any std::exception is caught so the row can check what kind of failure was thrown.
        try {
            got = awaitTask(service().send(QStringLiteral("GET"), QStringLiteral("/v1/me")));
        } catch (const std::exception &e) {
            failure = errorText(e);
        }
        if (text.isEmpty()) {
            QVERIFY(failure);
            // A decoding failure must not count as a transport error.
            QVERIFY2(!AccountService::isTransportError(FormatError(*failure)), qPrintable(*failure));
        } else {
            QVERIFY2(got, qPrintable(failure.value_or(QString())));
            QCOMPARE(got->bodyText, text);
            // bodyBytes keeps the raw bytes whatever the decoding.
            QCOMPARE(got->bodyBytes, body);
            // Header names are looked up in lower case, with the value decoded as Latin-1.
            if (!contentType.isEmpty())
                QCOMPARE(got->headers.at(QStringLiteral("content-type")), QString::fromLatin1(contentType));
        }
    }

    // Failures without an answer carry English descriptions that name their kind.
    void transportFailures_data()
    {
        // "refused" closes both servers, "silent" accepts but never answers so the 400 ms exchange
        // limit ends it, and "close" gives the path an empty canned answer, closing without a
        // reply.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("phrase");
        QTest::newRow("nothing listens") << "refused" << "connection refused";
        QTest::newRow("no answer within the limit") << "silent" << "timed out";
        QTest::newRow("closed without an answer") << "close" << "connection";
    }
    void transportFailures()
    {
        QFETCH(QString, mode);
        QFETCH(QString, phrase);
        // Both servers must be closed, since the choice between IPv4 and IPv6 depends on the
        // resolver's answer.
        if (mode == QLatin1String("refused")) {
            m_v4->close();
            m_v6->close();
        } else if (mode == QLatin1String("silent")) {
            m_v4->silent = true;
        } else {
            m_v4->answers["/v1/me"] = QByteArray();
        }
        QString description;
        try {
            awaitTask(service().send(QStringLiteral("GET"), QStringLiteral("/v1/me")));
        } catch (const PlatformError &e) {
            // Only PlatformError is caught; any other exception type escapes and fails the test.
            description = errorText(e);
        }
        // The phrase is matched case-insensitively against the description.
        QVERIFY2(description.toLower().contains(phrase), qPrintable(description));
        // The same description, wrapped again, must be classed as a transport error.
        QVERIFY(AccountService::isTransportError(PlatformError(description)));
    }

    void isTransportError_data()
    {
        // Classification goes by the description text, case-insensitively. A status failure is not
        // transport unless it quotes a network phrase, as the 502 row below shows against the 500
        // row.
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("transport");
        QTest::newRow("socket") << "SocketException: reset" << true;
        QTest::newRow("timed out") << "Operation timed out" << true;
        QTest::newRow("TimeoutException") << "TimeoutException after 0:00:08" << true;
        QTest::newRow("lookup") << "Failed host lookup: 'x'" << true;
        QTest::newRow("connection, any case") << "CONNECTION reset by peer" << true;
        QTest::newRow("handshake") << "HandshakeException: bad certificate" << true;
        QTest::newRow("ClientException") << "ClientException with no body" << true;
        QTest::newRow("unreachable") << "Network is unreachable" << true;
        QTest::newRow("future") << "Future not completed" << true;
        QTest::newRow("os error") << "errno = 113 (OS Error)" << true;
        QTest::newRow("status failure") << "Bad state: /v1/auth/link/start 500: oops" << false;
        QTest::newRow("status failure quoting a phrase") << "Bad state: 502: upstream connection lost" << true;
        QTest::newRow("format") << "FormatException: bad json" << false;
    }
    void isTransportError()
    {
        QFETCH(QString, description);
        QFETCH(bool, transport);
        QCOMPARE(AccountService::isTransportError(PlatformError(description)), transport);
    }

    // Link starts whose answers lack members, and polls that answer oddly.
    void linkStartAnswers_data()
    {
        // expectOpened may contain PORT, which is replaced by the IPv4 server's port. An empty
        // expectOpened means nothing is opened, and an empty expectCode means no code.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("expectCode");
        QTest::addColumn<QString>("expectOpened");  // empty: nothing opened
        const QString port = QString::number(0);    // replaced below
        // Without deep_link, the code is still pending and the launcher opens nothing.
        QTest::newRow("telegram without deep_link") << "telegram" << QByteArray("{\"code\":\"T1\"}") << "T1" << "";
        QTest::newRow("telegram deep_link unchanged") << "telegram" << QByteArray("{\"code\":\"T2\",\"deep_link\":\"tg://resolve?domain=bot&start=T2\"}") << "T2" << "tg://resolve?domain=bot&start=T2";
        // For web links, a code wins: the opened URL is built from the service host, port and
        // code, and web_url is ignored.
        QTest::newRow("web code wins over web_url") << "web" << QByteArray("{\"code\":\"W1\",\"web_url\":\"https://elsewhere.example/login\"}") << "W1" << "http://velmora.test:PORT/?app_code=W1";
        // Without a code, a path-only web_url is joined to the service host and port and opened,
        // with no code pending.
        QTest::newRow("web without code, path only") << "web" << QByteArray("{\"web_url\":\"/login?x=1\"}") << "" << "http://velmora.test:PORT/login?x=1";
    }
    // Since load() is not called in this class, the start request's compact JSON body carries an
    // empty device_id.
    void linkStartAnswers()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, answer);
        QFETCH(QString, expectCode);
        QFETCH(QString, expectOpened);
        expectOpened.replace(QLatin1String("PORT"), QString::number(m_v4->port()));
        // Web and Telegram starts go to different paths, so the answer is placed on the path the
        // chosen kind requests.
        const QByteArray path = kind == QLatin1String("web") ? "/v1/auth/web/start" : "/v1/auth/link/start";
        m_v4->answers[path] = CannedHttpServer::response(200, "application/json", answer);
        if (kind == QLatin1String("web"))
            awaitTask(service().startWebLink());
        else
            awaitTask(service().startTelegramLink());
        QVERIFY(!service().error());
        QVERIFY(!service().busy());
        // A missing code compares as an empty string against expectCode.
        QCOMPARE(service().linkCode().value_or(QString()), expectCode);
        QCOMPARE(service().linkKind(), std::optional<QString>(kind));
        if (expectOpened.isEmpty())
            QVERIFY(m_launcher->opened.isEmpty());
        else
            QCOMPARE(m_launcher->opened, QList<QUrl>{QUrl(expectOpened)});
        // The request carried the device identifier as compact JSON.
        QCOMPARE(m_v4->requests.value(0).body, QByteArray("{\"device_id\":\"\"}"));
    }

    // An empty answer means both servers are closed. secondLine is the expected start of the
    // error's second line, which carries the failure description.
    void linkStartFailure_data()
    {
        QTest::addColumn<QByteArray>("answer");   // empty: nothing listens
        QTest::addColumn<QString>("secondLine");  // empty: no second line
        QTest::newRow("status 500") << CannedHttpServer::response(500, "text/plain", "oops") << "";
        QTest::newRow("invalid link URL") << CannedHttpServer::response(200, "application/json", "{\"code\":\"C\",\"deep_link\":\"http://bad host/\"}") << "";
        // Only the unreachable row adds a second line, beginning with the transport description.
        QTest::newRow("service unreachable") << QByteArray() << "Connection refused";
        // A bot link that is neither tg: nor https: is never handed to the system.
        QTest::newRow("file link") << CannedHttpServer::response(200, "application/json", "{\"code\":\"C\",\"deep_link\":\"file:///C:/Windows/System32/calc.exe\"}") << "";
        // A file link to a network share is refused like the local file link above.
        QTest::newRow("share") << CannedHttpServer::response(200, "application/json", "{\"code\":\"C\",\"deep_link\":\"file://server/share/setup.exe\"}") << "";
        QTest::newRow("other handler") << CannedHttpServer::response(200, "application/json", "{\"code\":\"C\",\"deep_link\":\"ms-settings:privacy\"}") << "";
        // An http link on another host is refused too.
        QTest::newRow("http elsewhere") << CannedHttpServer::response(200, "application/json", "{\"code\":\"C\",\"deep_link\":\"http://elsewhere.example/tg\"}") << "";
    }
    void linkStartFailure()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, secondLine);
        // Closing both servers makes every address refuse the connection.
        if (answer.isEmpty()) {
            m_v4->close();
            m_v6->close();
        }
        m_v4->answers["/v1/auth/link/start"] = answer;
        awaitTask(service().startTelegramLink());
        // The first line is the generic message naming the service host.
        const QString first = QStringLiteral("Не удалось открыть вход на velmora.test. Попробуй ещё раз.");
        QVERIFY(service().error());
        const QStringList lines = service().error()->split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), first);
        if (secondLine.isEmpty())
            QCOMPARE(lines.size(), 1);
        else
            QVERIFY2(lines.size() == 2 && lines[1].startsWith(secondLine), qPrintable(*service().error()));
        // After a failed start, no code, kind or poll is left, the service is not busy, and
        // nothing was opened, even for links that did parse.
        QVERIFY(!service().linkCode());
        QVERIFY(!service().linkKind());
        QVERIFY(!service().pollTimerActive());
        QVERIFY(!service().busy());
        QVERIFY(m_launcher->opened.isEmpty());
    }

    // A poll that fails or answers oddly changes nothing; "linked" without a user takes
    // the user from the refresh that follows.
    void pollAnswers()
    {
        // The start answers with code P1 and a null web_url. Polls first get 500s, then non-JSON,
        // then "waiting", and none of these changes the service.
        m_v4->answers["/v1/auth/web/start"] =
            CannedHttpServer::response(200, "application/json", "{\"code\":\"P1\",\"web_url\":null}");
        m_v4->answers["/v1/auth/web/poll"] = CannedHttpServer::response(500, "text/plain", "down");
        int changes = 0;
        connect(&service(), &AccountService::changed, this, [&] { ++changes; });
        awaitTask(service().startWebLink());
        QCOMPARE(service().linkCode(), std::optional<QString>(QStringLiteral("P1")));
        // Three requests means the start plus at least two failed polls.
        QTRY_VERIFY(m_v4->requests.size() >= 3);
        m_v4->answers["/v1/auth/web/poll"] = CannedHttpServer::response(200, "application/json", "not json");
        // The request count at this point is the baseline for counting the polls that follow.
        const auto polled = m_v4->requests.size();
        QTRY_VERIFY(m_v4->requests.size() >= polled + 2);
        m_v4->answers["/v1/auth/web/poll"] = CannedHttpServer::response(200, "application/json", "{\"status\":\"waiting\"}");
        QTRY_VERIFY(m_v4->requests.size() >= polled + 4);
        // Only the link start's own two notifications occurred; none of the odd poll answers
        // emitted a change.
        QCOMPARE(changes, 2);  // start and end of the link start only
        QCOMPARE(service().linkCode(), std::optional<QString>(QStringLiteral("P1")));
        QVERIFY(!service().error());
        // Polls are GETs carrying the code in the query.
        QVERIFY(m_v4->requests.last().requestLine().startsWith("GET /v1/auth/web/poll?code=P1 "));

        m_v4->answers["/v1/me"] = CannedHttpServer::response(200, "application/json", "{\"id\":5,\"email\":\"me@x.test\"}");
        // A "linked" answer with a null user is completed by the /v1/me answer above, which
        // supplies the label.
        m_v4->answers["/v1/auth/web/poll"] = CannedHttpServer::response(200, "application/json", "{\"status\":\"linked\",\"token\":\"tok-5\",\"user\":null}");
        QTRY_VERIFY(service().signedIn() && service().syncTimerActive());  // sign-in finished
        QCOMPARE(service().token(), std::optional<QString>(QStringLiteral("tok-5")));
        QCOMPARE(service().user()->label(), QStringLiteral("me@x.test"));
        QVERIFY(!service().linkCode());
        QVERIFY(!service().pollTimerActive());
        QVERIFY(service().syncTimerActive());
        // The poll's token is stored protected as the single item.
        QCOMPARE(m_protection->items.size(), size_t(1));
        QCOMPARE(m_protection->items.begin()->second, QStringLiteral("tok-5"));
    }

    // The e-mail is sent trimmed, the password as typed; odd answers give their messages.
    void emailAnswers_data()
    {
        // Each row places one answer on the login or register path and expects the exact error. A
        // JSON "detail" is shown as it is, a missing detail gives "status: body", and 409 maps to
        // the taken-address message. A detail quoting a network phrase gives the unreachable
        // message.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("error");
        QTest::newRow("register 401: detail") << "/v1/auth/register" << CannedHttpServer::response(401, "application/json", "{\"detail\":\"Нет\"}") << "Нет";
        QTest::newRow("register 401 without detail") << "/v1/auth/register" << CannedHttpServer::response(401, "application/json", "{\"x\":1}") << "401: {\"x\":1}";
        QTest::newRow("login 409") << "/v1/auth/login" << CannedHttpServer::response(409, "application/json", "{}") << "Этот email уже зарегистрирован. Войди или укажи другой.";
        QTest::newRow("detail quoting a network phrase") << "/v1/auth/login" << CannedHttpServer::response(503, "application/json", "{\"detail\":\"upstream connection lost\"}") << "Сервер velmora.test недоступен. Проверь интернет.";
        // A 200 answer lacking a user object fails with an English message rather than signing in.
        QTest::newRow("200 without user") << "/v1/auth/login" << CannedHttpServer::response(200, "application/json", "{\"token\":\"t\"}") << "The service's answer has no user object";
        QTest::newRow("body not JSON") << "/v1/auth/login" << CannedHttpServer::response(502, "text/html", "<html>") << "The service's answer (status 502) is not a JSON object";
    }
    void emailAnswers()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        m_v4->answers[path.toUtf8()] = answer;
        // The e-mail is padded with blanks and a tab, and the password has spaces of its own.
        if (path.endsWith(QLatin1String("register")))
            awaitTask(service().registerWithEmail(QStringLiteral("  a@b.test \t"), QStringLiteral(" pw ")));
        else
            awaitTask(service().loginWithEmail(QStringLiteral("  a@b.test \t"), QStringLiteral(" pw ")));
        QCOMPARE(service().error(), std::optional<QString>(error));
        QVERIFY(!service().busy());
        QVERIFY(!service().signedIn());
        // The body is compact JSON with the trimmed e-mail, the password as typed and an empty
        // device_id, since load() is not called.
        QCOMPARE(m_v4->requests.value(0).body, QByteArray("{\"email\":\"a@b.test\",\"password\":\" pw \",\"device_id\":\"\"}"));
    }
};

QTEST_GUILESS_MAIN(TestAccountTransport)
#include "tst_account_transport.moc"
