// SPDX-License-Identifier: LGPL-2.1-or-later
#include "init.h"

#include "consumeoutputoperation.h"
#include "copydirectoryoperation.h"
#include "createdesktopentryoperation.h"
#include "createlinkoperation.h"
#include "createshortcutoperation.h"
#include "elevatedexecuteoperation.h"
#include "environmentvariableoperation.h"
#include "extractarchiveoperation.h"
#include "fakestopprocessforupdateoperation.h"
#include "filedownloaderfactory.h"
#include "globals.h"
#include "globalsettingsoperation.h"
#include "installiconsoperation.h"
#include "lib7z_facade.h"
#include "licenseoperation.h"
#include "linereplaceoperation.h"
#include "minimumprogressoperation.h"
#include "registerfiletypeoperation.h"
#include "replaceoperation.h"
#include "selfrestartoperation.h"
#include "settingsoperation.h"
#include "simplemovefileoperation.h"
#include "updateoperationfactory.h"
#include "verbosewriter.h"

#include <QElapsedTimer>

#include <cstdio>
#include <mutex>

// Prepares the library for use and shapes its log. init registers the operations under the names
// by which the factory creates them and, as its last step, installs messageHandler. From then on
// every Qt message passes through that handler, which uses trimAndPrepend for the text and shares
// one clock and one mutex between all threads.
static void initResources()
{
    // The macro declares a function of the global namespace and fails to link when used inside
    // another one, so this helper stands outside Ovrin.
    Q_INIT_RESOURCE(installer);
}

namespace {

QElapsedTimer &logClock()
{
    // Created on first use and not yet running; messageHandler starts it while holding logMutex.
    static QElapsedTimer clock;
    return clock;
}

// Lines from several threads stay whole in the buffer and on standard output.
std::recursive_mutex &logMutex()
{
    // Recursive, because a message raised by the same thread while it writes a line enters
    // messageHandler again and would otherwise block on itself.
    static std::recursive_mutex mutex;
    return mutex;
}

} // namespace

namespace Ovrin {

// The blank goes first, since it would hide the closing quote that QDebug leaves before it. A
// warning with the text "disk full" in quotes and a blank behind it becomes Warning: disk full.
// Debug and info messages get no prefix.
QString trimAndPrepend(QtMsgType type, const QString &message)
{
    QString text = message;
    if (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    if (text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"'))) {
        text.remove(0, 1);
        // A text of a single quote character both starts and ends with it and is empty by now.
        if (!text.isEmpty())
            text.chop(1);
    }

    switch (type) {
    case QtWarningMsg:
        return QLatin1String("Warning: ") + text;
    case QtCriticalMsg:
        return QLatin1String("Critical: ") + text;
    case QtFatalMsg:
        return QLatin1String("Fatal: ") + text;
    default:
        return text;
    }
}

void init()
{
    Lib7z::initSevenZ();
    initResources();

    // The strings are the keys for looking up an operation. They have to agree with the name an
    // operation gives itself, as "GlobalConfig" and "InstallIcons" do in their constructors.
    RivoUpdater::UpdateOperationFactory &factory = RivoUpdater::UpdateOperationFactory::instance();
    factory.registerCreator<CreateShortcutOperation>(QStringLiteral("CreateShortcut"));
    factory.registerCreator<CreateDesktopEntryOperation>(QStringLiteral("CreateDesktopEntry"));
    factory.registerCreator<ExtractArchiveOperation>(QStringLiteral("Extract"));
    factory.registerCreator<GlobalSettingsOperation>(QStringLiteral("GlobalConfig"));
    factory.registerCreator<EnvironmentVariableOperation>(QStringLiteral("EnvironmentVariable"));
    factory.registerCreator<RegisterFileTypeOperation>(QStringLiteral("RegisterFileType"));
    factory.registerCreator<SelfRestartOperation>(QStringLiteral("SelfRestart"));
    factory.registerCreator<InstallIconsOperation>(QStringLiteral("InstallIcons"));
    factory.registerCreator<ElevatedExecuteOperation>(QStringLiteral("Execute"));
    factory.registerCreator<FakeStopProcessForUpdateOperation>(QStringLiteral("FakeStopProcessForUpdate"));
    factory.registerCreator<CreateLinkOperation>(QStringLiteral("CreateLink"));
    factory.registerCreator<SimpleMoveFileOperation>(QStringLiteral("SimpleMoveFile"));
    factory.registerCreator<CopyDirectoryOperation>(QStringLiteral("CopyDirectory"));
    factory.registerCreator<ReplaceOperation>(QStringLiteral("Replace"));
    factory.registerCreator<LineReplaceOperation>(QStringLiteral("LineReplace"));
    factory.registerCreator<MinimumProgressOperation>(QStringLiteral("MinimumProgress"));
    factory.registerCreator<LicenseOperation>(QStringLiteral("License"));
    factory.registerCreator<ConsumeOutputOperation>(QStringLiteral("ConsumeOutput"));
    factory.registerCreator<SettingsOperation>(QStringLiteral("Settings"));

    RivoUpdater::FileDownloaderFactory::setFollowRedirects(true);

    // Messages of the steps above still go to the handler that was in place before.
    qInstallMessageHandler(messageHandler);
}

} // namespace Ovrin

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Such a message is dropped entirely: it reaches neither the log nor standard output.
    if (message.contains(QLatin1String("This plugin does not support propagateSizeHints")))
        return;

    QByteArray out;
    {
        std::lock_guard<std::recursive_mutex> lock(logMutex());
        QElapsedTimer &clock = logClock();
        // The first line starts the clock, so times are milliseconds since that line. elapsed()
        // must not be called on a timer that was never started.
        if (!clock.isValid())
            clock.start();

        // A warning after one and a half seconds reads [1500] Warning: disk full.
        QString line = QLatin1Char('[') + QString::number(clock.elapsed()) + QLatin1String("] ")
            + Ovrin::trimAndPrepend(type, message);
        // Qt fills in the file only when message contexts are compiled in, and the function can be
        // null as well. Only the literal is a format, so percent signs in the message stay as they
        // are.
        if (type != QtDebugMsg && context.file) {
            line += QStringLiteral(" (%1:%2, %3)")
                        .arg(QString::fromLocal8Bit(context.file))
                        .arg(context.line)
                        .arg(QString::fromLocal8Bit(context.function ? context.function : ""));
        }

        if (Ovrin::VerboseWriter *writer = Ovrin::VerboseWriter::instance())
            writer->appendLine(line);

        // The writer above gets debug lines too; standard output shows them only in verbose mode.
        if (type != QtDebugMsg || Ovrin::isVerbose()) {
            out = line.toLocal8Bit();
            out.append('\n');
            fwrite(out.constData(), 1, size_t(out.size()), stdout);
            // Flushed at once, so that the line is out even if the process ends right after it.
            fflush(stdout);
        }
    }

    // Runs after the lock is released. The default handler is put back first, so qt_message_output
    // prints the message itself instead of calling this function again, and then aborts the
    // process.
    if (type == QtFatalMsg) {
        qInstallMessageHandler(nullptr);
        qt_message_output(type, context, message);
    }
}
