// SPDX-License-Identifier: LGPL-2.1-or-later
#include "commandlineoptions.h"
#include "commandlineparser.h"
#include "creationtime.h"
#include "errors.h"
#include "globals.h"
#include "remoteserver.h"
#include "sdkapp.h"
#include "selfrestarter.h"
#include "serverarguments.h"
#include "stubhost.h"
#include "stubhostversion.h"
#include "updatechecker.h"
#include "utils.h"
#ifdef OVRIN_TEST_HOOKS
#include "testhooks.h"
#endif

#include <QCoreApplication>
#include <QDateTime>
#include <QNetworkProxyFactory>
#include <QPointer>

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// The update check is still to be done; cleared when it hands over to the updater.
bool g_bCheckUpdate = true;

QString option(const char *name)
{
    return QLatin1String(name);
}

// The operator is called by its qualified name because argument-dependent lookup does not search
// Ovrin for a QString and a standard stream.
void printLine(std::ostream &stream, const QString &text)
{
    Ovrin::operator<<(stream, text) << std::endl;
}

void printVersion()
{
    printLine(std::cout,
              QLatin1String("KVN Version: " OVRIN_FRAMEWORK_VERSION ", built with Qt " QT_VERSION_STR "."));
    printLine(std::cout, QLatin1String("Build date: " __DATE__));
    printLine(std::cout, QLatin1String("Korvane SHA1: " OVRIN_SOURCE_REVISION));

    const QString creationTime = creationTimeField();
    // The placeholder text does not parse as a date, so a program whose field was never
    // overwritten prints no creation time.
    if (QDateTime::fromString(creationTime, QStringLiteral("yyyy-MM-dd - HH:mm:ss")).isValid())
        printLine(std::cout, QLatin1String("Installer creation time: ") + creationTime);
}

// The soft limit on open files becomes the smaller of the hard limit and 10240.
void setOpenFileLimit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    // A hard limit of 4096 gives 4096 and one of 1048576 gives 10240. A soft limit already above
    // 10240 is lowered.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 10240);
    setrlimit(RLIMIT_NOFILE, &limit);
}

// Answers the version options before help, so "--version --help" prints only the version. The help
// text also serves as the answer to conflicting modes.
int informationOutput(int &argc, char **argv, const CommandLineParser &parser,
                      const QStringList &exclusiveModes)
{
    // Qt's help text takes the program name from the application object, so one must exist first.
    QCoreApplication application(argc, argv);
    if (parser.isSet(option(CommandLineOptions::Version))) {
        printVersion();
        return EXIT_SUCCESS;
    }
    if (parser.isSet(option(CommandLineOptions::FrameworkVersion))) {
        printLine(std::cout, QLatin1String(OVRIN_FRAMEWORK_VERSION));
        return EXIT_SUCCESS;
    }

    printLine(std::cout, parser.helpText());
    if (exclusiveModes.count() > 1) {
        printLine(std::cerr,
                  QStringLiteral("The following options are mutually exclusive: %1.")
                      .arg(exclusiveModes.join(QLatin1String(", "))));
    }
    // Asking for help succeeds even when modes conflict as well; a conflict alone fails.
    return parser.isSet(option(CommandLineOptions::HelpLong)) ? EXIT_SUCCESS : EXIT_FAILURE;
}

int runServer(int &argc, char **argv, const CommandLineParser &parser)
{
    ServerArguments arguments;
    QString reason;
    // The result is only kept here; reporting it waits for the application object that the help
    // text needs.
    const bool valid
        = parseServerArguments(parser.value(option(CommandLineOptions::StartServer)), &arguments, &reason);

    SDKApp<QCoreApplication> application(argc, argv);
    if (!valid) {
        printLine(std::cout, parser.helpText());
        if (!reason.isEmpty())
            printLine(std::cerr, reason);
        printLine(std::cerr, QStringLiteral("Wrong argument(s) for option --startserver."));
        return EXIT_FAILURE;
    }

    // Deletes itself once it is done; the event loop ends with it.
    QPointer<Ovrin::RemoteServer> server = new Ovrin::RemoteServer;
    QObject::connect(server, &QObject::destroyed, &application, &QCoreApplication::quit);
    server->init(arguments.socketName, arguments.key, arguments.mode);
    try {
        server->start();
    } catch (...) {
        // The exception goes on to main(), which prints it; the server must be freed first.
        delete server;
        throw;
    }
    const int result = application.exec();
    // The QPointer is null if the server has already deleted itself, and this does nothing. If the
    // loop ended another way, the server is freed here.
    delete server;
    return result;
}

