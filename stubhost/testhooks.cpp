// SPDX-License-Identifier: LGPL-2.1-or-later
#include "testhooks.h"

#include "sdkapp.h"

#include <QApplication>
#include <QTimer>

#include <iostream>
#include <stdexcept>
#include <string>

namespace TestHooks {

namespace {

template<class T> int throwInEventHandler(int &argc, char **argv, const QString &kind)
{
    SDKApp<T> application(argc, argv);
    QTimer::singleShot(0, &application, [kind] {
        if (kind == QLatin1String("std"))
            throw std::runtime_error("out of range in a handler");
        if (kind == QLatin1String("error"))
            throw Ovrin::Error(QStringLiteral("Handler failed."));
        throw 42;
    });
    // Reached only when the exception did not end the process.
    QTimer::singleShot(0, &application, &QCoreApplication::quit);
    return application.exec();
}

} // namespace

void holdIfAsked()
{
    if (!qEnvironmentVariableIsSet("OVRIN_TEST_HOLD"))
        return;
    std::cout << "held" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    std::cin.clear();
}

bool throwInEventHandlerIfAsked(int &argc, char **argv, int *exitCode)
{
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
