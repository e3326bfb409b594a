#pragma once

// How the desktop programs stop on SIGTERM and SIGINT (a service manager, a
// script, Ctrl-C in a terminal).
//
// The embedded database client installs handlers of its own for both
// signals on its first attachment: they shut the engine down under the
// program (every attachment dies) and leave the process running, so the
// signal neither ends the program nor lets it close in order. A handler the
// program installs before that is chained by the client and still called;
// the engine's shutdown on a signal is then refused, so the program's own
// close finds its database intact.
namespace zel::stopsignals {

/// Asks for SIGTERM and SIGINT to reach the program's event loop: each one
/// arriving writes its number to a pipe whose read end (non-blocking,
/// close-on-exec) this answers, to be watched by the loop (a
/// QSocketNotifier), which then closes the program in order. Call it at the
/// start of main, before the first database attachment and before threads
/// are started. The handlers go back to the default in exec'd children and
/// the two signals are left unblocked (also when the mask came inherited
/// blocked), so children stop on them as usual; one ignored from the start
/// (a shell's background job's SIGINT) stays ignored.
/// Idempotent: a second call answers the same descriptor.
int WatchStopSignals();

/// The number of the next pending stop signal read from the pipe, 0 when
/// none is pending.
int TakeStopSignal();

/// For the one-shot runs with no event loop to close: SIGTERM and SIGINT
/// end the process as they would without the database client (the
/// default action), whatever the client installs later. Call it at the
/// start of main, before the first database attachment.
void KeepDefaultStopSignals();

} // namespace zel::stopsignals
