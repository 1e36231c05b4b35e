#pragma once

// Helpers for the account tests: the stand-in service as a child process, a canned HTTP
// server on loopback, and fakes for what cannot run here (DNS answers, a browser) or
// must be switched off (the keyring).

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>

#include <nlohmann/json.hpp>

#include "models/errors.h"
#include "platform/data_protection.h"
#include "platform/name_resolver.h"
#include "platform/url_launcher.h"
#include "services/account_api_client.h"
#include "services/account_service.h"

// Runs a task to its end on the event loop and gives its value, passing on its failure
// (QCoro::waitFor alone never returns when the task fails).
template <class T>
T awaitTask(QCoro::Task<T> task)
{
    std::exception_ptr error;
    auto wrapper = [&]() -> QCoro::Task<std::optional<T>> {
        try {
            co_return co_await task;
        } catch (...) {
            error = std::current_exception();
        }
        co_return std::nullopt;
    };
    std::optional<T> result = QCoro::waitFor(wrapper());
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void awaitTask(QCoro::Task<void> task)
{
    std::exception_ptr error;
    auto wrapper = [&]() -> QCoro::Task<bool> {
        try {
            co_await task;
        } catch (...) {
            error = std::current_exception();
        }
        co_return true;
    };
    QCoro::waitFor(wrapper());
    if (error)
        std::rethrow_exception(error);
}

// A program of the build tree, found from the test executable upwards (or $VAR).
inline QString locateBuildProgram(const QString &relativePath, const char *envVar)
{
    const QString fromEnv = qEnvironmentVariable(envVar);
    if (!fromEnv.isEmpty())
        return fromEnv;
    QDir dir(QCoreApplication::applicationDirPath());
    for (int i = 0; i < 5; ++i) {
        const QString candidate = dir.filePath(relativePath);
        if (QFileInfo(candidate).isExecutable())
            return candidate;
        if (!dir.cdUp())
            break;
    }
    return {};
}

// A file of the source tree (the build tree lies inside it), found from the test
// executable upwards.
inline QString sourceTreeFile(const QString &relativePath)
{
    QDir dir(QCoreApplication::applicationDirPath());
    for (int i = 0; i < 6; ++i) {
        const QString candidate = dir.filePath(relativePath);
        if (QFileInfo::exists(candidate))
            return candidate;
        if (!dir.cdUp())
            break;
    }
    return {};
}

// The stand-in service, started as a child process; ports come from its first line.
class DevServiceProcess {
public:
    ~DevServiceProcess() { stop(); }

    // Starts it; false (with `failure` set) when it cannot be started.
    bool start(const QStringList &args = {})
    {
        const QString program = locateBuildProgram(
            QStringLiteral("tools/devservice/velmora-devservice"), "VELMORA_DEVSERVICE");
        if (program.isEmpty()) {
            failure = QStringLiteral("velmora-devservice not found (build it, or set VELMORA_DEVSERVICE)");
            return false;
        }
        process.setProgram(program);
        process.setArguments(args);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
        if (!process.waitForStarted(5000) || !process.waitForReadyRead(10000)) {
            failure = QStringLiteral("velmora-devservice did not start: %1").arg(process.errorString());
            return false;
        }
        while (!process.canReadLine() && process.waitForReadyRead(5000)) {
        }
        const QByteArray line = process.readLine();
        const auto ports = nlohmann::json::parse(line.toStdString(), nullptr, false);
        if (!ports.is_object() || !ports.contains("api_port")) {
            failure = QStringLiteral("unexpected first line: %1").arg(QString::fromUtf8(line));
            return false;
        }
        apiPort = ports["api_port"].get<int>();
        tlsPort = ports.value("tls_port", 0);
        nodePort = ports.value("node_port", 0);
        return true;
    }

    void stop()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(3000)) {
                process.kill();
                process.waitForFinished(3000);
            }
        }
    }

    QProcess process;
    QString failure;
    int apiPort = 0;
    int tlsPort = 0;
    int nodePort = 0;
};

// A self-signed certificate for localhost that is its own CA, with its key, written into
// `dir` as cert.pem and key.pem (for the stand-in service's HTTPS port). False when
// openssl fails.
inline bool makeLocalhostCertificate(const QString &dir)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                   QStringLiteral("-keyout"), dir + QStringLiteral("/key.pem"),
                   QStringLiteral("-out"), dir + QStringLiteral("/cert.pem")});
    return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}

struct HttpResult {
    int status = 0;
    QByteArray body;
};

