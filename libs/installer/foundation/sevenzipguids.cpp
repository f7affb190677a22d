// SPDX-License-Identifier: LGPL-2.1-or-later
// The one translation unit that defines the interface identifiers of the 7-Zip library.

#include "Common/MyInitGuid.h"

#include "7zip/Archive/IArchive.h"
#include "7zip/ICoder.h"
#include "7zip/IPassword.h"
#include "7zip/IProgress.h"
#include "7zip/IStream.h"
#include "7zip/UI/Common/IFileExtractCallback.h"
