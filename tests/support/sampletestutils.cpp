// SPDX-License-Identifier: LGPL-2.1-or-later
#include "sampletestutils.h"

#include "buildtree.h"

namespace SampleTest {

// Resolves the compile-time value OVRIN_SAMPLE_PRODUCT through BuildTree::path() on each call.
QString productDirectory()
{
    return BuildTree::path(QStringLiteral(OVRIN_SAMPLE_PRODUCT));
}

} // namespace SampleTest
