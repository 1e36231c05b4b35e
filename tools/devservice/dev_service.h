#pragma once

#include <QHostAddress>
#include <QHttpServer>
#include <QString>
#include <QTcpServer>

// Options of one stand-in service run (see main.cpp for the command line).
struct DevServiceOptions {
    QHostAddress address = QHostAddress::LocalHost;
    quint16 apiPort = 0;   // plain HTTP: account API, /health, web sign-in page
    quint16 tlsPort = 0;   // HTTPS: version endpoint, core release download, /health
    quint16 nodePort = 0;  // plain TCP: stands for the node's port 443
    QString certFile;      // PEM certificate for the HTTPS server (none: no HTTPS server)
    QString keyFile;       // PEM private key for it
    QString configFile;    // JSON with accounts and release files (optional)
};

// The stand-in service: two HTTP servers and a TCP listener, all in memory.
struct DevService {
    DevServiceOptions options;
    QHttpServer api;     // plain HTTP
    QHttpServer secure;  // HTTPS (only listening when a certificate is given)
    QTcpServer node;
};

// Route groups; each lives in its own file.
void registerReleaseRoutes(DevService &service);  // release_routes.cpp
void registerAccountRoutes(DevService &service);  // account_routes.cpp
