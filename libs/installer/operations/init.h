// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_INIT_H
#define OVRIN_INIT_H

#include <QString>
#include <QtGlobal>

namespace Ovrin {

// Starts the library: archive engine, built-in resources, operation registry, redirect
// following for downloads and the message handler. Repeating it changes nothing.
void init();

// Removes one trailing blank and one pair of enclosing double quotes, then puts the prefix
// of the message type in front.
QString trimAndPrepend(QtMsgType type, const QString &message);

} // namespace Ovrin

// Gives every log line its form, collects it for the installation log and prints it.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

#endif // OVRIN_INIT_H
