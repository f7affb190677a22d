// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_PEERCREDENTIALS_H
#define OVRIN_PEERCREDENTIALS_H

#include <QtGlobal>

namespace Ovrin {

// The user of the process at the other end of a connected local socket, as the kernel
// recorded it when the connection was made; false when it cannot be told.
bool peerUserId(qintptr socketDescriptor, uint *userId);

// Whether a file or a connection of this user counts as the caller's: root and the real user
// of this process, and for a process that runs as root, the user that the elevation tool
// names (PKEXEC_UID, SUDO_UID).
bool isCallerOrRoot(uint userId);

} // namespace Ovrin

#endif // OVRIN_PEERCREDENTIALS_H
