/*
 * Measures latency to the VPN node. probeWhileConnected resolves the node once, then tries a
 * direct TCP connect, a PowerShell script that times the same connect, and an HTTP GET of /health,
 * each through minSamples, and keeps the first method that yields a value. Every sampler turns
 * failures and time-outs into an empty sample and filters values through inRange; elapsed time
 * comes from the injectable monotonicMicros clock, which the constructor defaults to the steady
 * clock.
 */
#include "services/net_probe.h"

#include <chrono>

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QUrl>

#include "models/errors.h"
#include "platform/later_deleter.h"
#include "platform/name_resolver.h"
#include "platform/network_errors.h"
#include "platform/script_runner.h"
#include "platform/signal_latch.h"
#include "services/service_settings.h"

Q_LOGGING_CATEGORY(lcProbe, "velmora.probe")

namespace {

// A text placed inside a single-quoted PowerShell string literal.
QString singleQuoted(const QString &text)
{
    // Doubling each single quote is how PowerShell escapes it inside a '...' literal, so a path
    // such as it's becomes it''s and cannot end the string early.
    QString out = text;
    out.replace(QLatin1Char('\''), QStringLiteral("''"));
    return out;
}

qint64 microsSinceEpoch()
{
    using namespace std::chrono;
    // Wall-clock microseconds, used only to give the temporary script and result files distinct
    // names; the measurements use the monotonic clock instead.
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

NetProbeOptions NetProbeOptions::fromSettings(const ServiceSettings &settings)
{
    NetProbeOptions options;
    options.pinnedNodeAddress = settings.pinnedNodeAddress;
    options.serviceHost = settings.serviceHost;
    return options;
}

NetProbe::NetProbe(NetProbeOptions options, std::shared_ptr<NameResolver> resolver,
                   std::unique_ptr<ScriptRunner> powerShell)
    : m_options(std::move(options)), m_resolver(std::move(resolver)), m_powerShell(std::move(powerShell))
{
    if (!m_options.monotonicMicros) {
        m_options.monotonicMicros = [] {
            using namespace std::chrono;
            return static_cast<qint64>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
        };
    }
}

NetProbe::~NetProbe() = default;

ProbeSample NetProbe::inRange(qint64 ms)
{
    if (ms < kMinMs || ms > kMaxMs)
        return std::nullopt;
    return static_cast<int>(ms);
}

ProbeSample NetProbe::connectSample(qint64 micros)
{
    // Truncates to whole milliseconds, so 12999 µs gives 12. Only a sub-millisecond connect is
    // lifted: 400 µs rounds up to 1 and is raised to kMinMs, giving 5; a connect of 1 to 4 ms
    // stays below kMinMs and inRange drops it.
    qint64 ms = micros / 1000;
    if (ms == 0) {
        ms = (micros + 999) / 1000;
        if (ms < kMinMs)
            ms = kMinMs;
    }
    return inRange(ms);
}

QString NetProbe::powerShellScript(const QString &resultPath, const QString &address)
{
    return QStringLiteral("$ErrorActionPreference = 'Stop'\n"
                          "$out = '%1'\n"
                          "$sw = [Diagnostics.Stopwatch]::StartNew()\n"
                          "$c = New-Object Net.Sockets.TcpClient\n"
                          "try {\n"
                          "  $iar = $c.BeginConnect('%2', 443, $null, $null)\n"
                          "  if (-not $iar.AsyncWaitHandle.WaitOne(3000)) { exit 2 }\n"
                          "  $c.EndConnect($iar)\n"
                          "  $sw.Stop()\n"
                          "  [IO.File]::WriteAllText($out, [string]$sw.ElapsedMilliseconds)\n"
                          "  exit 0\n"
                          "} finally {\n"
                          "  try { $c.Close() } catch {}\n"
                          "}\n")
        .arg(singleQuoted(resultPath), singleQuoted(address));
}

QCoro::Task<ProbeSample> NetProbe::minSamples(const Sampler &sample, int n)
{
    // The warm-up's outcome is discarded even when it holds a value; only the n runs after it can
    // set the minimum.
    co_await sample();  // warm-up, not counted
    ProbeSample best;
    for (int i = 0; i < n; ++i) {
        const ProbeSample outcome = co_await sample();
        // Empty samples are skipped without ending the loop, so with n = 3 and outcomes none, 40,
        // 25 the result is 25; a value of 30 or less stops at once.
        if (!outcome)
            continue;
        if (!best || *outcome < *best)
            best = outcome;
        if (*best <= kEarlyStopMs)
            break;
    }
    co_return best;
}

QCoro::Task<ProbeResult> NetProbe::probeWhileConnected(std::optional<QString> host)
{
    // Samplers and the result are named variables: GCC 12 destroys some temporaries of a
    // co_await or co_return expression twice.
    const QString address = co_await resolveNodeIp(host);
    const Sampler tcp = [this, address] { return tcpConnectMs(address); };
    const Sampler ps = [this, address] { return windowsTcpMs(address); };
    const Sampler http = [this, address] { return httpHealthMs(address); };

    ProbeResult result;
    // reach is always online here; with no sample, pingMs stays empty and method stays
    // "connected".
    result.reach = ProtoReach::online;
    result.method = QStringLiteral("connected");
    // A later method runs only when every earlier one gave no value: TCP gets three counted runs,
    // PowerShell and HTTP two each, each after its warm-up.
    if (const ProbeSample v = co_await minSamples(tcp); v) {
        result.pingMs = v;
        result.method = QStringLiteral("TCP");
    } else if (const ProbeSample w = co_await minSamples(ps, 2); w) {
        result.pingMs = w;
        result.method = QStringLiteral("PS");
    } else if (const ProbeSample h = co_await minSamples(http, 2); h) {
        result.pingMs = h;
        result.method = QStringLiteral("HTTP");
    }
    co_return result;
}

QCoro::Task<QString> NetProbe::resolveNodeIp(std::optional<QString> host)
{
    const QString name = (host && !host->isEmpty()) ? *host : m_options.pinnedNodeAddress;
    if (isIpLiteral(name))
        co_return name;
    const QList<QHostAddress> answer = co_await resolveWithin(m_resolver, name, m_options.resolveTimeout);
    // Only an IPv4 answer is used; a lookup whose answer holds no IPv4 address falls back to the
    // pinned address.
    const std::optional<QHostAddress> v4 = firstIpv4(answer);
    QString address = v4 ? v4->toString() : QString();
    if (address.isEmpty()) {
        qCDebug(lcProbe) << "no IPv4 address for the node; probing the pinned address";
        address = m_options.pinnedNodeAddress;
    }
    co_return address;
}

QCoro::Task<ProbeSample> NetProbe::tcpConnectMs(QString address)
{
    const qint64 started = m_options.monotonicMicros();
    QHostAddress target;
    // A text that is not an IP address gives no sample; tcpConnectMs does not resolve names
    // itself.
    if (!target.setAddress(address))
        co_return std::nullopt;

    QTcpSocket socket;
    SignalLatch connected;
    // The lambdas capture by reference; using the latch as context object disconnects them when
    // the latch is destroyed with the coroutine frame.
    QObject::connect(&socket, &QTcpSocket::connected, &connected, [&] { connected.fire(true); });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &connected, [&] { connected.fire(false); });
    socket.connectToHost(target, m_options.tcpPort);
    // No outcome means the connect limit passed; false means the socket reported an error. Either
    // way the socket is aborted and no sample is given.
    const std::optional<bool> outcome = co_await waitForLatch(connected, m_options.connectTimeout);
    if (!outcome || !*outcome) {
        socket.abort();
        co_return std::nullopt;
    }
    // Elapsed time is taken right after the connect, so the orderly close below does not count.
    const qint64 micros = m_options.monotonicMicros() - started;

    SignalLatch closed;
    QObject::connect(&socket, &QTcpSocket::disconnected, &closed, [&] { closed.fire(true); });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &closed, [&] { closed.fire(false); });
    socket.disconnectFromHost();
    // An already unconnected socket emits no disconnected signal, so the wait is skipped;
    // otherwise the close gets at most the connect limit before the abort.
    if (socket.state() != QAbstractSocket::UnconnectedState)
        co_await waitForLatch(closed, m_options.connectTimeout);
    socket.abort();
    co_return connectSample(micros);
}

