// The link emulator with its sockets: one source towards the server per
// client, replies to the right client, duplicates sent twice; the command
// line of yox-link.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "link/LinkArguments.h"
#include "link/LinkEmulator.h"
#include "link/LinkSockets.h"
#include "support/ChildProcess.h"

namespace
{

// Upper bound in milliseconds for each wait in these tests: on a datagram, on a line from a child,
// or on a child's exit.
const int kWaitMs = 3000;

// A UDP socket on 127.0.0.1.
class CTestSocket
{
public:
	// fd is declared before port, so it is opened first and PortOf reads the port that the socket
	// was actually given.
	CTestSocket() : fd(OpenStampedSocket(0)), port(PortOf(fd)) {}
	~CTestSocket() { close(fd); }

	// The result of sendto is not looked at; a send that fails shows up later as the receiver's
	// Receive running out of time.
	void SendTo(const sockaddr_in &to, const std::string &text)
	{
		sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to));
	}

	// The next datagram within timeoutMs, and who sent it.
	std::optional<std::string> Receive(int timeoutMs, sockaddr_in *from = nullptr)
	{
		pollfd p = {fd, POLLIN, 0};
		// poll returns 1 only when the one socket is readable; a time-out gives 0 and an error
		// gives -1, and both end in nullopt, as does a failing recvfrom.
		if (poll(&p, 1, timeoutMs) != 1)
			return std::nullopt;
		// A UDP datagram longer than 2048 bytes is cut to fit; these tests send far shorter ones.
		char text[2048];
		sockaddr_in source = {};
		socklen_t length = sizeof(source);
		ssize_t n = recvfrom(fd, text, sizeof(text), 0, reinterpret_cast<sockaddr *>(&source), &length);
		if (n < 0)
			return std::nullopt;
		// from is written only when a datagram was read, so an address left zeroed means nothing
		// arrived.
		if (from)
			*from = source;
		return std::string(text, size_t(n));
	}

	int fd;
	unsigned short port;
};

// Three datagrams go up through the emulator and two replies come down; up is limited to 1,000,000
// bytes per second, and down has a 2 ms delay and duplicates every datagram.
TEST(LinkEmulator, EachClientHasItsOwnSourceAndGetsItsOwnReplies)
{
	CTestSocket server, first, second;
	CLinkSettings settings;
	settings.serverPort = server.port;
	settings.down.delayMs = 2;
	settings.down.duplicatePercent = 100;
	settings.up.rate = 1000000;
	CLinkEmulator link(settings);
	// Start must return 1 before any traffic is sent; Port must then name a bound, non-zero port.
	ASSERT_EQ(1, link.Start());
	ASSERT_NE(0, link.Port());
	const sockaddr_in relay = LoopbackAddress(link.Port());

	first.SendTo(relay, "from first");
	sockaddr_in firstSource = {}, secondSource = {};
	EXPECT_EQ("from first", server.Receive(kWaitMs, &firstSource).value_or("(none)"));
	second.SendTo(relay, "from second");
	EXPECT_EQ("from second", server.Receive(kWaitMs, &secondSource).value_or("(none)"));
	first.SendTo(relay, "first again");
	sockaddr_in againSource = {};
	EXPECT_EQ("first again", server.Receive(kWaitMs, &againSource).value_or("(none)"));
	// The server tells the clients apart by source port: first and second must use different ones,
	// first's later datagram must reuse its earlier one, and none may be first's own port, so the
	// emulator speaks to the server from sockets of its own.
	EXPECT_NE(firstSource.sin_port, secondSource.sin_port);
	EXPECT_EQ(firstSource.sin_port, againSource.sin_port);
	EXPECT_NE(first.port, ntohs(firstSource.sin_port));

	// Replies are sent in the reverse order of the clients' arrival, so routing by the last sender
	// would deliver them wrongly.
	server.SendTo(secondSource, "to second");
	server.SendTo(firstSource, "to first");
	sockaddr_in from = {};
	// With duplicatePercent 100 each reply arrives twice, so each client reads two copies; the 50
	// ms check after the loop makes sure no third copy follows.
	for (int copy = 0; copy < 2; copy++)
	{
		EXPECT_EQ("to first", first.Receive(kWaitMs, &from).value_or("(none)"));
		// Replies must come from the emulator's listening port, the one the client sent to.
		EXPECT_EQ(link.Port(), ntohs(from.sin_port));
		EXPECT_EQ("to second", second.Receive(kWaitMs).value_or("(none)"));
	}
	EXPECT_FALSE(first.Receive(50).has_value());
	link.Stop();

	CLinkCounters up = link.Counters(kLinkUp);
	CLinkCounters down = link.Counters(kLinkDown);
	EXPECT_EQ(3u, up.datagramsIn);
	EXPECT_EQ(3u, up.carried);
	// 32 bytes is the sum of the three payloads: 10 for "from first", 11 for "from second" and 11
	// for "first again".
	EXPECT_EQ(32u, up.bytesCarried);
	EXPECT_EQ(2u, down.datagramsIn);
	// Two replies came in and each was duplicated once, giving 4 carried and 2 duplicated.
	EXPECT_EQ(4u, down.carried);
	EXPECT_EQ(2u, down.duplicated);
	EXPECT_EQ(0u, down.droppedQueue + down.lost + up.droppedQueue + up.lost);
}

