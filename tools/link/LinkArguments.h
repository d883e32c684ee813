#ifndef YOX_TOOLS_LINK_LINKARGUMENTS_H
#define YOX_TOOLS_LINK_LINKARGUMENTS_H

// The command line of yox-link.

#include <cstdint>
#include <string>

#include "link/LinkEmulator.h"

struct CLinkOptions
{
	CLinkSettings link;
	int seconds = 0; // 0: until a signal or "quit"
	bool quiet = false;
	bool help = false;
};

// 1 parsed, -1 with what is wrong in error.
int ParseLinkArguments(int argc, const char *const *argv, CLinkOptions &options, std::string &error);
// A rate in bytes a second: a number with no suffix or k, M (bytes) or
// kbit, Mbit (bits); 0 is unlimited. 1, or -1.
int ParseRate(const char *text, uint64_t &bytesPerSecond);

#endif
