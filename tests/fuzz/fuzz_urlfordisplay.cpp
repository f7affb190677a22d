// SPDX-License-Identifier: LGPL-2.1-or-later
// Fuzz target for the URL text shown in download messages and logs: whatever comes in, a URL
// read back from the shown text carries no user name or password.
#include "utils.h"

#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const QString shown = Ovrin::urlForDisplay(input);
    const QUrl again(shown, QUrl::TolerantMode);
    if (again.isValid() && !again.userInfo().isEmpty())
        std::abort();

    const QUrl url(input, QUrl::TolerantMode);
    const QString shownUrl = Ovrin::urlForDisplay(url);
    const QUrl reread(shownUrl, QUrl::TolerantMode);
    if (reread.isValid() && !reread.userInfo().isEmpty())
        std::abort();
    return 0;
}
