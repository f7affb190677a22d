// SPDX-License-Identifier: LGPL-2.1-or-later
// Extracts one archive through the Extract operation and prints the seconds it took.
// Usage: extractbench ARCHIVE TARGETDIR
#include "extractarchiveoperation.h"
#include "lib7z_facade.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        fprintf(stderr, "usage: extractbench ARCHIVE TARGETDIR\n");
        return 2;
    }
    // Only the archive engine: start-up of the whole library is not what is measured here.
    Lib7z::initSevenZ();

    Ovrin::ExtractArchiveOperation op(nullptr);
    op.setArguments({args.at(1), args.at(2)});
    QElapsedTimer timer;
    timer.start();
    if (!op.performOperation()) {
        fprintf(stderr, "%s\n", qPrintable(op.errorString()));
        return 1;
    }
    printf("%.3f\n", timer.nsecsElapsed() / 1e9);
    return 0;
}
