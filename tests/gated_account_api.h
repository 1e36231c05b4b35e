#pragma once

// An account API client for session tests: every exchange waits until the test answers
// it, so the test decides in which order answers reach the account service.

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>

#include "models/errors.h"
#include "services/account_api_client.h"

class GatedAccountApi final : public AccountApiClient {
public:
    // One exchange the service is waiting for.
    struct Exchange {
        QString method;
        QString path;
        std::optional<QString> body;
        Pairs headers;
        Pairs query;

        QString header(const QString &name) const
        {
            for (const auto &[key, value] : headers) {
                if (key.compare(name, Qt::CaseInsensitive) == 0)
                    return value;
            }
            return {};
        }
    };

    ~GatedAccountApi() override
    {
        // A test ends with every exchange answered; one left waiting would leak its
        // coroutine, so say which.
        for (const auto &gate : m_gates)
            qWarning("An exchange was never answered: %s %s", qPrintable(gate->exchange.method),
                     qPrintable(gate->exchange.path));
    }

    QCoro::Task<ApiResponse> send(QString method, QString path, std::optional<QString> body = std::nullopt,
                                  Pairs headers = {}, Pairs query = {}) override
    {
        auto gate = std::make_shared<Gate>();
        gate->exchange = Exchange{std::move(method), std::move(path), std::move(body), std::move(headers),
                                  std::move(query)};
        m_gates << gate;
        ++m_sent;
        Opened opened(gate);  // a named awaiter: GCC 12 mishandles temporaries in co_await
        co_await opened;      // `this` is not used after this point
        if (gate->failure)
            std::rethrow_exception(gate->failure);
        co_return std::move(*gate->answer);
    }

    // Exchanges waiting for an answer, oldest first.
    int waiting() const { return int(m_gates.size()); }
    const Exchange &exchange(int index) const { return m_gates.at(index)->exchange; }
    // Index of the oldest waiting exchange to `path`, or -1.
    int find(const QString &path) const
    {
        for (int i = 0; i < m_gates.size(); ++i) {
            if (m_gates[i]->exchange.path == path)
                return i;
        }
        return -1;
    }
    // Index of the oldest waiting exchange to `path` that carries `token` as its bearer, or -1.
    int find(const QString &path, const QString &token) const
    {
        for (int i = 0; i < m_gates.size(); ++i) {
            const Exchange &e = m_gates[i]->exchange;
            if (e.path == path && e.header(QStringLiteral("Authorization")) == QStringLiteral("Bearer ") + token)
                return i;
        }
        return -1;
    }
    bool isWaiting(const QString &path) const { return find(path) >= 0; }
    // Exchanges sent so far, answered or not.
    int sent() const { return m_sent; }

    // Answers the exchange at `index` with a status and a JSON (or other) body. The
    // service continues from a queued call, on the next pass of the event loop.
    void answer(int index, int status, const QByteArray &body = QByteArrayLiteral("{}"))
    {
        ApiResponse response;
        response.status = status;
        response.headers.emplace(QStringLiteral("content-type"), QStringLiteral("application/json"));
        response.bodyBytes = body;
        response.bodyText = QString::fromUtf8(body);
        open(index, std::move(response), nullptr);
    }
    void answer(const QString &path, int status, const QByteArray &body = QByteArrayLiteral("{}"))
    {
        answer(checkedFind(path), status, body);
    }

    // Fails the exchange at `index` as the transport does when no answer arrives.
    void fail(int index, const QString &description)
    {
        open(index, std::nullopt, std::make_exception_ptr(PlatformError(description)));
    }
    void fail(const QString &path, const QString &description) { fail(checkedFind(path), description); }

    // Fails every waiting exchange (the end of a test).
    void failAll(const QString &description = QStringLiteral("Connection refused (test over)"))
    {
        while (!m_gates.isEmpty())
            fail(0, description);
    }

private:
    struct Gate {
        Exchange exchange;
        std::optional<ApiResponse> answer;
        std::exception_ptr failure;
        bool open = false;
        std::coroutine_handle<> waiter;
    };

    class Opened {
    public:
        explicit Opened(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}
        bool await_ready() const noexcept { return m_gate->open; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { m_gate->waiter = handle; }
        void await_resume() const noexcept {}

    private:
        std::shared_ptr<Gate> m_gate;
    };

    int checkedFind(const QString &path) const
    {
        const int index = find(path);
        if (index < 0)
            qFatal("No exchange to %s is waiting", qPrintable(path));
        return index;
    }

    void open(int index, std::optional<ApiResponse> response, std::exception_ptr failure)
    {
        const std::shared_ptr<Gate> gate = m_gates.takeAt(index);
        gate->answer = std::move(response);
        gate->failure = std::move(failure);
        gate->open = true;
        // Resumed from a queued call, as a network reply's coroutine would be: never
        // inside the test's own call.
        if (auto handle = std::exchange(gate->waiter, {})) {
            QMetaObject::invokeMethod(
                &m_context, [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
    }

    QList<std::shared_ptr<Gate>> m_gates;
    int m_sent = 0;
    QObject m_context;  // queued resumptions die with the client
};
