#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// What a program run to its end gave; exit code -1 when it crashed or did not end in time.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts `program` on the prepared `process` and waits up to a minute for its end.
inline Run runToEnd(QProcess &process, const QString &program, const QStringList &arguments)
{
    process.start(program, arguments);
    Run run;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}
