#ifndef YOX_SHUTDOWN_H
#define YOX_SHUTDOWN_H

// The process's one orderly end: closes the game peer's connections (their
// notices get a short moment to leave), stops its network thread, flushes
// standard output and exits with status. Used by exitServer and by a failed
// start-up.
[[noreturn]] void ShutdownAndExit(int status);

#endif