struct CRateCase
{
	const char *text;
	int parsed;
	uint64_t bytesPerSecond;
};

TEST(LinkArguments, RatesInBytesOrBitsWithTheirSuffixes)
{
	// ParseRate yields bytes per second. A bit suffix divides by 8, so "1Mbit" is 125000 and
	// "8kbit" is 1000, while k or M alone multiplies bytes, so "1.5k" is 1500. "0.5" comes out as
	// 1 but "0.1" is refused, as are G, spaces, signs, "inf" and a trailing s.
	const std::vector<CRateCase> cases = {
	    {"0", 1, 0},          {"125000", 1, 125000}, {"1Mbit", 1, 125000}, {"20Mbit", 1, 2500000},
	    {"2.5M", 1, 2500000}, {"1.5k", 1, 1500},     {"8kbit", 1, 1000},   {"0.5", 1, 1},
	    {"0.1", -1, 0},       {"", -1, 0},           {"x", -1, 0},         {"-1", -1, 0},
	    {"1Gbit", -1, 0},     {"1 M", -1, 0},        {"inf", -1, 0},       {"1Mbits", -1, 0},
	};
	for (const CRateCase &c : cases)
	{
		// rate starts at 7 so that a parse which leaves it untouched is caught; after a refusal
		// its value is not checked.
		uint64_t rate = 7;
		EXPECT_EQ(c.parsed, ParseRate(c.text, rate)) << c.text;
		if (c.parsed == 1)
		{
			EXPECT_EQ(c.bytesPerSecond, rate) << c.text;
		}
	}

	// There are 14 entries, the program name included; the two positional numbers are the
	// listening port 0 and the server port 7000.
	const char *const argv[] = {"yox-link",     "0",     "7000",      "--rate-down", "1Mbit",  "--delay-up", "2.5",
	                            "--queue-down", "32768", "--loss-up", "0.5",         "--seed", "9",          "--quiet"};
	CLinkOptions options;
	std::string error;
	ASSERT_EQ(1, ParseLinkArguments(14, argv, options, error)) << error;
	EXPECT_EQ(7000, options.link.serverPort);
	EXPECT_EQ(125000u, options.link.down.rate);
	// Options that are not given keep their defaults: the up rate stays 0 and the up queue stays
	// 65536 bytes.
	EXPECT_EQ(0u, options.link.up.rate);
	EXPECT_EQ(2.5, options.link.up.delayMs);
	EXPECT_EQ(32768u, options.link.down.queueBytes);
	EXPECT_EQ(65536u, options.link.up.queueBytes);
	EXPECT_EQ(0.5, options.link.up.lossPercent);
	EXPECT_EQ(9u, options.link.seed);
	EXPECT_TRUE(options.quiet);
}

