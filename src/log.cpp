#include "log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

static const unsigned int kMessageSize = 512; // 511 characters and the zero byte
static const char *const kLogFile = "server_log.txt";

static const char *const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

static LogTimeSource g_logTimeSource = nullptr;

void SetLogTimeSource(LogTimeSource source)
{
	g_logTimeSource = source;
}

const char *GetTimestamp()
{
	static char stamp[32];
	time_t now = g_logTimeSource ? g_logTimeSource() : time(nullptr);
	struct tm local;
	if (!localtime_r(&now, &local))
		std::memset(&local, 0, sizeof(local));
	int month = local.tm_mon < 0 ? 0 : (local.tm_mon > 11 ? 11 : local.tm_mon);
	char rest[24];
	if (strftime(rest, sizeof(rest), "-%d-%y %H:%M:%S", &local) == 0)
		rest[0] = '\0';
	std::snprintf(stamp, sizeof(stamp), "%s%s", kMonthNames[month], rest);
	return stamp;
}

// Whether the last line failed to reach the file: the console hears of the
// failure once, and again once a line reaches the file.
static bool g_logFileFailing = false;

// Appends the whole line or nothing: a write cut short (a full disk, a file
// size limit) is truncated back to the size before the line, so that the file
// never holds half a line. 0, or the errno value of the failure.
static int AppendWholeLine(const char *line, size_t length)
{
	int fd = open(kLogFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
	if (fd < 0)
		return errno;
	struct stat before;
	int error = fstat(fd, &before) == 0 ? 0 : errno;
	size_t written = 0;
	while (!error && written < length)
	{
		ssize_t n = write(fd, line + written, length - written);
		if (n > 0)
			written += size_t(n);
		else if (n < 0 && errno != EINTR)
			error = errno;
		else if (n == 0)
			error = EIO;
	}
	if (error && written > 0 && ftruncate(fd, before.st_size) != 0)
		error = errno;
	if (close(fd) != 0 && !error)
		error = errno;
	return error;
}

// The file line ends in "\r" alone and, with it, stays within 511 characters.
static int FormatFileLine(char (&line)[kMessageSize], bool withTimestamp, const char *message)
{
	// A longer message is cut: the return value says by how much.
	int full = withTimestamp ? std::snprintf(line, sizeof(line) - 1, "[%s] %s", GetTimestamp(), message)
	                         : std::snprintf(line, sizeof(line) - 1, "%s", message);
	if (full < 0)
		line[0] = '\0';
	size_t length = std::strlen(line);
	line[length] = '\r';
	line[length + 1] = '\0';
	return int(length + 1);
}

static void AppendToLogFile(bool withTimestamp, const char *message)
{
	char line[kMessageSize];
	int length = FormatFileLine(line, withTimestamp, message);
	int error = AppendWholeLine(line, size_t(length));
	if (error && !g_logFileFailing)
	{
		g_logFileFailing = true;
		std::printf("[%s] %s: %s; console lines are no longer written there\n", GetTimestamp(), kLogFile,
		            std::strerror(error));
		std::fflush(stdout);
	}
	else if (!error && g_logFileFailing)
	{
		g_logFileFailing = false;
		char notice[kMessageSize];
		std::snprintf(notice, sizeof(notice), "%s written again", kLogFile);
		std::printf("[%s] %s\n", GetTimestamp(), notice);
		std::fflush(stdout);
		length = FormatFileLine(line, true, notice);
		AppendWholeLine(line, size_t(length));
	}
}

void LogPrintf(bool withTimestamp, const char *format, ...)
{
	char message[kMessageSize];
	va_list args;
	va_start(args, format);
	if (std::vsnprintf(message, sizeof(message), format, args) < 0)
		message[0] = '\0';
	va_end(args);

	if (withTimestamp)
		std::printf("[%s] %s\n", GetTimestamp(), message);
	else
		std::printf("%s\n", message);
	// A pipe would otherwise hold whole blocks of lines back.
	std::fflush(stdout);

	AppendToLogFile(withTimestamp, message);
}

const char *LogSafeCopy(char *to, size_t size, const char *from)
{
	if (!to || size == 0)
		return "";
	size_t length = from ? strnlen(from, size - 1) : 0;
	for (size_t i = 0; i < length; i++)
		to[i] = IsControlByte(static_cast<unsigned char>(from[i])) ? '_' : from[i];
	to[length] = '\0';
	return to;
}
