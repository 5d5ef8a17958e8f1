// Stop requests that reach a program started at a console: on POSIX the
// signals SIGINT (Ctrl-C) and SIGTERM; on Windows the console's Ctrl-C and
// Ctrl-Break, the closing of its window, and the user's logoff and the
// system's shutdown. By default each ends the process at once; a program
// that must end its work first takes them here instead.
#pragma once

#include <functional>

namespace sys {

// From now on runs `on_stop`, on a thread of its own, for each stop request
// instead of ending the process; the program then ends by itself. On Windows
// a closing window, a logoff or a shutdown ends the process anyway once the
// system's grace (a few seconds) is over. On POSIX call it before any other
// thread starts: the two signals are blocked in the calling thread, and every
// thread started after it inherits that (programs started with RunProcess
// get the default signal handling back).
void OnConsoleStop(std::function<void()> on_stop);

// Keeps the stop requests that come from now on waiting, instead of ending
// the process, until OnConsoleStop (or the service dispatcher, which takes
// the same signals on POSIX) takes them: a request that comes while the
// program starts is then a stop like any other. On POSIX it blocks SIGINT
// and SIGTERM in the calling thread; it is meant to run as the program's
// very first code, before any static object is made or thread started
// (vnrun runs it from its executable's pre-initialisation array), so it
// touches nothing but the signal mask. On Windows it does nothing: the
// console's requests are taken by OnConsoleStop, and a service manager's
// wait until the dispatcher runs.
void HoldConsoleStops();

}  // namespace sys
