#include "log.h"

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

// The file line ends in "\r" alone and, with it, stays within 511 characters.
static void AppendToLogFile(bool withTimestamp, const char *message)
{
	char line[kMessageSize];
	if (withTimestamp)
		std::snprintf(line, sizeof(line) - 1, "[%s] %s", GetTimestamp(), message);
	else
		std::snprintf(line, sizeof(line) - 1, "%s", message);
	size_t length = std::strlen(line);
	line[length] = '\r';
	line[length + 1] = '\0';

	FILE *file = std::fopen(kLogFile, "a");
	if (!file)
		return;
	std::fputs(line, file);
	std::fflush(file);
	std::fclose(file);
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
