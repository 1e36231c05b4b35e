#pragma once

#include <QString>
#include <QCoro/QCoroTask>

// Starts `task` without waiting for it. A failure of the task is caught and written to
// the log with `what` naming the operation, so that no failure of a task nobody awaits
// vanishes silently. Buttons and listeners start their service operations through this.
void startDetached(QCoro::Task<void> task, const QString &what);
