// SPDX-License-Identifier: LGPL-2.1-or-later
#include "testhooks.h"

#include "binarycontent.h"
#include "commandlineparser.h"
#include "component.h"
#include "globals.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "remoteclient.h"
#include "resourcecollection.h"
#include "repository.h"
#include "sdkapp.h"
#include "settings.h"
#include "stubhost.h"
#include "utils.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTimer>

#include <iostream>
#include <stdexcept>
#include <string>

namespace TestHooks {

namespace {

// Environment variables divert the program into behaviour that a test can watch from outside:
// printing state, installing unattended, waiting on standard input or throwing from an event
// handler. runStubhost() hands over to the application's own run() when no other kind of run is
// asked for. Otherwise it starts the application up, takes one branch, which is install(),
// reportOptions(), a wait or report(), and ends the run through a guard object. Results go to
// standard output line by line through printLine(). holdIfAsked() and throwInEventHandlerIfAsked()
// stand apart from this path and need no Stubhost.
template<class T> int throwInEventHandler(int &argc, char **argv, const QString &kind)
{
    SDKApp<T> application(argc, argv);
    // Both calls are queued before exec() and delivered by the event loop in this order, so the
    // exception leaves a running handler and not the code that set it up.
    QTimer::singleShot(0, &application, [kind] {
        if (kind == QLatin1String("std"))
            throw std::runtime_error("out of range in a handler");
        if (kind == QLatin1String("error"))
            throw Ovrin::Error(QStringLiteral("Handler failed."));
        // Any kind other than "std" and "error" ends here. An int matches no handler written for
        // an exception class.
        throw 42;
    });
    // Reached only when the exception did not end the process.
    QTimer::singleShot(0, &application, &QCoreApplication::quit);
    return application.exec();
}

// std::endl flushes after the line, so a parent reading through a pipe sees it at once, even when
// this process then blocks on standard input.
void printLine(const QString &line)
{
    std::cout << line.toLocal8Bit().constData() << std::endl;
}

// No padding is added, and a negative number cast to quint64 shows as two's complement: -1 becomes
// 0xffffffffffffffff.
QString hex(quint64 value)
{
    return QStringLiteral("0x") + QString::number(value, 16);
}

// The bytes this process has read through system calls so far.
QString bytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    // Files under /proc report a size of 0, so the text is read in one go and then split, without
    // relying on the size.
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return QString::fromLatin1(line.mid(6).trimmed());
    }
    return QStringLiteral("unknown");
}

// The file is hashed as a stream and not loaded whole. A failure gives a word in place of the
// digest, so the line that report() prints keeps its number of fields.
QByteArray sha1Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return "unreadable";
    return hash.result().toHex();
}