// Carries out one pass over the command line. The order of the tests is the precedence:
// information, server, update check, then the normal application. Sets *again when main() should
// run a second pass.
int runOnce(int &argc, char **argv, bool *again)
{
    using namespace CommandLineOptions;

    CommandLineParser parser;
    // The result is not used: unknown options are reported further down and do not stop the
    // program.
    parser.parse(Ovrin::parseCommandLineArgs(argc, argv));

    // An update check hides --updater from this list, because the two may be combined:
    // "--checkupdates --updater" counts one mode, "--updater --manage-packages" counts two and is
    // rejected.
    QStringList exclusiveModes;
    if (parser.isSet(option(CheckUpdates)))
        exclusiveModes.append(option(CheckUpdates));
    else if (parser.isSet(option(Updater)))
        exclusiveModes.append(option(Updater));
    if (parser.isSet(option(ManagePackages)))
        exclusiveModes.append(option(ManagePackages));

    if (parser.isSet(option(HelpLong)) || parser.isSet(option(Version))
        || parser.isSet(option(FrameworkVersion)) || exclusiveModes.count() > 1) {
        return informationOutput(argc, argv, parser, exclusiveModes);
    }

    // Comes before the verbose, unknown-option and proxy handling, so none of these applies to the
    // server.
    if (parser.isSet(option(StartServer)))
        return runServer(argc, argv, parser);

    if (parser.isSet(option(VerboseLong)))
        Ovrin::setVerbose(true);

    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty())
        printLine(std::cerr, QLatin1String("Unknown option: ") + unknown.join(QLatin1String(", ")));

    // Set before the update check and the application are created, so that it covers their network
    // requests.
    if (parser.isSet(option(Proxy)))
        QNetworkProxyFactory::setUseSystemConfiguration(true);

    // In the second pass the flag is cleared, so the same arguments skip the check and reach the
    // application below.
    if (g_bCheckUpdate && parser.isSet(option(CheckUpdates))) {
        int result = EXIT_FAILURE;
        {
            // The inner block destroys the checker before the next pass can build the application.
            UpdateChecker checker(argc, argv);
            result = checker.check();
        }
        if (result == EXIT_SUCCESS && parser.isSet(option(Updater))) {
            g_bCheckUpdate = false;
            *again = true;
        }
        return result;
    }

    if (Ovrin::isVerbose())
        printVersion();

    // Declared before the application, so it is destroyed after it, once the application is gone.
    SelfRestarter restarter(argc, argv);
    Stubhost application(argc, argv);
#ifdef OVRIN_TEST_HOOKS
    return TestHooks::runStubhost(application);
#else
    return application.run();
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    // Never run with rights the caller does not have, not even exit handlers.
    if (getuid() != geteuid() || getgid() != getegid()) {
        std::cerr << "This program does not run set-user-id or set-group-id." << std::endl;
        std::_Exit(EXIT_FAILURE);
    }

    // Runs at most twice: a repeat needs g_bCheckUpdate to be set, and asking for it clears the
    // flag.
    for (;;) {
        setOpenFileLimit();
#ifdef OVRIN_TEST_HOOKS
        TestHooks::holdIfAsked();
        int hookResult = EXIT_FAILURE;
        if (TestHooks::throwInEventHandlerIfAsked(argc, argv, &hookResult))
            return hookResult;
#endif

        bool again = false;
        // An exception leaves this value in place and "again" false, so the program ends with
        // failure after the message.
        int result = EXIT_FAILURE;
        try {
            result = runOnce(argc, argv, &again);
        } catch (const Ovrin::Error &error) {
            printLine(std::cerr, error.message());
        } catch (const std::exception &exception) {
            std::cerr << exception.what() << std::endl;
        } catch (...) {
            std::cerr << "Unknown exception caught." << std::endl;
        }
        if (!again)
            return result;
    }
}
