// SPDX-License-Identifier: LGPL-2.1-or-later
#include "errors.h"

namespace Ovrin {

Error::Error(const QString &message)
    : m_message(message)
{
}

Error::~Error() = default;

} // namespace Ovrin