void report(const Stubhost &application)
{
    const Ovrin::PackageManagerCore *core = application.packageManager();
    const Ovrin::RemoteClient &client = Ovrin::RemoteClient::instance();
    // Printed first because the rest of the report reads files itself, above all for the digests,
    // and would raise the count.
    printLine(QStringLiteral("read ") + bytesRead());
    printLine(QStringLiteral("content ") + application.contentFilePath());
    printLine(QStringLiteral("cookie ") + hex(application.contentCookie()));
    printLine(QStringLiteral("marker ") + hex(quint64(application.marker())));
    printLine(QStringLiteral("product ") + core->value(QStringLiteral("ProductName")));
    printLine(QStringLiteral("socket ") + client.socketName());
    // The key itself never leaves the process.
    printLine(QStringLiteral("key %1 %2")
                  .arg(QString::fromLatin1(QCryptographicHash::hash(client.authorizationKey().toUtf8(),
                                                                    QCryptographicHash::Sha256)
                                               .toHex()))
                  .arg(client.authorizationKey().size()));
    const QList<const QLoggingCategory *> categories {&Ovrin::lcComponentChecker(), &Ovrin::lcResources(),
                                                      &Ovrin::lcTranslations(), &Ovrin::lcNetwork()};
    for (const QLoggingCategory *category : categories) {
        printLine(QStringLiteral("logging %1 %2")
                      .arg(QLatin1String(category->categoryName()),
                           category->isDebugEnabled() ? QStringLiteral("on") : QStringLiteral("off")));
    }
    // Without QDir::Hidden, names that begin with a dot would be left out. Directories themselves
    // are not listed.
    QDirIterator meta(QStringLiteral(":/metadata"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QStringList metaFiles;
    while (meta.hasNext())
        metaFiles.append(meta.next());
    // The iterator promises no order; sorting makes the output comparable between runs.
    metaFiles.sort();
    for (const QString &file : qAsConst(metaFiles))
        printLine(QStringLiteral("meta ") + file);
    const QList<Ovrin::ResourceCollection> collections = application.resourceCollections();
    for (const Ovrin::ResourceCollection &collection : collections) {
        const QString directory = QStringLiteral("installer://") + QString::fromUtf8(collection.name());
        const QFileInfoList files = QDir(directory).entryInfoList(QDir::Files, QDir::Name);
        for (const QFileInfo &file : files) {
            printLine(QStringLiteral("file %1 %2 %3")
                          .arg(file.filePath())
                          .arg(file.size())
                          .arg(QString::fromLatin1(sha1Of(file.filePath()))));
        }
    }
}

QString repositoryList(const QSet<Ovrin::Repository> &repositories)
{
    QStringList urls;
    for (const Ovrin::Repository &repository : repositories) {
        urls.append(Ovrin::urlForDisplay(repository.url())
                    + (repository.isCompressed() ? QStringLiteral(" compressed") : QString()));
    }
    // A QSet has no stable order. An empty set gives an empty string, so the caller's line then
    // holds its label alone.
    urls.sort();
    return urls.join(QLatin1String(", "));
}

// What the options made of the engine, one item a line.
void reportOptions(const Stubhost &application)
{
    const Ovrin::PackageManagerCore *core = application.packageManager();
    const Ovrin::Settings &settings = core->settings();
    // The questions are asked in this order; an engine that answers no to all three is reported as
    // the uninstaller.
    const char *mode = core->isInstaller() ? "installer"
        : core->isUpdater()                ? "updater"
        : core->isPackageManager()         ? "package-manager"
                                           : "uninstaller";
    printLine(QStringLiteral("mode ") + QLatin1String(mode));
    printLine(QStringLiteral("script ") + application.controlScript());
    printLine(QStringLiteral("proxy-type ") + QString::number(int(settings.proxyType())));
    printLine(QStringLiteral("url-query ") + settings.urlQueryString());
    printLine(QStringLiteral("virtual-visible ")
              + QString::number(Ovrin::PackageManagerCore::virtualComponentsVisible()));
    printLine(QStringLiteral("virtual-italic ")
              + QString::number(Ovrin::PackageManagerCore::virtualComponentsFont().italic()));
    printLine(QStringLiteral("no-force ") + QString::number(Ovrin::PackageManagerCore::noForceInstallation()));
    printLine(QStringLiteral("local-repository ")
              + QString::number(Ovrin::PackageManagerCore::createLocalRepositoryFromBinary()));
    printLine(QStringLiteral("user ") + repositoryList(settings.userRepositories()));
    printLine(QStringLiteral("temporary ") + repositoryList(settings.temporaryRepositories()));
    printLine(QStringLiteral("replace ") + QString::number(settings.hasReplacementRepos()));
    const QHash<QString, QString> parameters = application.wizardParameters();
    QStringList keys = parameters.keys();
    keys.sort();
    // The argument and the engine's value stand side by side, so a parameter that did not reach
    // the engine shows up. Filling all three places in one arg() call keeps a value that itself
    // contains %1 intact.
    for (const QString &key : qAsConst(keys))
        printLine(QStringLiteral("value %1=%2 %3").arg(key, parameters.value(key), core->value(key)));
}

int install(Stubhost &application, const QString &toolProgram)
{
    Ovrin::PackageManagerCore *core = application.packageManager();
    // This comes after the call in runStubhost(), so with both variables set the installation runs
    // with AutoReject.
    Ovrin::MessageBoxHandler::instance()->setDefaultAction(Ovrin::MessageBoxHandler::AutoReject);
    const QHash<QString, QString> parameters = application.parser()->keyValueParameters();
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        core->setValue(it.key(), it.value());

    // The engine deletes the replacement once it has written the tool from it.
    QTemporaryDir scratch;
    // The directory object lives outside this block because the copy must last until
    // writeMaintenanceTool() below; its destructor clears up on each return.
    if (!toolProgram.isEmpty()) {
        const QString copy = scratch.filePath(QStringLiteral("program"));
        if (!scratch.isValid() || !QFile::copy(toolProgram, copy)) {
            printLine(QStringLiteral("install: cannot copy ") + toolProgram);
            return 1;
        }
        core->setStubhostBinary(copy);
    }

    if (!core->fetchRemotePackagesTree()) {
        printLine(QStringLiteral("install: ") + core->error());
        return 1;
    }
    const bool installed = core->runInstaller();
    // Runs after a failed installation too; the outcome is judged afterwards, from the return
    // value and the status together.
    core->writeMaintenanceTool();
    if (!installed || core->status() == Ovrin::PackageManagerCore::Failure) {
        printLine(QStringLiteral("install: ") + core->error());
        return 1;
    }
    QStringList names;
    for (const Ovrin::Component *component : core->orderedComponentsToInstall())
        names.append(component->name() + QLatin1Char(' ') + component->value(QStringLiteral("Version")));
    printLine(QStringLiteral("installed ") + names.join(QLatin1String(", ")));
    return 0;
}

} // namespace

int runStubhost(Stubhost &application)
{
    // Done before the early return below, so an ordinary run() is affected as well. Being set is
    // what counts, not the value.
    if (qEnvironmentVariableIsSet("OVRIN_TEST_ANSWER_BOXES"))
        Ovrin::MessageBoxHandler::instance()->setDefaultAction(Ovrin::MessageBoxHandler::AutoAccept);

    const QString startup = qEnvironmentVariable("OVRIN_TEST_STARTUP");
    // An empty value still asks for an installation, then without a replacement program, so this
    // tests for presence and not for content.
    const bool installing = qEnvironmentVariableIsSet("OVRIN_TEST_INSTALL");
    const bool options = qEnvironmentVariable("OVRIN_TEST_LAUNCH") == QLatin1String("options");
    if (startup.isEmpty() && !installing && !options)
        return application.run();

    // Created before startUp(), so endRun() also follows a failed start-up, and it runs after the
    // branch below has computed its result.
    struct EndRun
    {
        Stubhost &application;
        ~EndRun() { application.endRun(); }
    } endRun {application};
    if (!application.startUp())
        return 1;
    // When several variables are set, installing goes before the options report, and that before
    // the start-up modes.
    if (installing)
        return install(application, qEnvironmentVariable("OVRIN_TEST_INSTALL"));
    if (options) {
        application.applyOptions();
        reportOptions(application);
        return 0;
    }
    if (startup == QLatin1String("hold")) {
        printLine(QStringLiteral("ready read=") + bytesRead());
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        return 0;
    }
    // Any other non-empty OVRIN_TEST_STARTUP gets the report, not just the value "report".
    report(application);
    return 0;
}

void holdIfAsked()
{
    if (!qEnvironmentVariableIsSet("OVRIN_TEST_HOLD"))
        return;
    std::cout << "held" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    // End of input leaves the stream in a failed state; without this, later reads from std::cin
    // would fail without trying.
    std::cin.clear();
}

bool throwInEventHandlerIfAsked(int &argc, char **argv, int *exitCode)
{
    // An unset variable splits into one empty item and is refused by the size check, as is "gui"
    // or "a:b:c"; "gui:std" gives the two parts needed. exitCode is left alone on refusal.
    const QStringList request = qEnvironmentVariable("OVRIN_TEST_THROW_IN_EVENT").split(QLatin1Char(':'));
    if (request.size() != 2)
        return false;
    if (request.at(0) == QLatin1String("gui"))
        *exitCode = throwInEventHandler<QApplication>(argc, argv, request.at(1));
    else
        *exitCode = throwInEventHandler<QCoreApplication>(argc, argv, request.at(1));
    return true;
}

} // namespace TestHooks
