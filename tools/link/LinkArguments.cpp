/*
 * Turns the yox-link command line into CLinkOptions. It reads flags, options that each take the
 * next argument as their value, and two positional ports. An option name ending in -down or -up
 * picks the CLinkDirection its value goes into. Each value is checked against a range, and the
 * first bad argument stops parsing with a message in error.
 */
#include "link/LinkArguments.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{

// Upper bounds of the values: kMaxRate in bytes a second, kMaxMs for delay and jitter,
// kMaxQueueBytes 1 GiB, kMaxSeconds 365 * 86400.
const double kMaxRate = 1e10;
const double kMaxMs = 60000;
const uint64_t kMaxQueueBytes = 1ULL << 30;
const int kMaxSeconds = 31536000;

struct CSuffix
{
	const char *text;
	double bytes;
};

// The text after the number must equal a suffix exactly, so the order of the entries does not
// matter; "2Mbit" gives 2 * 125000 = 250000 bytes a second.
const CSuffix kRateSuffixes[] = {
    {"", 1}, {"k", 1e3}, {"M", 1e6}, {"kbit", 1e3 / 8}, {"Mbit", 1e6 / 8},
};

// A finite number and what follows it.
int ParseNumber(const char *text, double &value, const char *&rest)
{
	char *end = nullptr;
	errno = 0;
	value = std::strtod(text, &end);
	// strtod skips leading spaces, so " 5" is refused here. End equal to text means no digits,
	// errno catches overflow, and isfinite refuses the "inf" and "nan" that strtod accepts.
	if (end == text || errno != 0 || !std::isfinite(value) || std::isspace((unsigned char)text[0]))
		return -1;
	rest = end;
	return 1;
}

int ParseIn(const char *text, double low, double high, double &value)
{
	const char *rest = nullptr;
	// A non-empty rest refuses trailing text such as "5ms".
	if (ParseNumber(text, value, rest) != 1 || *rest || value < low || value > high)
		return -1;
	return 1;
}

int ParseWhole(const char *text, uint64_t low, uint64_t high, uint64_t &value)
{
	// Only digits, so a sign is refused, and at most 19 of them, which stays below 2^64 so
	// strtoull cannot overflow.
	if (!text[0] || std::strspn(text, "0123456789") != std::strlen(text) || std::strlen(text) > 19)
		return -1;
	value = std::strtoull(text, nullptr, 10);
	return value >= low && value <= high ? 1 : -1;
}

// The option's value, and where in the settings it goes.
int ParseOption(const std::string &name, const char *value, CLinkOptions &options)
{
	CLinkSettings &s = options.link;
	// "--rate-down" gives down and what "--rate". Without a suffix d falls to up, but only --seed
	// and --seconds can then match.
	const bool down = name.size() > 5 && name.compare(name.size() - 5, 5, "-down") == 0;
	const bool up = name.size() > 3 && name.compare(name.size() - 3, 3, "-up") == 0;
	CLinkDirection &d = down ? s.down : s.up;
	const std::string what = down ? name.substr(0, name.size() - 5) : up ? name.substr(0, name.size() - 3) : name;
	uint64_t whole = 0;
	if ((down || up) && what == "--rate")
		return ParseRate(value, d.rate);
	if ((down || up) && what == "--delay")
		return ParseIn(value, 0, kMaxMs, d.delayMs);
	if ((down || up) && what == "--jitter")
		return ParseIn(value, 0, kMaxMs, d.jitterMs);
	if ((down || up) && what == "--loss")
		return ParseIn(value, 0, 100, d.lossPercent);
	if ((down || up) && what == "--dup")
		return ParseIn(value, 0, 100, d.duplicatePercent);
	if ((down || up) && what == "--reorder")
		return ParseIn(value, 0, 100, d.reorderPercent);
	if ((down || up) && what == "--queue")
		return ParseWhole(value, 1, kMaxQueueBytes, d.queueBytes);
	if (name == "--seed")
	{
		if (ParseWhole(value, 0, UINT32_MAX, whole) != 1)
			return -1;
		s.seed = uint32_t(whole);
		return 1;
	}
	if (name == "--seconds")
	{
		if (ParseWhole(value, 1, kMaxSeconds, whole) != 1)
			return -1;
		options.seconds = int(whole);
		return 1;
	}
	// 0 is an unknown name, kept apart from -1, a bad value.
	return 0;
}

} // namespace

int ParseRate(const char *text, uint64_t &bytesPerSecond)
{
	double value = 0;
	const char *rest = nullptr;
	if (ParseNumber(text, value, rest) != 1 || value < 0)
		return -1;
	for (const CSuffix &suffix : kRateSuffixes)
	{
		if (std::strcmp(rest, suffix.text) != 0)
			continue;
		// "1kbit" gives 125 bytes a second; "0.001kbit" rounds to 0 and is refused below, while a
		// plain "0" stays unlimited.
		double bytes = std::round(value * suffix.bytes);
		// A rate that rounds to nothing is not unlimited.
		if (bytes > kMaxRate || (value > 0 && bytes < 1))
			return -1;
		bytesPerSecond = uint64_t(bytes);
		return 1;
	}
	// No suffix matched, as in "5G".
	return -1;
}

int ParseLinkArguments(int argc, const char *const *argv, CLinkOptions &options, std::string &error)
{
	int positional = 0;
	for (int i = 1; i < argc; i++)
	{
		const std::string arg = argv[i];
		if (arg == "--quiet")
			options.quiet = true;
		else if (arg == "--help" || arg == "-h")
			options.help = true;
		else if (arg.compare(0, 2, "--") == 0)
		{
			// Every "--" argument except --quiet and --help takes the next argument as its value.
			if (i + 1 >= argc)
			{
				error = arg + " needs a value";
				return -1;
			}
			int parsed = ParseOption(arg, argv[i + 1], options);
			if (parsed == 0)
			{
				error = "unknown option " + arg;
				return -1;
			}
			if (parsed < 0)
			{
				error = "bad value for " + arg + ": \"" + argv[i + 1] + "\"";
				return -1;
			}
			// Skips the value just used.
			i++;
		}
		else
		{
			uint64_t port = 0;
			// The first port may be 0 (any free port); the server port must be 1 to 65535; a third
			// positional argument is refused.
			if (positional >= 2 || ParseWhole(argv[i], positional == 0 ? 0 : 1, 65535, port) != 1)
			{
				error = positional >= 2 ? "unexpected argument \"" + arg + "\"" : "bad port \"" + arg + "\"";
				return -1;
			}
			(positional == 0 ? options.link.listenPort : options.link.serverPort) = (unsigned short)port;
			positional++;
		}
	}
	// --help lets the ports be missing.
	if (positional < 2 && !options.help)
	{
		error = "LISTEN_PORT and SERVER_PORT are needed";
		return -1;
	}
	return 1;
}
