// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef TESTHOOKS_H
#define TESTHOOKS_H

class Stubhost;

// Hooks of the program's test build only (OVRIN_TEST_HOOKS); a release build has none.
namespace TestHooks {

// OVRIN_TEST_HOLD set: prints "held" on standard output and waits for the end of standard input.
void holdIfAsked();

// OVRIN_TEST_THROW_IN_EVENT set to "<core|gui>:<std|error|other>": runs an application of that
// kind whose first event handler throws that kind of exception. True, with the event loop's
// result in exitCode, when asked.
bool throwInEventHandlerIfAsked(int &argc, char **argv, int *exitCode);

// Runs the application as Stubhost::run() does, unless asked for something else:
// - OVRIN_TEST_ANSWER_BOXES=1: every box is answered at once with its accepting button.
// - OVRIN_TEST_STARTUP=report: after the start-up, prints what it read and made, one item a line
//   ("read" (bytes read so far), "content", "cookie", "marker", "product", "socket", "key" (a
//   digest and the length), "logging" state of each category, "meta" files and "file"s under
//   "installer://" with size and SHA-1), and exits with 0.
// - OVRIN_TEST_STARTUP=hold: after the start-up, prints "ready read=<bytes read so far>" and
//   waits for the end of standard input; then exits with 0.
// - OVRIN_TEST_INSTALL=<program>: after the start-up, applies the Key=Value arguments, installs
//   the default selection without asking and writes the maintenance tool from a copy of
//   program (the running program when empty); exit code 0 when all went well.
// - OVRIN_TEST_LAUNCH=options: after the start-up, applies the options and prints what they
//   made of the engine, one item a line ("mode", "script", "proxy-type", "url-query",
//   "virtual-visible", "virtual-italic", "no-force", "local-repository", "user" and "temporary"
//   repositories, "replace", and "value <key>=<argument> <engine value>" for each Key=Value),
//   instead of launching; exit code 0.
int runStubhost(Stubhost &application);

} // namespace TestHooks

#endif // TESTHOOKS_H
