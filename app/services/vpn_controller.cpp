/*
 * Keeps the profile list and the active profile, stored in a PreferencesStore, and drives a
 * TunnelEngine through connect, disconnect and the core's own exit, publishing each change through
 * notify(). load() reads the stored list, keeps a text it cannot read in full under a backup key,
 * chooses the active profile and rewrites old links of the service's nodes. importUri() and
 * syncAccountVpnLink() merge or drop profiles and persist them. connect() starts the engine, then
 * runs a session timer and, after a settle delay, a repeating latency probe. A session counter,
 * bumped when a connection comes up and on each disconnect, lets coroutines that resume late drop
 * their results, and QPointer guards stop them touching a destroyed controller.
 */
#include "services/vpn_controller.h"

#include <algorithm>

#include <QDateTime>
#include <QLoggingCategory>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QCoro/QCoroTimer>

#include "models/errors.h"
#include "models/profile_list.h"
#include "models/uri_reader.h"
#include "platform/preferences_store.h"
#include "services/precise_wait.h"

Q_LOGGING_CATEGORY(lcController, "velmora.controller")

namespace {

const QString kProfilesKey = QStringLiteral("profiles_json");
const QString kActiveProfileKey = QStringLiteral("active_profile_id");
// Where a stored profile list that cannot be read in full is kept, so that nothing is lost
// when the list is next rewritten.
const QString kProfilesBackupKey = QStringLiteral("profiles_json_backup");

QString unrecognisedLinkMessage() { return QStringLiteral("Не распознал ссылку. Для Connect нужен hysteria2/hy2."); }
QString noProfileMessage() { return QStringLiteral("Нет VPN-профиля — войди в аккаунт"); }

// What makes two profiles the same server: host and port, two absent ports counting as
// equal. None when the profile names no host.
std::optional<QString> endpointKey(const VpnProfile &profile)
{
    const std::optional<QString> host = profile.endpointHost();
    if (!host)
        return std::nullopt;
    const std::optional<int> port = profile.endpointPort();
    // Host h on port 443 gives "443:h"; with no port it gives "-:h", so two portless profiles on h
    // match each other.
    return (port ? QString::number(*port) : QStringLiteral("-")) + QLatin1Char(':') + *host;
}

// The list after an import: the imported profiles first, in their order, then the stored
// ones. A profile goes when an imported profile before it (for stored ones: any imported
// profile) has its uri or its server. This is the result of taking the imported profiles
// from the last to the first, each removing every profile with its uri or server and then
// taking the head of the list; done with sets, in linear time.
std::vector<VpnProfile> mergeImported(const std::vector<VpnProfile> &imported, const std::vector<VpnProfile> &stored)
{
    QSet<QString> uris;
    QSet<QString> endpoints;
    uris.reserve(static_cast<qsizetype>(imported.size()));
    endpoints.reserve(static_cast<qsizetype>(imported.size()));
    std::vector<VpnProfile> merged;
    merged.reserve(imported.size() + stored.size());
    for (const VpnProfile &profile : imported) {
        const std::optional<QString> key = endpointKey(profile);
        // The keys are inserted even for a skipped profile. Example: imported A (uri u1, server s)
        // and B (uri u2, server s) keep only A, and a stored C on server s is dropped as well.
        if (!uris.contains(profile.uri()) && !(key && endpoints.contains(*key)))
            merged.push_back(profile);
        uris.insert(profile.uri());
        if (key)
            endpoints.insert(*key);
    }
    for (const VpnProfile &profile : stored) {
        // Stored profiles are checked against the imported keys only, not against one another, so
        // duplicates already among the stored ones stay.
        if (uris.contains(profile.uri()))
            continue;
        const std::optional<QString> key = endpointKey(profile);
        if (key && endpoints.contains(*key))
            continue;
        merged.push_back(profile);
    }
    return merged;
}

// Sets a query parameter in place, or appends it when absent.
void setParameter(std::vector<std::pair<QString, QString>> &parameters, const QString &key, const QString &value)
{
    // Only the first entry with the key is replaced; later entries with the same key keep their
    // values.
    for (auto &[k, v] : parameters) {
        if (k == key) {
            v = value;
            return;
        }
    }
    parameters.emplace_back(key, value);
}

const QString *findParameter(const std::vector<std::pair<QString, QString>> &parameters, const QString &key)
{
    for (const auto &[k, v] : parameters) {
        if (k == key)
            return &v;
    }
    return nullptr;
}

} // namespace