TEST(YoxLink, BadArgumentsAreToldWithStatusTwo)
{
	// Each case lists the arguments after the program name: missing or extra positionals, a server
	// port of 70000 or 0, a flag with no value, values out of range or carrying units, and flags
	// that do not exist.
	const std::vector<std::vector<std::string>> cases = {
	    {},
	    {"4000"},
	    {"4000", "70000"},
	    {"4000", "0"},
	    {"4000", "5000", "6000"},
	    {"4000", "5000", "--rate-down"},
	    {"4000", "5000", "--rate-down", "1Gbit"},
	    {"4000", "5000", "--loss-up", "101"},
	    {"4000", "5000", "--delay-down", "-1"},
	    {"4000", "5000", "--jitter-up", "1ms"},
	    {"4000", "5000", "--queue-down", "0"},
	    {"4000", "5000", "--seconds", "0"},
	    {"4000", "5000", "--seed", "4294967296"},
	    {"4000", "5000", "--frobnicate", "1"},
	    {"4000", "5000", "--rate", "1000"},
	};
	for (const std::vector<std::string> &arguments : cases)
	{
		std::vector<std::string> argv = {BuiltProgram("yox-link")};
		argv.insert(argv.end(), arguments.begin(), arguments.end());
		CChildProcess link(argv);
		ASSERT_TRUE(link.Started());
		// A refused command line must print no line before it exits with status 2.
		EXPECT_FALSE(link.ReadLine(kWaitMs).has_value());
		EXPECT_EQ(2, link.Wait(kWaitMs)) << testing::PrintToString(arguments);
	}
}

// What yox-link prints from its start to its end, which `end` brings about.
std::vector<std::string> RunYoxLink(const std::vector<std::string> &options, void (*end)(CChildProcess &))
{
	// The tool listens on port 0 and points at server port 5000; nothing has to answer there,
	// since these runs carry no traffic.
	std::vector<std::string> argv = {BuiltProgram("yox-link"), "0", "5000"};
	argv.insert(argv.end(), options.begin(), options.end());
	CChildProcess link(argv);
	std::vector<std::string> lines;
	// The first line is read before end is called, so the tool is known to be running when it is
	// told to stop; if no line comes, the empty result fails the caller's assert.
	std::optional<std::string> line = link.ReadLine(kWaitMs);
	if (!line)
		return lines;
	lines.push_back(*line);
	end(link);
	// The cap of 20 lines ends the loop even if output never stops; after end the tool must exit
	// with status 0.
	while (lines.size() < 20 && (line = link.ReadLine(kWaitMs)))
		lines.push_back(*line);
	EXPECT_EQ(0, link.Wait(kWaitMs));
	return lines;
}

const char kNoTraffic[] = "carried 0 B (0 dgrams) queued 0 B dropped 0 lost 0";
const char kNoResult[] = "datagrams_in=0 bytes_in=0 carried=0 bytes_carried=0 dropped_queue=0 lost=0 duplicated=0 "
                         "reordered=0 max_queue_bytes=0";

TEST(YoxLink, EndsWithOneResultLineEachWay)
{
	struct CEndCase
	{
		const char *name;
		std::vector<std::string> options;
		void (*end)(CChildProcess &);
		// seconds marks the case that runs for one second and so prints one periodic line before
		// its results; the --quiet cases print none.
		bool seconds;
	};
	const std::vector<CEndCase> cases = {
	    {"--seconds", {"--seconds", "1", "--rate-down", "1Mbit"}, [](CChildProcess &) {}, true},
	    {"SIGTERM", {"--quiet"}, [](CChildProcess &c) { kill(c.Pid(), SIGTERM); }, false},
	    {"SIGINT", {"--quiet"}, [](CChildProcess &c) { kill(c.Pid(), SIGINT); }, false},
	    {"quit", {"--quiet"}, [](CChildProcess &c) { c.WriteLine("quit"); }, false},
	};
	for (const CEndCase &c : cases)
	{
		SCOPED_TRACE(c.name);
		std::vector<std::string> lines = RunYoxLink(c.options, c.end);
		std::vector<std::string> wanted;
		ASSERT_FALSE(lines.empty());
		// The system picks the listening port, so only the start of the banner and its server part
		// are fixed.
		EXPECT_EQ(0u, lines[0].find("yox-link: listening on 127.0.0.1 port ")) << lines[0];
		EXPECT_NE(std::string::npos, lines[0].find(", server 127.0.0.1 port 5000")) << lines[0];
		wanted.push_back(lines[0]);
		// With no traffic every counter is zero, both in the periodic line and in the two RESULT
		// lines, down before up.
		if (c.seconds)
			wanted.push_back(std::string("[  1s] down ") + kNoTraffic + " | up " + kNoTraffic);
		wanted.push_back(std::string("RESULT dir=down ") + kNoResult);
		wanted.push_back(std::string("RESULT dir=up ") + kNoResult);
		EXPECT_EQ(wanted, lines);
	}
}

} // namespace
