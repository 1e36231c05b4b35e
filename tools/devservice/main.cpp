#include <cstdio>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include "dev_service.h"

namespace {

// Ends the whole process with status 2 instead of returning, so callers can use the bytes
// directly; an empty path cannot be opened and also exits here.
QByteArray readFileOrDie(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "devservice: cannot read %s\n", qUtf8Printable(path));
        std::exit(2);
    }
    return f.readAll();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Local stand-in for the Velmora service. Prints one JSON line with the "
                       "ports it listens on, then serves until killed."));
    parser.addHelpOption();
    const QCommandLineOption address(QStringLiteral("address"), QStringLiteral("Listen address (default 127.0.0.1)."), QStringLiteral("ip"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption apiPort(QStringLiteral("api-port"), QStringLiteral("Plain HTTP port (0: any free port)."), QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption tlsPort(QStringLiteral("tls-port"), QStringLiteral("HTTPS port (0: any free port)."), QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption nodePort(QStringLiteral("node-port"), QStringLiteral("TCP port standing for the node (0: any free port)."), QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption cert(QStringLiteral("cert"), QStringLiteral("PEM certificate for HTTPS."), QStringLiteral("file"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("PEM private key for HTTPS."), QStringLiteral("file"));
    const QCommandLineOption config(QStringLiteral("config"), QStringLiteral("JSON file with accounts and release files."), QStringLiteral("file"));
    parser.addOptions({address, apiPort, tlsPort, nodePort, cert, key, config});
    parser.process(app);

    DevService service;
    service.options.address = QHostAddress(parser.value(address));
    // toUInt gives 0 for text that is not a number, so a bad value means "any free port"; the cast
    // keeps the low 16 bits, so 65536 becomes 0 as well.
    service.options.apiPort = static_cast<quint16>(parser.value(apiPort).toUInt());
    service.options.tlsPort = static_cast<quint16>(parser.value(tlsPort).toUInt());
    service.options.nodePort = static_cast<quint16>(parser.value(nodePort).toUInt());
    service.options.certFile = parser.value(cert);
    service.options.keyFile = parser.value(key);
    service.options.configFile = parser.value(config);

    // One handler is shared by both servers and answers the plain text "ok".
    const auto health = [] { return QStringLiteral("ok"); };
    service.api.route(QStringLiteral("/health"), health);
    service.secure.route(QStringLiteral("/health"), health);
    registerReleaseRoutes(service);
    registerAccountRoutes(service);

    nlohmann::ordered_json ports;
    // listen returns the port actually bound, so a requested 0 is reported as the chosen port, and
    // a result of 0 means failure.
    const quint16 api = service.api.listen(service.options.address, service.options.apiPort);
    if (api == 0) {
        std::fprintf(stderr, "devservice: cannot listen for HTTP\n");
        return 2;
    }
    ports["api_port"] = api;

    // HTTPS runs only when --cert is given; without it tls_port is left out of the JSON and the
    // release routes on the secure server are never reachable.
    if (!service.options.certFile.isEmpty()) {
        const QSslCertificate certificate(readFileOrDie(service.options.certFile), QSsl::Pem);
        // The key is read as an RSA PEM key; --cert without --key leaves an empty path, which
        // readFileOrDie turns into exit 2.
        const QSslKey privateKey(readFileOrDie(service.options.keyFile), QSsl::Rsa, QSsl::Pem);
        service.secure.sslSetup(certificate, privateKey);
        const quint16 tls = service.secure.listen(service.options.address, service.options.tlsPort);
        if (tls == 0) {
            std::fprintf(stderr, "devservice: cannot listen for HTTPS\n");
            return 2;
        }
        ports["tls_port"] = tls;
    }

    // The node: accepts TCP connections and closes them, which is all a probe needs.
    QObject::connect(&service.node, &QTcpServer::newConnection, &service.node, [&] {
        // A single newConnection signal can cover several waiting sockets, so the loop drains all
        // of them.
        while (QTcpSocket *socket = service.node.nextPendingConnection()) {
            // Each socket deletes itself only after its disconnect has completed.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromHost();
        }
    });
    if (!service.node.listen(service.options.address, service.options.nodePort)) {
        std::fprintf(stderr, "devservice: cannot listen on the node port\n");
        return 2;
    }
    // serverPort gives the bound port, which differs from the requested one when 0 was asked for.
    ports["node_port"] = service.node.serverPort();

    // ordered_json keeps insertion order, giving e.g. {"api_port":…,"tls_port":…,"node_port":…};
    // the flush matters because a reader on a pipe waits for this line.
    std::printf("%s\n", ports.dump().c_str());
    std::fflush(stdout);
    return app.exec();
}
