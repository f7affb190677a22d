// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_AUTHENTICATORMETATYPE_H
#define OVRIN_AUTHENTICATORMETATYPE_H

#include <QAuthenticator>
#include <QMetaType>

// Credentials travel in variants and queued signals.
Q_DECLARE_METATYPE(QAuthenticator)

#endif // OVRIN_AUTHENTICATORMETATYPE_H