QCoro::Task<ProbeSample> NetProbe::windowsTcpMs(QString address)
{
    if (!m_powerShell)
        co_return std::nullopt;  // no PowerShell on this system

    const QString stamp = QString::number(microsSinceEpoch());
    const QString dir = m_options.tempDir.isEmpty() ? QDir::tempPath() : m_options.tempDir;
    // Script and result share one base name, with native separators because both paths are handed
    // to PowerShell.
    const QString base = QDir::toNativeSeparators(dir + QStringLiteral("/vlp_ping_") + stamp);
    const QString scriptPath = base + QStringLiteral(".ps1");
    const QString resultPath = base + QStringLiteral(".txt");

    ProbeSample result;
    try {
        std::unique_ptr<HeldFile> held =
            m_powerShell->writeHeld(scriptPath, powerShellScript(resultPath, address).toUtf8());
        const QStringList arguments{QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"),
                                    QStringLiteral("Bypass"), QStringLiteral("-File"), scriptPath};
        const std::optional<int> exitCode =
            co_await m_powerShell->run(m_options.powerShellProgram, arguments, m_options.powerShellWait);
        // The held script is released once the run is over, before the result file is read.
        held.reset();
        QFile file(resultPath);
        // A value counts only when the script exited 0, which it does after writing the elapsed
        // milliseconds; exit 2 means its connect wait ran out.
        if (exitCode == 0 && file.exists() && file.open(QIODevice::ReadOnly)) {
            bool ok = false;
            const qint64 ms = QString::fromUtf8(file.readAll()).trimmed().toLongLong(&ok, 10);
            if (ok)
                result = inRange(ms);
        }
    } catch (const std::exception &e) {
        qCDebug(lcProbe) << "PowerShell sample failed:" << errorText(e);
        result = std::nullopt;
    }
    QFile::remove(scriptPath);
    QFile::remove(resultPath);
    co_return result;
}