// One plain request from the test itself (a browser opening a page, a control route).
inline HttpResult httpRequest(const QByteArray &method, const QUrl &url, const QByteArray &body = {})
{
    QNetworkAccessManager client;
    client.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(url);
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    std::unique_ptr<QNetworkReply> reply(client.sendCustomRequest(request, method, body));
    QCoro::waitFor(qCoro(reply.get()).waitForFinished());
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

// A loopback HTTP server that answers each path with canned bytes and records requests.
class CannedHttpServer {
public:
    struct Request {
        QByteArray head;  // request line and headers
        QByteArray body;
        QByteArray requestLine() const { return head.left(head.indexOf("\r\n")); }
        // Every value of a header, by case-insensitive name.
        QList<QByteArray> header(const QByteArray &name) const
        {
            QList<QByteArray> values;
            for (const QByteArray &line : head.split('\n').mid(1)) {
                const qsizetype colon = line.indexOf(':');
                if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                    values << line.mid(colon + 1).trimmed();
            }
            return values;
        }
    };

    // Raw answer for a path (without query); the fallback answers every other path.
    std::map<QByteArray, QByteArray> answers;
    QByteArray fallback = response(404, "application/json", "{\"detail\":\"not found\"}");
    bool silent = false;  // accept, read, never answer
    QList<Request> requests;

    static QByteArray response(int status, const QByteArray &contentType, const QByteArray &body,
                               const QByteArray &extraHeaders = {})
    {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " X\r\n";
        if (!contentType.isEmpty())
            out += "Content-Type: " + contentType + "\r\n";
        out += extraHeaders;
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
        return out + body;
    }

    bool listen(const QHostAddress &address, quint16 port = 0)
    {
        if (!m_server.listen(address, port))
            return false;
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    Request request{buffer->left(end), buffer->mid(end + 4)};
                    const auto length = request.header("content-length");
                    if (!length.isEmpty() && request.body.size() < length.first().toLongLong())
                        return;
                    buffer->clear();
                    requests << request;
                    if (silent)
                        return;
                    QByteArray target = request.requestLine().split(' ').value(1);
                    target = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
                    const auto it = answers.find(target);
                    socket->write(it == answers.end() ? fallback : it->second);
                    socket->disconnectFromHost();
                });
            }
        });
        return true;
    }
    quint16 port() const { return m_server.serverPort(); }
    void close() { m_server.close(); }

private:
    QTcpServer m_server;
};

// Name resolution with answers chosen by the test.
class FakeResolver final : public NameResolver {
public:
    QList<QHostAddress> answer{QHostAddress(QHostAddress::LocalHost)};
    bool fail = false;
    std::chrono::milliseconds delay{0};
    int calls = 0;
    int completed = 0;
    QString lastHost;

    QCoro::Task<QList<QHostAddress>> resolve(QString host) override
    {
        ++calls;
        lastHost = host;
        const bool failing = fail;
        const QList<QHostAddress> addresses = answer;
        const auto wait = delay;
        int *done = &completed;  // the resolver outlives every lookup in these tests
        if (wait.count() > 0)
            co_await QCoro::sleepFor(wait);
        ++*done;
        if (failing)
            throw PlatformError(QStringLiteral("Failed host lookup: '%1'").arg(host));
        co_return addresses;
    }
};

// Protection that keeps secrets in memory, can be switched off, and never stores a
// secret in its stored value.
class FakeProtection final : public DataProtection {
public:
    bool available = true;
    bool held = false;  // protect() waits until this is false again (a slow keyring)
    int protectCalls = 0;
    std::map<QString, QString> items;
    int counter = 0;

    QCoro::Task<QString> protect(QString secret) override
    {
        ++protectCalls;
        while (held)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        if (!available)
            throw PlatformError(QStringLiteral("No protection facility answers"));
        const QString key = QStringLiteral("fake-protected:%1").arg(++counter);
        items[key] = secret;
        co_return key;
    }
    QCoro::Task<Unprotected> unprotect(QString stored) override
    {
        if (!stored.startsWith(QLatin1String("fake-protected:")))
            co_return Unprotected{Unprotected::Kind::notProtected, stored};
        if (!available)
            co_return Unprotected{Unprotected::Kind::unavailable, {}};
        const auto it = items.find(stored);
        if (it == items.end())
            co_return Unprotected{Unprotected::Kind::lost, {}};
        co_return Unprotected{Unprotected::Kind::secret, it->second};
    }
    QCoro::Task<void> discard(QString stored) override
    {
        items.erase(stored);
        co_return;
    }
};

// Records the URLs it is asked to open instead of starting a browser.
class RecordingLauncher final : public UrlLauncher {
public:
    QList<QUrl> opened;
    bool answer = true;
    QCoro::Task<bool> open(QUrl url) override
    {
        opened << url;
        co_return answer;
    }
};

// The account service as the application assembles it: over the real HTTP client to the
// service host (in tests, the stand-in service or a canned server on loopback).
inline std::unique_ptr<AccountService> makeHttpAccountService(
    PreferencesStore &store, std::shared_ptr<NameResolver> resolver, std::shared_ptr<DataProtection> protection,
    std::shared_ptr<UrlLauncher> launcher, const ServiceSettings &settings, AccountServiceTimings timings = {},
    AccountApiLimits limits = {})
{
    auto api = std::make_shared<HttpAccountApiClient>(std::move(resolver), settings, limits);
    return std::make_unique<AccountService>(
        AccountServicePlatform{&store, std::move(api), std::move(protection), std::move(launcher)}, settings,
        timings);
}
