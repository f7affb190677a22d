// SPDX-License-Identifier: LGPL-2.1-or-later
// The build tree of the running test program, found at run time, so that no absolute path of
// the checkout or the build is compiled into a test: a clone in another folder then compiles
// to the same objects and reuses the compiler cache.
#ifndef BUILDTREE_H
#define BUILDTREE_H

#include <QString>

namespace BuildTree {

// The nearest folder above the running program that holds CMakeCache.txt; empty when there
// is none (a copy of the program outside the build).
QString root();
// A path relative to the build tree, as the build passes it in, made absolute.
QString path(const QString &relative);
// root() for QT_TESTCASE_BUILDDIR (see qtestbuilddir.h).
const char *nativeRoot();

} // namespace BuildTree

#endif // BUILDTREE_H