VpnController::VpnController(std::unique_ptr<TunnelEngine> engine, PreferencesStore &store, ServiceSettings settings,
                             std::unique_ptr<LatencyProbe> probe, VpnControllerTiming timing, QObject *parent)
    : QObject(parent)
    , m_engine(std::move(engine))
    , m_store(store)
    , m_settings(std::move(settings))
    , m_probe(std::move(probe))
    , m_timing(std::move(timing))
{
    // The session timer reads the time through this function, so it must never be empty.
    if (!m_timing.now)
        m_timing.now = [] { return QDateTime::currentDateTime(); };
    // The log tail is read when the signal arrives, so it holds the core's output up to its exit.
    QObject::connect(m_engine.get(), &TunnelEngine::coreExited, this,
                     [this](int exitCode) { onTunnelExit(exitCode, m_engine->logTail()); });
}

VpnController::~VpnController()
{
    // The engine goes with the controller: its last words must not reach a dead object.
    m_engine->disconnect(this);
}

bool VpnController::isServiceNodeHost(const QString &host) const
{
    // A setting left empty matches nothing.
    for (const QString *setting : {&m_settings.serviceHost, &m_settings.pinnedNodeAddress, &m_settings.legacyNodeAddress}) {
        if (!setting->isEmpty() && host == *setting)
            return true;
    }
    return false;
}

// --- Profiles and persistence ---------------------------------------------------------

void VpnController::persist()
{
    // With no active profile the earlier stored id is left in place; load() ignores an id that
    // matches no profile and falls back to the first one.
    m_store.write(kProfilesKey, profileListToJson(m_profiles));
    if (m_activeProfile)
        m_store.write(kActiveProfileKey, m_activeProfile->id());
}

void VpnController::keepUnreadableProfiles(const QString &text)
{
    try {
        // The same text overwrites the same backup; a different text goes under a key with a
        // millisecond suffix, so both are kept. A failed read or write is only logged, so loading
        // goes on.
        const std::optional<QString> earlier = m_store.read(kProfilesBackupKey);
        QString key = kProfilesBackupKey;
        // An earlier backup of another text is kept too.
        if (earlier && *earlier != text)
            key += QLatin1Char('_') + QString::number(QDateTime::currentMSecsSinceEpoch());
        m_store.write(key, text);
        qCWarning(lcController) << "the stored profile list was kept under" << key;
    } catch (const std::exception &e) {
        qCWarning(lcController) << "the stored profile list could not be kept:" << errorText(e);
    }
}

QCoro::Task<void> VpnController::load()
{
    m_profiles.clear();
    const std::optional<QString> text = m_store.read(kProfilesKey);
    if (text && !text->isEmpty()) {
        StoredProfileList stored = profileListFromJson(*text);
        if (!stored.isArray)
            qCWarning(lcController) << "the stored profile list is not a JSON array; starting with no profiles";
        if (stored.skipped > 0)
            qCWarning(lcController) << stored.skipped << "stored profile entries could not be read and were skipped";
        m_profiles = std::move(stored.profiles);
        // The list read so far is kept in memory; the full stored text is saved aside before
        // anything can rewrite it.
        if (stored.incomplete())
            keepUnreadableProfiles(*text);
    }

    m_activeProfile.reset();
    // No stored id, or one that matches no profile, leaves the first profile active; an empty list
    // leaves none.
    if (const std::optional<QString> activeId = m_store.read(kActiveProfileKey)) {
        const auto it = std::find_if(m_profiles.begin(), m_profiles.end(),
                                     [&](const VpnProfile &p) { return p.id() == *activeId; });
        if (it != m_profiles.end())
            m_activeProfile = *it;
    }
    if (!m_activeProfile && !m_profiles.empty())
        m_activeProfile = m_profiles.front();

    // Runs after the active profile is chosen, so that an upgraded profile can replace it.
    upgradeLegacyShareLinks();
    notify();
    ensureProbeLoop();
    co_return;
}

