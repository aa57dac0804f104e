// The service program's start and shutdown: single instance, the command
// server, the crash-report server, the HTTP server and the hosted relay.
#pragma once

namespace ovikservice {

constexpr int kAlreadyRunningExitCode = 183;
// The command port cannot be opened (a taken HTTP port only ends the
// login-link server).
constexpr int kPortUnavailableExitCode = 2;

// Runs the service until a stop packet arrives; the program's exit code:
// 0, 183 when another copy holds the single-instance lock, or
// kPortUnavailableExitCode when the command port could not be opened (the
// service then shuts down at once, through its usual shutdown). Main thread.
int RunService();

} // namespace ovikservice
