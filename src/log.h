#ifndef YOX_LOG_H
#define YOX_LOG_H

#include <ctime>

// The one path for console and log-file output: each message goes to standard
// output and is appended to server_log.txt in the working directory.
// withTimestamp prefixes "[Mon-DD-YY HH:MM:SS] ". Messages are cut at 511
// characters.
void LogPrintf(bool withTimestamp, const char *format, ...) __attribute__((format(printf, 2, 3)));

// "Dec-14-26 16:43:43" for the current local time.
const char *GetTimestamp();

// For tests: the clock that GetTimestamp reads instead of time(). Null
// restores the real clock.
typedef time_t (*LogTimeSource)();
void SetLogTimeSource(LogTimeSource source);

#endif
