#include "services/detached_task.h"

#include <exception>

#include <QLoggingCategory>

#include "models/errors.h"

Q_LOGGING_CATEGORY(lcDetached, "velmora.task")

namespace {

QCoro::Task<void> runLogged(QCoro::Task<void> task, QString what)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        qCWarning(lcDetached, "%s failed: %s", qUtf8Printable(what), qUtf8Printable(errorText(e)));
    } catch (...) {
        qCWarning(lcDetached, "%s failed", qUtf8Printable(what));
    }
}

} // namespace

void startDetached(QCoro::Task<void> task, const QString &what)
{
    // The wrapper runs to its first wait at once and finishes by itself.
    runLogged(std::move(task), what);
}