void VpnController::upgradeLegacyShareLinks()
{
    int upgraded = 0;
    bool warnedNoPassword = false;
    for (VpnProfile &stored : m_profiles) {
        const std::optional<QString> host = stored.endpointHost();
        const std::optional<int> port = stored.endpointPort();
        if (!host)
            continue;
        const bool oldNode = (!m_settings.pinnedNodeAddress.isEmpty() && *host == m_settings.pinnedNodeAddress)
            || (!m_settings.legacyNodeAddress.isEmpty() && *host == m_settings.legacyNodeAddress);
        const bool serviceHost = !m_settings.serviceHost.isEmpty() && *host == m_settings.serviceHost;
        // Only profiles on the service host or a node address, and on kServicePort, are
        // considered; others keep their links.
        if (!(serviceHost || oldNode) || port != kServicePort)
            continue;

        try {
            std::optional<ParsedUri> uri = readUri(stored.uri());
            if (!uri || uri->host.isEmpty())
                continue;
            bool changed = false;
            // An old node address is replaced by the service host, which is a change even when the
            // query needs nothing.
            if (oldNode) {
                uri->host = m_settings.serviceHost;
                changed = true;
            }
            QString text = uri->toString();
            std::vector<std::pair<QString, QString>> parameters = uri->queryParameters();
            const QString *obfs = findParameter(parameters, QStringLiteral("obfs"));
            // Only a link with no obfs value, or an empty one, gets salamander with the configured
            // password; insecure and sni are added just when absent, so values already set stay.
            if (!obfs || obfs->isEmpty()) {
                if (m_settings.obfsPassword.isEmpty()) {
                    // Without the password the link would be rewritten into one that
                    // cannot connect: it keeps its parameters.
                    if (!warnedNoPassword)
                        qCWarning(lcController) << "obfs_password is not set: stored links of the service keep their parameters";
                    // The warning is given at most once per call, however many links lack the
                    // parameter.
                    warnedNoPassword = true;
                } else {
                    setParameter(parameters, QStringLiteral("obfs"), QStringLiteral("salamander"));
                    setParameter(parameters, QStringLiteral("obfs-password"), m_settings.obfsPassword);
                    if (!findParameter(parameters, QStringLiteral("insecure")))
                        parameters.emplace_back(QStringLiteral("insecure"), QStringLiteral("1"));
                    if (!findParameter(parameters, QStringLiteral("sni")))
                        parameters.emplace_back(QStringLiteral("sni"), m_settings.decoyServerName);
                    text = uri->withQuery(parameters);
                    changed = true;
                }
            }
            if (!changed)
                continue;

            // The rewritten link goes through the normal import, and its first profile replaces
            // the stored one in place; an import that yields nothing leaves the old profile.
            const std::vector<VpnProfile> imported = VpnProfile::fromImport(text);
            if (imported.empty())
                continue;
            const VpnProfile old = stored;
            stored = imported.front();
            ++upgraded;
            // The active profile follows the replacement when it matched the old one by id or by
            // uri.
            if (m_activeProfile && (m_activeProfile->id() == old.id() || m_activeProfile->uri() == old.uri()))
                m_activeProfile = stored;
        } catch (const FormatError &) {
            // A stored link whose escapes cannot be decoded stays as it is.
            continue;
        }
    }
    // Nothing is written unless at least one link was replaced.
    if (upgraded > 0) {
        qCInfo(lcController) << upgraded << "stored links of the service's nodes were upgraded";
        persist();
    }
}

QCoro::Task<std::optional<QString>> VpnController::importUri(QString text)
{
    std::optional<QString> failure;
    // A text that cannot be decoded throws here, before anything changes.
    const std::vector<VpnProfile> imported = VpnProfile::fromImport(text);
    if (imported.empty()) {
        failure = unrecognisedLinkMessage();
        co_return failure;
    }
    // Imported profiles go to the front and the first of them becomes active, so a re-imported
    // server replaces its older entries.
    m_profiles = mergeImported(imported, m_profiles);
    m_activeProfile = imported.front();
    persist();
    notify();
    ensureProbeLoop();
    co_return failure;
}

