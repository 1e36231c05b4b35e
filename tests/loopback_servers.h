#pragma once

#include <memory>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// A TCP listener on loopback that accepts connections and closes them.
class LoopbackTcpListener {
public:
    LoopbackTcpListener()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                ++accepted;
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                s->disconnectFromHost();
            }
        });
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            qFatal("cannot listen on loopback");
    }
    quint16 port() const { return m_server.serverPort(); }
    int accepted = 0;

private:
    QTcpServer m_server;
};

// A loopback port on which nothing listens (connections are refused).
inline quint16 closedLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        qFatal("cannot listen on loopback");
    return probe.serverPort();  // closed again when `probe` goes
}

// A minimal HTTP server on loopback: records each request head and answers after a
// delay with a fixed status (or never, when silent).
class LoopbackHttpServer {
public:
    explicit LoopbackHttpServer(int delayMs = 20, QByteArray statusLine = "HTTP/1.1 404 Not Found", bool silent = false)
        : m_delayMs(delayMs), m_statusLine(std::move(statusLine)), m_silent(silent)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection())
                serve(s);
        });
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            qFatal("cannot listen on loopback");
    }
    quint16 port() const { return m_server.serverPort(); }
    QList<QByteArray> requests;  // request heads, in arrival order
    bool cutBody = false;         // announce a longer body than is sent, then close

private:
    void serve(QTcpSocket *s)
    {
        auto head = std::make_shared<QByteArray>();
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, head] {
            head->append(s->readAll());
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end < 0 || head->isEmpty())
                return;
            requests.append(head->left(end));
            head->clear();
            if (m_silent)
                return;
            QTimer::singleShot(m_delayMs, s, [this, s] {
                const QByteArray length = cutBody ? "100" : "2";
                s->write(m_statusLine + "\r\nContent-Length: " + length + "\r\nConnection: close\r\n\r\nok");
                s->disconnectFromHost();
            });
        });
    }

    QTcpServer m_server;
    int m_delayMs;
    QByteArray m_statusLine;
    bool m_silent;
};
