// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef SELFRESTARTER_H
#define SELFRESTARTER_H

#include <QtGlobal>

#include <memory>

// Remembers how the process was started and, when asked to, starts the program again with the
// same arguments in the same directory when it is destroyed. One instance per process.
class SelfRestarter
{
    Q_DISABLE_COPY(SelfRestarter)

public:
    SelfRestarter(int argc, char *argv[]);
    ~SelfRestarter();

    // The live instance's request; false, and setting it does nothing, without one.
    static bool restartOnQuit();
    static void setRestartOnQuit(bool restart);

private:
    class Private;
    std::unique_ptr<Private> d;
};

#endif // SELFRESTARTER_H
