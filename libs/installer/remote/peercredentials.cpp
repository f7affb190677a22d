// SPDX-License-Identifier: LGPL-2.1-or-later
#include "peercredentials.h"

#include <QString>

#include <sys/socket.h>
#include <unistd.h>

namespace Ovrin {

// Reads the user id of a socket's peer and decides whether a user id counts as the caller; the id
// is written only on success, so the result must be checked before the id is used.
bool peerUserId(qintptr socketDescriptor, uint *userId)
{
    struct ucred credentials;
    socklen_t length = sizeof credentials;
    if (socketDescriptor < 0
        || ::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof credentials) {
        return false;
    }
    *userId = uint(credentials.uid);
    return true;
}

bool isCallerOrRoot(uint userId)
{
    if (userId == 0 || userId == uint(getuid()))
        return true;
    if (getuid() != 0)
        return false;
    for (const char *variable : {"PKEXEC_UID", "SUDO_UID"}) {
        bool ok = false;
        const uint caller = qEnvironmentVariable(variable).toUInt(&ok);
        // An unset or non-numeric variable matches nobody. With PKEXEC_UID=1000, user 1000 is
        // accepted here, while 1001 goes on to SUDO_UID.
        if (ok && userId == caller)
            return true;
    }
    return false;
}

} // namespace Ovrin
