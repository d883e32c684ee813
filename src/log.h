#ifndef YOX_LOG_H
#define YOX_LOG_H

#include <cstddef>
#include <ctime>

// The one path for console and log-file output: each message goes to standard
// output and is appended to server_log.txt in the working directory.
// withTimestamp prefixes "[Mon-DD-YY HH:MM:SS] ". Messages are cut at 511
// characters. A line reaches the file whole or not at all; when the file
// cannot be written the console says so once, every later line tries again,
// and the first that gets there is followed by "server_log.txt written again".
void LogPrintf(bool withTimestamp, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The bytes that would let client text forge or break a log line.
inline bool IsControlByte(unsigned char c)
{
	return c < 0x20 || c == 0x7F;
}

// A copy of client text for a log line: bytes below 0x20 and 0x7F become
// '_', so that a client cannot forge or break lines; scripts and relays get
// the text unchanged. At most size-1 bytes, always terminated; returns to.
const char *LogSafeCopy(char *to, size_t size, const char *from);

// "Dec-14-26 16:43:43" for the current local time.
const char *GetTimestamp();

// For tests: the clock that GetTimestamp reads instead of time(). Null
// restores the real clock.
typedef time_t (*LogTimeSource)();
void SetLogTimeSource(LogTimeSource source);

#endif
