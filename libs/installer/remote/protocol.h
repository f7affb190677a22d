// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_PROTOCOL_H
#define OVRIN_PROTOCOL_H

namespace Ovrin {
namespace Protocol {

// How the privileged server runs: started by hand (Debug) or by the client itself (Production).
enum class Mode { Debug = 0, Production = 1 };

// How the client starts a production server: as the same user, or with administrator rights.
enum class StartAs { Plain = 0, Elevated = 1 };

} // namespace Protocol
} // namespace Ovrin

#endif // OVRIN_PROTOCOL_H
