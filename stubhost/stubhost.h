// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef STUBHOST_H
#define STUBHOST_H

#include "sdkapp.h"

#include <QApplication>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace Ovrin {
class PackageManagerCore;
class ResourceCollection;
} // namespace Ovrin

class CommandLineParser;
class RunOnceChecker;
struct ProgramContent;

// The application object of the installer and of the maintenance tool.
class Stubhost : public SDKApp<QApplication>
{
    Q_OBJECT
    Q_DISABLE_COPY(Stubhost)

public:
    Stubhost(int &argc, char **argv);
    // Deletes the engine, then unmounts the meta resources.
    ~Stubhost() override;

    // The exit code: 0 success, 1 failure, 3 canceled. Failures are thrown as Ovrin::Error.
    int run();

    // The first half of run(): the single-instance lock, the content file, the logging filter,
    // the meta resources, the engine and the archives as "installer://" files. False, after the
    // "AlreadyRunning" box, when another instance runs; failures are thrown as Ovrin::Error.
    bool startUp();
    // Lets go of what startUp() kept for the run: the parser, the content, the lock, in that order.
    void endRun();

    // After startUp(): the command line's options applied to the engine (control script,
    // proxy, URL query, modes, repositories, forced and virtual components, local repository,
    // Key=Value arguments). Throws Ovrin::Error on an option it cannot apply; the options
    // before it stay applied.
    void applyOptions();
    // After applyOptions(): the translations and fonts, then the silent update or the wizard
    // until it ends. The exit code.
    int launch();

    // The control script the wizard loads, empty for none; set by applyOptions().
    QString controlScript() const { return m_controlScript; }
    // The Key=Value arguments; set by applyOptions().
    QHash<QString, QString> wizardParameters() const { return m_parameters; }

    // An option's list of repositories: the value split at ",", empty parts dropped.
    static QStringList repositories(const QString &value);

    // Logs the resource tree below ":/" under "kvn.resources", the toolkit's own resources left out.
    void dumpResourceTree() const;

    // Null until startUp() has created it.
    Ovrin::PackageManagerCore *packageManager() const { return m_core.get(); }
    // What startUp() read, until endRun(): the content file, the cookie that ends its data, the
    // run-mode marker and the resource collections (the meta resources among them).
    QString contentFilePath() const;
    quint64 contentCookie() const;
    qint64 marker() const;
    QList<Ovrin::ResourceCollection> resourceCollections() const;
    // The command line as startUp() parsed it; null outside a run.
    const CommandLineParser *parser() const { return m_parser.get(); }

private:
    int silentUpdate();
    int runWizard();
    // The repositories of a list option; throws Ovrin::Error when there are none.
    QStringList repositoryOption(const char *name) const;

    std::unique_ptr<Ovrin::PackageManagerCore> m_core;
    // Declared in the order of creation: released in reverse.
    std::unique_ptr<RunOnceChecker> m_checker;
    std::unique_ptr<ProgramContent> m_content;
    std::unique_ptr<CommandLineParser> m_parser;
    QString m_controlScript;
    QHash<QString, QString> m_parameters;
};

#endif // STUBHOST_H
