// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_COMPONENTCHECKER_H
#define OVRIN_COMPONENTCHECKER_H

#include <QStringList>

namespace Ovrin {

class Component;

// Warnings about package set-ups that dependency handling does not support well; they are for
// the log under "kvn.componentChecker" only.
class ComponentChecker
{
public:
    // Empty when there is nothing to say, for no component or one without an engine, and
    // whenever the warnings of "kvn.componentChecker" are off.
    static QStringList checkComponent(Component *component);
};

} // namespace Ovrin

#endif // OVRIN_COMPONENTCHECKER_H
