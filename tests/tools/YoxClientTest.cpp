/*
 * Runs yox-client as a child process, writes commands to its standard input, and checks both what
 * a CTestPeer acting as the server receives and the lines the client prints. The fixture starts a
 * fresh server and client for each test; tests that talk to the server call Connect first, and
 * TearDown closes the input and expects exit status 0. The refusal and ping tests set up their own
 * server and client instead.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "client/HeadlessClient.h"
#include "net/BitStream.h"
#include "support/ChildProcess.h"
#include "tools/TestPeer.h"

namespace
{

const int kWaitMs = 5000;
// A close without notice reaches the tool only by its time-out: short here,
// for every yox-client this binary starts.
const bool kShortClientTimeout = setenv("YOX_CLIENT_TIMEOUT_MS", "1000", 1) == 0;
const char kNoLine[] = "(no line)";

typedef std::vector<unsigned char> CBytes;

std::string Port(const CTestPeer &server)
{
	return std::to_string(server.Port());
}

std::string NextLine(CChildProcess &child)
{
	return child.ReadLine(kWaitMs).value_or(kNoLine);
}

// The client's join call, decoded.
struct CJoin
{
	std::string name;
	uint32_t version;
};

// The join call's bytes are a compressed name length, that many name bytes, then a compressed
// version.
CJoin DecodeJoin(CBytes bytes)
{
	RakNet::BitStream in(bytes.data(), unsigned(bytes.size()), false);
	uint8_t length = 0;
	CJoin join = {"", 0};
	in.ReadCompressed(length);
	join.name.resize(length);
	in.Read(&join.name[0], length);
	in.ReadCompressed(join.version);
	return join;
}

class YoxClient : public ::testing::Test
{
protected:
	YoxClient() : client({BuiltProgram("yox-client")}) {}

	void SetUp() override
	{
		ASSERT_TRUE(server.Started());
		ASSERT_TRUE(client.Started());
	}

	// End of input is quit, and quitting is success.
	void TearDown() override
	{
		client.CloseInput();
		EXPECT_EQ(0, client.Wait(kWaitMs));
	}

	// The server's address for the client once both sides have the connection.
	SystemAddress Connect()
	{
		// Waits for the client's "connected" line before the server's record, and returns
		// UNASSIGNED_SYSTEM_ADDRESS if the server never saw the connection.
		client.WriteLine("connect 127.0.0.1 " + Port(server));
		EXPECT_EQ("connected", NextLine(client));
		return server.WaitForConnection(kWaitMs).value_or(UNASSIGNED_SYSTEM_ADDRESS);
	}

	CTestPeer server;
	CChildProcess client;
};

TEST_F(YoxClient, SendsCallsWithTheirExactBits)
{
	Connect();
	// "13 abc8" sends 13 bits taken from the hex bytes ab c8; a call of 0 bits carries no data.
	client.WriteLine("rpc Move 13 abc8");
	client.WriteLine("rpc Tick 0");

	auto move = server.WaitForCall("Move", kWaitMs);
	ASSERT_TRUE(move);
	EXPECT_EQ(13u, move->bits);
	EXPECT_EQ((CBytes{0xab, 0xc8}), move->bytes);
	auto tick = server.WaitForCall("Tick", kWaitMs);
	ASSERT_TRUE(tick);
	EXPECT_EQ(0u, tick->bits);
}

TEST_F(YoxClient, SendsRawMessagesAtEachReliability)
{
	Connect();
	client.WriteLine("raw unreliable c801");
	client.WriteLine("raw sequenced c802ff");
	client.WriteLine("raw reliable c803");

	// Reliable and unreliable traffic may overtake each other.
	std::set<CBytes> received;
	for (int i = 0; i < 3; i++)
		received.insert(server.WaitForMessage(kWaitMs).value_or(CBytes()));
	EXPECT_EQ((std::set<CBytes>{{0xc8, 0x01}, {0xc8, 0x02, 0xff}, {0xc8, 0x03}}), received);
}

TEST_F(YoxClient, JoinsWithTheRestOfTheLineAsName)
{
	Connect();
	// The two spaces in the name are kept; joinversion sends version 7 instead of kDefaultVersion.
	client.WriteLine("join Big  Bob");
	client.WriteLine("joinversion 7 Old Timer");

	// Both calls are named ClientJoin, so the older one is taken first.
	auto current = server.WaitForCall("ClientJoin", kWaitMs);
	auto old = server.WaitForCall("ClientJoin", kWaitMs);
	ASSERT_TRUE(current && old);
	CJoin join = DecodeJoin(current->bytes);
	EXPECT_EQ("Big  Bob", join.name);
	EXPECT_EQ(CHeadlessClient::kDefaultVersion, join.version);
	join = DecodeJoin(old->bytes);
	EXPECT_EQ("Old Timer", join.name);
	EXPECT_EQ(7u, join.version);
}

// No command follows the connect: the client prints as things arrive.
TEST_F(YoxClient, PrintsWhatArrivesWithoutBeingAsked)
{
	SystemAddress address = Connect();
	server.SendCall(address, "Zero", {}, 0);
	// Sent as ab cf with 13 bits, this prints as abc8: only the top five bits of the second byte
	// count, 11001 of 11001111, and the bits after them print as zero.
	server.SendCall(address, "Odd", {0xab, 0xcf}, 13);
	server.SendMessage(address, {0xc8, 0x01, 0xff});

	EXPECT_EQ("rpc Zero 0", NextLine(client));
	EXPECT_EQ("rpc Odd 13 abc8", NextLine(client));
	EXPECT_EQ("raw c801ff", NextLine(client));
}

TEST_F(YoxClient, ReportsHowTheServerEndedTheConnection)
{
	const struct
	{
		bool notify;
		const char *line;
	} kCases[] = {{true, "disconnected"}, {false, "lost"}};
	// Each case reconnects the same client after the previous connection has ended.
	for (const auto &c : kCases)
	{
		SCOPED_TRACE(c.line);
		SystemAddress address = Connect();
		// With notify false, the client learns of the close only through its time-out, which is
		// shortened to 1000 ms above.
		server.Peer().CloseConnection(address, c.notify);
		EXPECT_EQ(c.line, NextLine(client));
	}
}

TEST_F(YoxClient, ServerSeesTheClientLeaveOrFallSilent)
{
	// A 500 ms server time-out lets "silent 3000" be seen as closing 20, while "disconnect" gives
	// 19.
	server.Peer().SetTimeoutTime(500, UNASSIGNED_SYSTEM_ADDRESS);
	const struct
	{
		const char *command;
		unsigned char seen;
	} kCases[] = {{"disconnect", 19}, {"silent 3000", 20}};
	for (const auto &c : kCases)
	{
		SCOPED_TRACE(c.command);
		Connect();
		client.WriteLine(c.command);
		EXPECT_EQ(c.seen, server.WaitForClosing(kWaitMs).value_or(0));
	}
}

TEST_F(YoxClient, SpawnsAsAGameClientDoes)
{
	Connect();
	client.WriteLine("spawn 1.5 -2");

	auto spawn = server.WaitForCall("NewSpawn", kWaitMs);
	ASSERT_TRUE(spawn);
	// 110000 twice: class and member 0, compressed; the floats 1.5, -2, 1
	// and 0, little-endian; 10000: skin 0.
	EXPECT_EQ(145u, spawn->bits);
	EXPECT_EQ((CBytes{0xc3, 0x00, 0x00, 0x0c, 0x03, 0xf0, 0x00, 0x00, 0x0c, 0x00, 0x00, 0x08, 0x03, 0xf0, 0x00, 0x00,
	                  0x00, 0x08, 0x00}),
	          spawn->bytes);
}

// The age of a relay: its arrival minus the send time stamped in its record.
TEST_F(YoxClient, PrintsTheAgesOfOnFootRelaysOnAskingAndAtQuit)
{
	SystemAddress address = Connect();
	client.WriteLine("ages on");
	const uint64_t kAgeUs = 200000;
	// The stamp is 200 ms before now on the steady clock, so the reported median must be at least
	// 200 ms and below 200 ms plus the wait.
	uint64_t now = uint64_t(
	    std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
	        .count());
	server.SendMessage(address, OnFootRelay(7, now - kAgeUs));
	// The relay is also printed as a raw message, starting with its identifier 92, which is 5c in
	// hex.
	EXPECT_EQ(0u, NextLine(client).rfind("raw 5c", 0));
	client.WriteLine("ages");
	std::string asked = NextLine(client);
	double p50 = 0;
	ASSERT_EQ(1, std::sscanf(asked.c_str(), "ages count=1 p50_ms=%lf p99_ms=", &p50)) << asked;
	EXPECT_GE(p50, kAgeUs / 1000.0);
	EXPECT_LT(p50, kAgeUs / 1000.0 + kWaitMs);
	// Closing the input quits, and quitting with ages on prints the same summary again.
	client.CloseInput();
	EXPECT_EQ(asked, NextLine(client));
}

// Errors go to standard error; standard output carries only the connection.
TEST_F(YoxClient, SkipsMalformedCommands)
{
	const char *kBad[] = {
	    "bogus",
	    "rpc Move 8 ab",
	    "connect 127.0.0.1",
	    "connect 127.0.0.1 port",
	    "join",
	    "joinversion x Bob",
	    "bind nowhere",
	    "wait soon",
	    "silent",
	    "disconnect now",
	    "ages",
	    "ages off",
	    "ages on soon",
	    "ages on 1 2",
	};
	// Lines that need a connection are sent before there is one, and must be refused rather than
	// acted on.
	for (const char *line : kBad)
		client.WriteLine(line);
	SystemAddress address = Connect();
	// For example, 9 bits need two bytes but "ab" gives one, "zz" is not hex, 0 bits may carry no
	// data, and spawn takes exactly two finite numbers.
	const char *kBadWhenConnected[] = {"rpc Move 9 ab", "rpc Move 8 zz",  "rpc Move 0 ab", "raw fast c8",
	                                   "raw reliable",  "raw reliable c", "spawn 1",       "spawn x 2",
	                                   "spawn inf 0",   "spawn 1 2 3"};
	for (const char *line : kBadWhenConnected)
		client.WriteLine(line);
	// This call is written after all the bad lines, so its arrival shows they have been handled;
	// after that, one pump with a 0 timeout must find no Move, NewSpawn or message.
	client.WriteLine("rpc After 8 01");

	auto after = server.WaitForCall("After", kWaitMs);
	ASSERT_TRUE(after);
	EXPECT_EQ(CBytes{0x01}, after->bytes);
	EXPECT_FALSE(server.WaitForCall("Move", 0));
	EXPECT_FALSE(server.WaitForCall("NewSpawn", 0));
	EXPECT_FALSE(server.WaitForMessage(0));
	server.Peer().CloseConnection(address, true);
	EXPECT_EQ("disconnected", NextLine(client));
}

TEST(YoxClientRefusal, PrintsTheServersAnswer)
{
	const struct
	{
		const char *name;
		const char *serverPassword;
		const char *clientPassword;
		bool full;
		const char *ban;
		const char *line;
	} kCases[] = {
	    {"right password", "secret", " secret", false, "", "connected"},
	    {"wrong password", "secret", " nope", false, "", "refused 23"},
	    {"no password", "secret", "", false, "", "refused 23"},
	    {"full", "", "", true, "", "refused 18"},
	    {"banned", "", "", false, "127.0.0.3", "refused 22"},
	};
	for (const auto &c : kCases)
	{
		SCOPED_TRACE(c.name);
		// The server has room for one connection only, so the occupant makes it full.
		CTestPeer server(1);
		ASSERT_TRUE(server.Started());
		server.Peer().SetIncomingPassword(c.serverPassword, int(strlen(c.serverPassword)));
		if (*c.ban)
			server.Peer().AddToBanList(c.ban);
		CHeadlessClient occupant;
		if (c.full)
		{
			occupant.Connect("127.0.0.1", server.Port());
			ASSERT_TRUE(occupant.WaitFor(CClientEvent::kConnected, kWaitMs));
		}
		CChildProcess client({BuiltProgram("yox-client")});
		client.WriteLine("bind 127.0.0.3");
		client.WriteLine("connect 127.0.0.1 " + Port(server) + c.clientPassword);
		EXPECT_EQ(c.line, NextLine(client));
		client.CloseInput();
		EXPECT_EQ(0, client.Wait(kWaitMs));
	}
}

TEST(YoxClientPing, PrintsTheResponseText)
{
	CTestPeer server;
	ASSERT_TRUE(server.Started());
	// The response has a NUL inside; sizeof counts both parts and the final NUL, yet only the text
	// before the first NUL must be printed.
	const char kResponse[] = "Test Server\0hidden";
	server.Peer().SetOfflinePingResponse(kResponse, sizeof(kResponse));
	// Runs with no identifier argument, then with 1 and with 2; each run must print the same text
	// and exit 0.
	const std::vector<std::string> kIdentifiers[] = {{}, {"1"}, {"2"}};
	for (const auto &identifier : kIdentifiers)
	{
		std::vector<std::string> argv = {BuiltProgram("yox-client"), "ping", "127.0.0.1", Port(server)};
		argv.insert(argv.end(), identifier.begin(), identifier.end());
		SCOPED_TRACE(argv.size());
		CChildProcess ping(argv);
		ping.CloseInput();
		EXPECT_EQ("Test Server", NextLine(ping));
		EXPECT_EQ(0, ping.Wait(kWaitMs));
	}
}

TEST(YoxClientPing, ExitsOneWhenNothingAnswers)
{
	// Held open and never read, so the port stays taken and nothing answers.
	int quiet = socket(AF_INET, SOCK_DGRAM, 0);
	// Binding to port 0 gets a free port, read back with getsockname, and the ping is sent there.
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t size = sizeof(address);
	ASSERT_EQ(0, bind(quiet, reinterpret_cast<sockaddr *>(&address), sizeof(address)));
	ASSERT_EQ(0, getsockname(quiet, reinterpret_cast<sockaddr *>(&address), &size));

	CChildProcess ping({BuiltProgram("yox-client"), "ping", "127.0.0.1", std::to_string(ntohs(address.sin_port))});
	ping.CloseInput();
	// No answer must mean no line and exit status 1.
	EXPECT_FALSE(ping.ReadLine(kWaitMs));
	EXPECT_EQ(1, ping.Wait(kWaitMs));
	close(quiet);
}

} // namespace
