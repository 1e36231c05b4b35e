#pragma once

#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QCoro/QCoroTask>

#include "services/service_settings.h"

class NameResolver;

// One answer of the account API.
struct ApiResponse {
    int status = 0;
    std::map<QString, QString> headers;  // lower-case names; several values joined with ","
    QByteArray bodyBytes;
    QString bodyText;  // decoded by the Content-Type's charset (see HttpAccountApiClient::send)
};

// The exchanges with the service's account API. The account service keeps the session and
// asks this client for each request; which client it gets is decided where the application
// is assembled.
class AccountApiClient {
public:
    using Pairs = QList<QPair<QString, QString>>;

    virtual ~AccountApiClient() = default;

    // One HTTP exchange with the service host. Completes with the answer whatever its
    // status; fails with a description naming the network failure when no answer was
    // received.
    virtual QCoro::Task<ApiResponse> send(QString method, QString path, std::optional<QString> body = std::nullopt,
                                          Pairs headers = {}, Pairs query = {}) = 0;

    // True when a failure is a network failure, judged by its description alone: the
    // transport's failures name their kind in English ("Connection refused", "timed out",
    // "Failed host lookup", ...).
    static bool isTransportError(const std::exception &failure);
};

// Time limits of one exchange; tests scale them down.
struct AccountApiLimits {
    std::chrono::milliseconds resolveLimit{3000};   // name resolution, then the pinned address
    std::chrono::milliseconds exchangeLimit{8000};  // connect, open, head of the answer
};

// The account API over plain HTTP to the service host, connected through an address the
// client chooses itself: the host's first IPv4 address (else its first address) when the
// resolver answers within the limit, else the service's pinned node address. The Host
// header always names the service host. A new connection for every exchange, never
// through a proxy.
class HttpAccountApiClient final : public AccountApiClient {
public:
    HttpAccountApiClient(std::shared_ptr<NameResolver> resolver, const ServiceSettings &settings,
                         AccountApiLimits limits = {});

    QCoro::Task<ApiResponse> send(QString method, QString path, std::optional<QString> body = std::nullopt,
                                  Pairs headers = {}, Pairs query = {}) override;

    // The address of the service host for the next exchange; never fails.
    QCoro::Task<QHostAddress> resolveHost();

private:
    std::shared_ptr<NameResolver> m_resolver;
    QString m_apiHost;
    QString m_pinnedAddress;
    std::optional<int> m_testApiPort;
    AccountApiLimits m_limits;
};
