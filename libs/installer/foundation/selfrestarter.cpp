// SPDX-License-Identifier: LGPL-2.1-or-later
#include "selfrestarter.h"

#include "utils.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <atomic>

// Records the command line and directory at construction and launches the program again from the
// destructor if a restart was requested. The static calls reach the live object through the
// instance pointer, which the constructor sets and the destructor clears.
class SelfRestarter::Private
{
public:
    QString executable;
    QStringList args;
    // Set by an operation step on a pool thread, read by the main thread at exit.
    std::atomic<bool> restartOnQuit {false};
    QString workingPath;

    static Private *instance;
};

SelfRestarter::Private *SelfRestarter::Private::instance = nullptr;

SelfRestarter::SelfRestarter(int argc, char *argv[]) : d(new Private)
{
    QStringList arguments = Ovrin::parseCommandLineArgs(argc, argv);
    // The first argument is the program itself. Without it the executable stays empty and no
    // restart happens.
    if (!arguments.isEmpty())
        d->executable = arguments.takeFirst();
    d->args = arguments;
    // Taken now, because the process may change its directory later.
    d->workingPath = QDir::currentPath();
    Private::instance = d.get();
}

SelfRestarter::~SelfRestarter()
{
    if (d->restartOnQuit && !d->executable.isEmpty())
        Ovrin::startDetached(d->executable, d->args, d->workingPath);
    Private::instance = nullptr;
}

bool SelfRestarter::restartOnQuit()
{
    return Private::instance && Private::instance->restartOnQuit;
}

void SelfRestarter::setRestartOnQuit(bool restart)
{
    if (Private::instance)
        Private::instance->restartOnQuit = restart;
}
