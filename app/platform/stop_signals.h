#pragma once

#include <memory>

#include <QObject>

class QSocketNotifier;

// Ctrl+C and a termination request (SIGINT, SIGTERM) delivered as a Qt signal in the event
// loop: the handler only writes a byte to a pipe that a notifier reads. One per process;
// on systems without these signals it never fires.
class StopSignals final : public QObject {
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

signals:
    void requested();

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};
