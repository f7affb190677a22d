// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef TESTHOOKS_H
#define TESTHOOKS_H

// Hooks of the program's test build only (OVRIN_TEST_HOOKS); a release build has none.
namespace TestHooks {

// OVRIN_TEST_HOLD set: prints "held" on standard output and waits for the end of standard input.
void holdIfAsked();

// OVRIN_TEST_THROW_IN_EVENT set to "<core|gui>:<std|error|other>": runs an application of that
// kind whose first event handler throws that kind of exception. True, with the event loop's
// result in exitCode, when asked.
bool throwInEventHandlerIfAsked(int &argc, char **argv, int *exitCode);

} // namespace TestHooks

#endif // TESTHOOKS_H
