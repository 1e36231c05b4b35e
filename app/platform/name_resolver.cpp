#include "platform/name_resolver.h"

#include <QHostInfo>
#include <QLoggingCategory>
#include <QObject>
#include <QCoro/QCoroSignal>

Q_LOGGING_CATEGORY(lcResolver, "velmora.resolver")

namespace {

// Carries one QHostInfo answer as a signal that a coroutine can wait for.
class LookupWaiter : public QObject {
    Q_OBJECT
signals:
    void answered(const QHostInfo &info);
};

class SystemNameResolver final : public NameResolver {
public:
    QCoro::Task<QList<QHostAddress>> lookup(QString host, std::chrono::milliseconds timeout) override
    {
        auto waiter = std::make_unique<LookupWaiter>();
        LookupWaiter *raw = waiter.get();
        const int id = QHostInfo::lookupHost(host, raw, [raw](const QHostInfo &info) {
            emit raw->answered(info);
        });
        const std::optional<QHostInfo> info = co_await qCoro(raw, &LookupWaiter::answered, timeout);
        // One named result returned once: GCC 12 mishandles temporaries in co_return.
        QList<QHostAddress> addresses;
        if (!info) {
            QHostInfo::abortHostLookup(id);
            qCDebug(lcResolver) << "lookup timed out";
        } else if (info->error() != QHostInfo::NoError) {
            qCDebug(lcResolver) << "lookup failed:" << info->errorString();
        } else {
            addresses = info->addresses();
        }
        co_return addresses;
    }
};

} // namespace

std::unique_ptr<NameResolver> makeSystemNameResolver()
{
    return std::make_unique<SystemNameResolver>();
}

#include "name_resolver.moc"