QCoro::Task<void> VpnController::syncAccountVpnLink(std::optional<QString> link, bool ready,
                                                    std::optional<QString> inactiveReason)
{
    QPointer<VpnController> self(this);
    std::optional<QString> trimmed;
    if (link)
        trimmed = link->trimmed();

    if (ready && trimmed && !trimmed->isEmpty()) {
        // The same link, already imported and still active, is not imported again, which keeps
        // repeated account updates from rewriting the store.
        if (m_accountLink == trimmed && m_activeProfile && m_activeProfile->uri() == *trimmed)
            co_return;
        const QString text = *trimmed;
        const std::optional<QString> failure = co_await importUri(text);
        if (!self)
            co_return;
        // A failure is shown as the status message and leaves the remembered account link as it
        // was.
        if (!failure) {
            m_accountLink = trimmed;
            m_statusMessage.reset();
        } else {
            m_statusMessage = failure;
        }
        notify();
        co_return;
    }

    // The account has no usable link: a running or starting tunnel is taken down before its
    // profiles are removed.
    if (m_status == VpnStatus::connected || m_status == VpnStatus::connecting) {
        co_await disconnect();
        if (!self)
            co_return;
    }
    // Taken before the removals, so that an account that had nothing to remove writes nothing and
    // leaves the status message alone.
    const bool hadAccountState = m_activeProfile.has_value() || m_accountLink.has_value();
    if (m_accountLink) {
        const QString accountLink = *m_accountLink;
        std::erase_if(m_profiles, [&](const VpnProfile &p) { return p.uri() == accountLink; });
    }
    // Every profile on the service host or a node address goes too, not only the remembered
    // account link.
    std::erase_if(m_profiles, [&](const VpnProfile &p) {
        const std::optional<QString> host = p.endpointHost();
        return host && isServiceNodeHost(*host);
    });
    if (m_profiles.empty())
        m_activeProfile.reset();
    else
        m_activeProfile = m_profiles.front();
    m_accountLink.reset();
    if (hadAccountState) {
        persist();
        m_statusMessage = inactiveReason;
        notify();
    }
    ensureProbeLoop();
}

void VpnController::onTunnelExit(int exitCode, std::optional<QString> log)
{
    if (m_status != VpnStatus::connected && m_status != VpnStatus::connecting)
        return;  // a stop that was asked for
    stopSessionTimer();
    m_status = VpnStatus::error;
    // Exit code 1 gives "Туннель оборвался (код 1)." followed by the log tail on the next line
    // when there is one.
    QString message = QStringLiteral("Туннель оборвался (код %1).").arg(exitCode);
    if (log && !log->isEmpty())
        message += QLatin1Char('\n') + *log;
    m_statusMessage = message;
    notify();
    ensureProbeLoop();
}

// --- Connection -------------------------------------------------------------------------

void VpnController::stopSessionTimer()
{
    m_sessionTimer.reset();
    m_connectedAt.reset();
    m_elapsed = std::chrono::milliseconds(0);
}

void VpnController::resetProbeFields()
{
    m_reach = ProtoReach::idle;
    m_pingMs.reset();
    m_probing = false;
}

QCoro::Task<void> VpnController::toggle()
{
    switch (m_status) {
    case VpnStatus::connecting:
        break;  // the press is ignored
    case VpnStatus::connected:
        co_await disconnect();
        break;
    case VpnStatus::disconnected:
    case VpnStatus::timeout:
    case VpnStatus::error:
        co_await connect();
        break;
    }
}

QCoro::Task<void> VpnController::connect()
{
    QPointer<VpnController> self(this);
    if (!m_activeProfile) {
        m_statusMessage = noProfileMessage();
        m_status = VpnStatus::error;
        notify();
        co_return;
    }
    // While connecting, toggle() ignores presses, so a second start cannot overlap this one.
    m_status = VpnStatus::connecting;
    m_statusMessage.reset();
    notify();

    // A copy, so that changes to the active profile during the start do not affect the profile
    // being started.
    const VpnProfile profile = *m_activeProfile;
    std::optional<QString> failure;
    try {
        co_await m_engine->start(profile);
    } catch (const std::exception &e) {
        failure = userFacingError(e);
    }
    if (!self)
        co_return;
    if (failure) {
        m_status = VpnStatus::error;
        m_statusMessage = failure;
        notify();
        co_return;
    }

    m_status = VpnStatus::connected;
    // The session number is taken here and checked after the settle delay; a disconnect in between
    // bumps it and the probe loop is not started.
    const quint64 session = ++m_session;
    m_connectedAt = m_timing.now();
    m_elapsed = std::chrono::milliseconds(0);
    m_sessionTimer = std::make_unique<QTimer>();
    m_sessionTimer->setInterval(m_timing.sessionTick);
    QObject::connect(m_sessionTimer.get(), &QTimer::timeout, this, [this] {
        if (!m_connectedAt)
            return;
        // Elapsed time is measured from the connection's start, not counted in ticks: connected 90
        // seconds ago gives 90000 ms.
        m_elapsed = std::chrono::milliseconds(m_connectedAt->msecsTo(m_timing.now()));
        notify();
    });
    m_sessionTimer->start();
    notify();

    co_await preciseWait(m_timing.settleDelay);
    if (!self)
        co_return;
    if (m_status == VpnStatus::connected && m_session == session)
        ensureProbeLoop();
}

