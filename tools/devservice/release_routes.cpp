// The core's release download, as the release host serves it: HTTPS GET of
// /SagerNet/sing-box/releases/download/<tag>/<file>. Which files exist comes from the
// configuration file (read at each request, so a test may change it between requests):
//
//   "release_files":     {"<path>": "<local file>"}   served with status 200
//   "release_redirects": {"<path>": "<other path>"}   answered with 302 to the other path
//   "release_stalled":   ["<path>"]                   never answered
//
// Any other path gives 404.
#include <memory>
#include <vector>

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>

#include <nlohmann/json.hpp>

#include "dev_service.h"

namespace {

using Json = nlohmann::ordered_json;

Json readConfig(const QString &path)
{
    if (path.isEmpty())
        return Json::object();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Json::object();
    const QByteArray bytes = file.readAll();
    Json doc = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    return doc.is_object() ? doc : Json::object();
}

std::optional<std::string> lookup(const Json &config, const char *section, const std::string &path)
{
    const auto it = config.find(section);
    if (it == config.end() || !it->is_object())
        return std::nullopt;
    const auto entry = it->find(path);
    if (entry == it->end() || !entry->is_string())
        return std::nullopt;
    return entry->get<std::string>();
}

bool isStalled(const Json &config, const std::string &path)
{
    const auto it = config.find("release_stalled");
    if (it == config.end() || !it->is_array())
        return false;
    for (const Json &entry : *it) {
        if (entry.is_string() && entry.get<std::string>() == path)
            return true;
    }
    return false;
}

// Requests that are never answered are kept here until the service ends.
std::vector<std::unique_ptr<QHttpServerResponder>> &stalledResponders()
{
    static std::vector<std::unique_ptr<QHttpServerResponder>> responders;
    return responders;
}

void serveRelease(const DevService &service, const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    const Json config = readConfig(service.options.configFile);
    const std::string path = request.url().path().toStdString();

    if (isStalled(config, path)) {
        stalledResponders().push_back(std::make_unique<QHttpServerResponder>(std::move(responder)));
        return;
    }
    if (const auto target = lookup(config, "release_redirects", path)) {
        responder.write(QByteArray(), QHttpServerResponder::HeaderList{{"Location", QByteArray::fromStdString(*target)}},
                        QHttpServerResponder::StatusCode::Found);
        return;
    }
    if (const auto file = lookup(config, "release_files", path)) {
        QFile archive(QString::fromStdString(*file));
        if (archive.open(QIODevice::ReadOnly)) {
            responder.write(archive.readAll(), "application/octet-stream");
            return;
        }
    }
    responder.write(QByteArray("Not Found"), "text/plain", QHttpServerResponder::StatusCode::NotFound);
}

} // namespace

void registerReleaseRoutes(DevService &service)
{
    service.secure.route(QStringLiteral("/SagerNet/sing-box/releases/download/<arg>/<arg>"),
                         [&service](const QString &, const QString &, const QHttpServerRequest &request,
                                    QHttpServerResponder &&responder) {
                             serveRelease(service, request, std::move(responder));
                         });
}
