#include "platform/name_resolver.h"

#include <coroutine>

#include <QCoreApplication>
#include <QHostInfo>

#include "models/errors.h"

namespace {

// Resumes the awaiting coroutine with the answer of one asynchronous QHostInfo lookup.
struct LookupAwaiter {
    QString host;
    QHostInfo info{};
    bool answered = false;
    std::coroutine_handle<> waiter;

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle)
    {
        QHostInfo::lookupHost(host, QCoreApplication::instance(), [this](const QHostInfo &answer) {
            info = answer;
            answered = true;
            if (waiter)
                std::exchange(waiter, {}).resume();
        });
        if (answered)  // answered synchronously: do not suspend
            return false;
        waiter = handle;
        return true;
    }
    QHostInfo await_resume() { return info; }
};

class SystemNameResolver final : public NameResolver {
public:
    QCoro::Task<QList<QHostAddress>> resolve(QString host) override
    {
        const QHostAddress literal(host);
        if (!literal.isNull())
            co_return QList<QHostAddress>{literal};
        LookupAwaiter lookup;
        lookup.host = host;
        const QHostInfo info = co_await lookup;
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
            throw PlatformError(QStringLiteral("Failed host lookup: '%1' (%2)")
                                    .arg(host, info.errorString()));
        co_return info.addresses();
    }
};

} // namespace

std::shared_ptr<NameResolver> makeSystemNameResolver()
{
    return std::make_shared<SystemNameResolver>();
}
