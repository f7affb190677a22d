// SPDX-License-Identifier: LGPL-2.1-or-later
// Restores an operation from the XML file named on the command line and prints its arguments
// and values, one per line, so that a test can run it from any directory.

#include "../testoperation.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2)
        return 2;
    QFile file(args.at(1));
    if (!file.open(QIODevice::ReadOnly))
        return 3;

    TestOperation operation;
    if (!operation.fromXml(QString::fromUtf8(file.readAll())))
        return 4;

    QTextStream out(stdout);
    out.setCodec("UTF-8");
    const QStringList arguments = operation.arguments();
    for (const QString &argument : arguments)
        out << "argument " << argument << '\n';
    for (const QString &key : {QStringLiteral("dir"), QStringLiteral("files")}) {
        const QVariant value = operation.value(key);
        out << "value " << key << ' ' << value.typeName() << ' '
            << value.toStringList().join(QLatin1Char('|')) << '\n';
    }
    return 0;
}
