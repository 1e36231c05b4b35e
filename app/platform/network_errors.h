#pragma once

#include <QNetworkReply>

// True when an exchange failed on the way (connection, time-out, TLS, a broken or cut-off
// answer) rather than with an HTTP status the server sent.
inline bool isTransportFailure(QNetworkReply::NetworkError error)
{
    return (error > QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError)
        || error == QNetworkReply::ProtocolFailure;
}