QCoro::Task<ProbeSample> NetProbe::httpHealthMs(QString address)
{
    const qint64 started = m_options.monotonicMicros();

    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(address);
    if (m_options.httpPort != 80)
        url.setPort(m_options.httpPort);
    url.setPath(QStringLiteral("/health"));
    if (!url.isValid() || url.host().isEmpty())
        co_return std::nullopt;

    // A client of its own, so that closing it drops its connection.
    LaterPtr<QNetworkAccessManager> client(new QNetworkAccessManager);
    // A transfer timeout of 0 turns off the manager's own inactivity limit; the latches below set
    // the limits instead.
    client->setTransferTimeout(0);
    QNetworkRequest request(url);
    request.setRawHeader("Host", m_options.serviceHost.toUtf8());
    // Redirects are not followed: a 3xx answer is itself an HTTP status and counts.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    LaterPtr<QNetworkReply> reply(client->get(request));

    SignalLatch sent;
    SignalLatch answered;
    SignalLatch finished;
    QObject::connect(reply.get(), &QNetworkReply::requestSent, &sent, [&] { sent.fire(true); });
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &answered, [&] { answered.fire(true); });
    // finished fires all three latches, so a reply that ends early, for example with an error
    // before its request was sent, does not leave the waits below running to their limits.
    QObject::connect(reply.get(), &QNetworkReply::finished, &finished, [&] {
        sent.fire(true);
        answered.fire(true);
        finished.fire(true);
    });

    // At most the connect limit to open the connection and send, the same again for the
    // answer to begin; the body is read to its end without a limit.
    bool timedOut = !(co_await waitForLatch(sent, m_options.connectTimeout));
    if (!timedOut)
        timedOut = !(co_await waitForLatch(answered, m_options.connectTimeout));
    if (timedOut) {
        reply->abort();
    } else {
        // The body is drained as it arrives, so the reply's buffer does not grow while the code
        // waits for finished.
        QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [r = reply.get()] { r->readAll(); });
        co_await waitForLatch(finished, std::chrono::milliseconds(-1));
    }
    const qint64 ms = (m_options.monotonicMicros() - started) / 1000;
    // Any HTTP status counts, but only with the whole body read.
    const bool httpAnswer = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()
                            && !isTransportFailure(reply->error());
    reply.reset();
    client.reset();
    // Example: a complete 404 answer after 85 ms gives 85.
    if (timedOut || !httpAnswer)
        co_return std::nullopt;
    co_return inRange(ms);
}

