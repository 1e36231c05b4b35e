#include "platform/name_resolver.h"

#include <optional>

#include <QHostInfo>
#include <QObject>
#include <QPointer>
#include <QCoro/QCoroTask>

#include "platform/timed_wait.h"

namespace {

// Carries one answer from a callback to the waiting coroutine.
class AnswerRelay : public QObject {
    Q_OBJECT
signals:
    void answered(QList<QHostAddress> addresses);
};

class SystemNameResolver final : public NameResolver {
public:
    explicit SystemNameResolver(std::chrono::milliseconds limit) : m_limit(limit) {}

    QCoro::Task<QList<QHostAddress>> resolve(QString host) override
    {
        auto *relay = new AnswerRelay;
        // The relay is the callback's context: deleting it drops a late answer.
        QHostInfo::lookupHost(host, relay, [relay](const QHostInfo &info) {
            emit relay->answered(info.error() == QHostInfo::NoError ? info.addresses()
                                                                    : QList<QHostAddress>{});
        });
        const auto answer = co_await waitForSignal(relay, &AnswerRelay::answered, m_limit);
        relay->deleteLater();
        co_return answer.value_or(QList<QHostAddress>{});
    }

private:
    std::chrono::milliseconds m_limit;
};

} // namespace

bool isIpLiteral(const QString &host)
{
    QHostAddress address;
    if (!address.setAddress(host))
        return false;
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return true;
    // QHostAddress takes the inet_aton forms too; only the canonical dotted quad counts.
    return address.protocol() == QAbstractSocket::IPv4Protocol && address.toString() == host;
}

std::optional<QHostAddress> firstIpv4(const QList<QHostAddress> &answer)
{
    for (const QHostAddress &address : answer) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    }
    return std::nullopt;
}

std::shared_ptr<NameResolver> makeSystemNameResolver(std::chrono::milliseconds limit)
{
    return std::make_shared<SystemNameResolver>(limit);
}

QCoro::Task<QList<QHostAddress>> resolveWithin(std::shared_ptr<NameResolver> resolver, QString host,
                                               std::chrono::milliseconds limit)
{
    auto *relay = new AnswerRelay;
    auto result = std::make_shared<std::optional<QList<QHostAddress>>>();
    QPointer<AnswerRelay> guard(relay);
    // The look-up runs on its own; when it answers after the limit, nobody listens.
    auto lookup = resolver->resolve(host).then(
        [resolver, result, guard](QList<QHostAddress> addresses) {
            *result = addresses;
            if (guard)
                emit guard->answered(addresses);
        },
        [result, guard](const std::exception &) {  // a failed look-up is an empty answer
            *result = QList<QHostAddress>{};
            if (guard)
                emit guard->answered({});
        });
    if (!result->has_value())
        co_await waitForSignal(relay, &AnswerRelay::answered, limit);
    relay->deleteLater();
    co_return result->value_or(QList<QHostAddress>{});
}

#include "name_resolver.moc"
