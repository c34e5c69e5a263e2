// Process frame of corvexd: options, the locked pid file, daemonising, the application
// object and the manager. Runs before any thread exists, then on the main thread.
#pragma once

// Set once daemon() has succeeded: fatal messages then go to syslog.
extern int am_daemon;

// Opens and locks (first call) and rewrites the pid file "/var/run/corvexd.pid" with
// the current pid; ends the process through die(10) on any failure.
void write_pid_file();

// Ends the process with status, saying so in syslog when running as a daemon.
[[noreturn]] void die(int status);

// The whole of main().
int corvexd_main(int argc, char** argv);
