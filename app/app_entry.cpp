// The application library's entry (see app_entry.h).
//
// For now the entry runs the headless client: it loads the service settings and
// answers a few options. The desktop window joins it with the screens.
//
//   velmoravpn                 checks the service settings; 0, or 1 with the error
//   velmoravpn --version       prints "Velmora VPN 1.5.5+32"; 0
//   velmoravpn --help          prints the options; 0
//   anything else              names the unknown option on standard error; 2

#include "app_entry.h"

#include <cstdio>
#include <exception>

#include <QCoreApplication>
#include <QStringList>

#include "models/errors.h"
#include "services/service_settings.h"

namespace {

constexpr char kVersionText[] = "Velmora VPN 1.5.5+32\n";
constexpr char kHelpText[] =
    "Usage: velmoravpn [--version | --help]\n"
    "Starts Velmora VPN. The desktop window is not part of this build yet; the\n"
    "velmora-cli program offers the client's commands.\n";

void writeTo(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

int runClient(const QStringList &args)
{
    if (args.size() == 1 && args.first() == QLatin1String("--version")) {
        writeTo(stdout, QString::fromUtf8(kVersionText));
        return 0;
    }
    if (args.size() == 1 && (args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h"))) {
        writeTo(stdout, QString::fromUtf8(kHelpText));
        return 0;
    }
    if (!args.isEmpty()) {
        writeTo(stderr, QStringLiteral("velmoravpn: unknown option \"%1\". See velmoravpn --help.\n")
                            .arg(args.first()));
        return 2;
    }
    try {
        ServiceSettings::current();
    } catch (const std::exception &e) {
        writeTo(stderr, userFacingError(e) + QLatin1Char('\n'));
        return 1;
    }
    return 0;
}

} // namespace

extern "C" int velmora_app_main(int argc, char **argv)
{
    if (argc < 1 || argv == nullptr)
        return 1;
    // Qt keeps a reference to argc for the application's lifetime.
    int qtArgc = argc;
    QCoreApplication app(qtArgc, argv);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromUtf8(argv[i]);
    return runClient(args);
}

extern "C" void velmora_app_console_reopened(void)
{
#if defined(_WIN32)
    // The library's C runtime may be another than the host's: point its streams at the
    // console the host allocated.
    FILE *ignored = nullptr;
    freopen_s(&ignored, "CONOUT$", "w", stdout);
    freopen_s(&ignored, "CONOUT$", "w", stderr);
#endif
}
