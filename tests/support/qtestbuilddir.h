// SPDX-License-Identifier: LGPL-2.1-or-later
// Included before every source of a test program (ovrin_add_test). QFINDTESTDATA and the
// test's main function find the test's sources relative to QT_TESTCASE_BUILDDIR, which the
// toolkit would set to the absolute build folder; here it is found when the test runs.
#ifndef QTESTBUILDDIR_H
#define QTESTBUILDDIR_H

namespace BuildTree {
const char *nativeRoot();
}

#define QT_TESTCASE_BUILDDIR BuildTree::nativeRoot()

#endif // QTESTBUILDDIR_H
