// SPDX-License-Identifier: LGPL-2.1-or-later
// Fuzz target for the config.xml reader: the input is read in both modes, then every
// accessor of a store that was read is called.
#include "errors.h"
#include "settings.h"

#include <QGuiApplication>
#include <QNetworkProxy>
#include <QTemporaryFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Swallows the toolkit's messages, which malformed inputs could otherwise print on every run.
void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) { }

// The results are thrown away: the point is that each call returns or throws Ovrin::Error, which
// the caller catches.
void readEverything(const Ovrin::Settings &settings)
{
    const QStringList texts {settings.applicationName(),
                             settings.version(),
                             settings.title(),
                             settings.publisher(),
                             settings.url(),
                             settings.targetDir(),
                             settings.adminTargetDir(),
                             settings.installerApplicationIcon(),
                             settings.installerWindowIcon(),
                             settings.logo(),
                             settings.watermark(),
                             settings.banner(),
                             settings.background(),
                             settings.styleSheet(),
                             settings.startMenuDir(),
                             settings.maintenanceToolName(),
                             settings.maintenanceToolIniFile(),
                             settings.removeTargetDir(),
                             settings.configurationFileName(),
                             settings.runProgram(),
                             settings.runProgramDescription(),
                             settings.wizardStyle(),
                             settings.titleColor(),
                             settings.controlScript(),
                             settings.urlQueryString()};
    // Storing the results in arrays makes all these calls happen in one statement each.
    const bool flags[] = {settings.dependsOnLocalInstallerBinary(),
                          settings.allowSpaceInPath(),
                          settings.allowNonAsciiCharacters(),
                          settings.disableAuthorizationFallback(),
                          settings.createLocalRepository(),
                          settings.installActionColumnVisible(),
                          settings.supportsModify(),
                          settings.repositorySettingsPageVisible()};
    Q_UNUSED(texts)
    Q_UNUSED(flags)
    Q_UNUSED(settings.wizardDefaultWidth())
    Q_UNUSED(settings.wizardDefaultHeight())
    Q_UNUSED(settings.translations())
    Q_UNUSED(settings.runProgramArguments())
    Q_UNUSED(settings.proxyType())
    Q_UNUSED(settings.ftpProxy())
    Q_UNUSED(settings.httpProxy())
    for (const Ovrin::Repository &repository : settings.repositories())
        Q_UNUSED(repository.displayname())
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Has to come before the application object, which chooses its platform plugin while it is
    // constructed; "offscreen" needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(dropMessage);
    // Static, so that it outlives this function and serves every input. It keeps a reference to
    // argc, so it is given the caller's variable and not a local copy.
    static QGuiApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One file serves all runs, which saves creating and deleting one for every input.
    static QTemporaryFile file;
    if (!file.isOpen() && !file.open())
        std::abort();
    // Truncating removes the previous input: without it, 5 bytes written after a run of 100 would
    // leave 95 old ones behind. The seek puts the write at the start, and the flush is needed
    // because the reader opens the file by name and would not see buffered bytes.
    if (!file.resize(0) || !file.seek(0)
        || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size) || !file.flush()) {
        std::abort();
    }

    // The try block lies inside the loop, so an input refused by strict parsing is still read in
    // relaxed mode. Any exception other than Ovrin::Error leaves the function and counts as a
    // failure.
    for (const auto mode : {Ovrin::Settings::StrictParsing, Ovrin::Settings::RelaxedParsing}) {
        try {
            readEverything(
                Ovrin::Settings::fromFileAndPrefix(file.fileName(), QStringLiteral(":/prefix/"), mode));
        } catch (const Ovrin::Error &) {
        }
    }
    return 0;
}