QCoro::Task<void> VpnController::disconnect()
{
    QPointer<VpnController> self(this);
    // Bumped before any wait, so that a pending connect or probe sees a changed session when it
    // resumes.
    ++m_session;
    stopSessionTimer();
    stopProbeLoop();
    resetProbeFields();
    try {
        // A failure to stop is only logged; the state still becomes disconnected.
        co_await m_engine->stop();
    } catch (const std::exception &e) {
        qCWarning(lcController) << "stopping the engine failed:" << errorText(e);
    }
    if (!self)
        co_return;
    m_status = VpnStatus::disconnected;
    m_statusMessage.reset();
    notify();
}

void VpnController::ensureProbeLoop()
{
    // Any state but connected, or no active profile, clears the probe fields and stops the timer.
    if (m_status != VpnStatus::connected || !m_activeProfile) {
        stopProbeLoop();
        resetProbeFields();
        notify();
        return;
    }
    refreshProbe();  // runs on by itself
    // The timer is created only once, so repeated calls probe again without adding timers.
    if (!m_probeTimer)
        startProbeLoop();
}

void VpnController::startProbeLoop()
{
    m_probeTimer = std::make_unique<QTimer>();
    m_probeTimer->setInterval(m_timing.probeInterval);
    QObject::connect(m_probeTimer.get(), &QTimer::timeout, this, [this] { refreshProbe(); });
    m_probeTimer->start();
}

void VpnController::stopProbeLoop()
{
    m_probeTimer.reset();
}

QCoro::Task<void> VpnController::refreshProbe()
{
    QPointer<VpnController> self(this);
    if (m_status != VpnStatus::connected || !m_activeProfile) {
        resetProbeFields();
        notify();
        co_return;
    }
    m_probing = true;
    m_reach = ProtoReach::checking;
    notify();

    // Taken before the probe; a result that returns after a disconnect or a new session is dropped
    // and the fields go back to idle.
    const quint64 session = m_session;
    const std::optional<QString> host = m_activeProfile->endpointHost();
    const ProbeResult result = co_await m_probe->probeWhileConnected(host);
    if (!self)
        co_return;
    m_probing = false;
    if (m_status == VpnStatus::connected && m_session == session) {
        m_reach = ProtoReach::online;
        m_pingMs = result.pingMs;
    } else {
        m_reach = ProtoReach::idle;
        m_pingMs.reset();
    }
    notify();
}

// --- Labels -------------------------------------------------------------------------------

QString VpnController::pingLabelFor(bool probing, std::optional<int> pingMs)
{
    // Probing with no ping yet gives "…", no ping gives "—", and 42 gives "42 ms"; a probe that
    // runs while a ping is known keeps showing that ping.
    if (probing && !pingMs)
        return QStringLiteral("…");
    if (!pingMs)
        return QStringLiteral("—");
    return QStringLiteral("%1 ms").arg(*pingMs);
}

QString VpnController::protoStatusLabelFor(VpnStatus status, bool probing, std::optional<int> pingMs, ProtoReach reach)
{
    // While connected the status decides the label and reach is not read; otherwise reach alone
    // decides it.
    if (status == VpnStatus::connected && probing && !pingMs)
        return QStringLiteral("проверка…");
    if (status == VpnStatus::connected)
        return QStringLiteral("ok");
    switch (reach) {
    case ProtoReach::idle:
        return QStringLiteral("—");
    case ProtoReach::checking:
        return QStringLiteral("проверка…");
    case ProtoReach::online:
        return QStringLiteral("ok");
    case ProtoReach::timeout:
        return QStringLiteral("timeout");
    case ProtoReach::unreachable:
        return QStringLiteral("offline");
    }
    // Reached only for a value outside the listed cases.
    return QStringLiteral("—");
}
