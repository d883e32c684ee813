// The server family: what each function gives the script, the settings it
// leaves, the password the peer then asks for, the broadcast player limit,
// the random generator, the pause and the end of the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "LuaHostFixture.h"
#include "game/netgame.h"
#include "net/MessageIdentifiers.h"
#include "settings.h"
#include "world/WorldFixture.h"
#include "world/WorldValues.h"

namespace
{

// Fixture for the server family: each test starts from reset settings on the real clock, and tests
// that need a peer start a loopback net game and connect clients to the port it bound.
class ServerFunctionsTest : public CLuaHostTest
{
protected:
	void SetUp() override
	{
		CLuaHostTest::SetUp();
		// The peers' time-outs need the real clock.
		RakNet::SetTimeSource(nullptr);
		ResetServerSettings();
		// Cleared together with the settings so that no test sees a wanted-level value left by
		// another.
		g_staticInitialWantedLevel = 0;
	}

	void TearDown() override
	{
		// The clients are released before the server peer they connected to is deleted.
		clients.clear();
		delete g_netGame;
		g_netGame = nullptr;
		CLuaHostTest::TearDown();
	}

	void StartNetGame()
	{
		g_netGame = new CNetGame;
		ASSERT_TRUE(g_netGame->Init(8, 0, nullptr, "127.0.0.1"));
		// The port actually bound is read back from the peer so that the clients and
		// ConnectOutcome can reach it.
		port = g_netGame->rakPeer->GetInternalID().port;
	}

	// Whether the expression is true; a script error fails the test.
	bool IsTrue(const std::string &expression)
	{
		lua_State *state = L();
		int top = lua_gettop(state);
		std::string chunk = "return " + expression;
		bool result = false;
		// A load or runtime error leaves its message on top, which becomes the failure text;
		// otherwise only a real boolean true counts, so a truthy number or string gives false.
		if (luaL_loadstring(state, chunk.c_str()) != 0 || lua_pcall(state, 0, 1, 0) != 0)
			ADD_FAILURE() << lua_tostring(state, -1);
		else
			result = lua_isboolean(state, -1) && lua_toboolean(state, -1);
		// Restoring the saved top drops the result or the error message on either branch.
		lua_settop(state, top);
		return result;
	}

	std::string ReplyText()
	{
		char *data = nullptr;
		unsigned int length = 0;
		// The offline ping response is the text the server hands to pinging clients; the tests
		// read the password flag at its start and the player limit from it.
		g_netGame->rakPeer->GetOfflinePingResponse(&data, &length);
		// No response at all gives an empty string.
		return data ? std::string(data) : std::string();
	}

	// Drains the server's queue, which also sends what it queued.
	void FlushServer()
	{
		while (Packet *p = g_netGame->rakPeer->Receive())
			g_netGame->rakPeer->DeallocatePacket(p);
	}

	unsigned short port = 0;
	// Owned here so TearDown can release every client before the net game goes.
	std::vector<std::unique_ptr<CTestClient>> clients;
};

struct ResultCase
{
	// Evaluated with IsTrue after the settings are reset.
	const char *expression;         // must be true
	std::function<bool()> settings; // checked afterwards when given
};

bool ServerNameIs(const std::string &name)
{
	return g_serverSettings.serverName == name;
}

TEST_F(ServerFunctionsTest, ResultsAndSettings)
{
	// Fifty characters is the longest server name kept; the case with 51 leaves the default in
	// place.
	const std::string fifty(50, 'n');
	// The setters return the argument they were given even when they refuse it, which is why the
	// over-long cases only test for non-nil. Worked values: setServerPort(70000) keeps 70000 -
	// 65536 = 4464; '0x1F90' is read as 8080; toggleStaticInitialWantedLevel(256) stores the byte
	// 0; random(5, 10) lies in 5..14, the first value plus less than the count; strval clamps
	// '99999999999' to 2147483647.
	const ResultCase cases[] = {
	    // Wrong counts: no result, or the function's default answer.
	    {"select('#', setServerName()) == 0", nullptr},
	    {"select('#', setServerPort(1, 2)) == 0", [] { return g_serverSettings.port == 4800; }},
	    {"select('#', exitServer(1)) == 0", nullptr},
	    {"select('#', hostToIP()) == 0", nullptr},
	    {"strval() == 1 and strval('5', '6') == 1", nullptr},
	    {"random(1) == 0 and random() == 0 and random(1, 2, 3) == 0", nullptr},
	    {"getMaxPlayers('the count', 'is not checked') == 50", nullptr},
	    // outputConsole yields the argument before its last.
	    {"outputConsole('x') == outputConsole", nullptr},
	    {"outputConsole('first', 'second') == 'first'", nullptr},
	    {"select('#', outputConsole()) == 0", nullptr},
	    // Names: a number read as a text becomes that text.
	    {"setServerName(12) == '12'", [] { return ServerNameIs("12"); }},
	    {"setServerName(string.rep('n', 50)) ~= nil", [&] { return ServerNameIs(fifty); }},
	    {"setServerName('x') and setServerName(string.rep('n', 51)) ~= nil",
	     [] { return ServerNameIs(DEFAULT_SERVER_NAME); }},
	    {"setServerName('x') and setServerName('') == ''", [] { return ServerNameIs(DEFAULT_SERVER_NAME); }},
	    {"setServerName('x') and setServerName(nil) == nil", [] { return ServerNameIs(DEFAULT_SERVER_NAME); }},
	    {"setModeName('Race, #1') == 'Race, #1'", [] { return std::string(g_serverSettings.modeName) == "Race, #1"; }},
	    {"setModeName('x') and setModeName(string.rep('m', 51)) ~= nil",
	     [] { return std::string(g_serverSettings.modeName) == DEFAULT_MODE_NAME; }},
	    // The low 16 bits of the 32-bit value.
	    {"setServerPort(70000) == 70000", [] { return g_serverSettings.port == 4464; }},
	    {"setServerPort(65535) == 65535", [] { return g_serverSettings.port == 65535; }},
	    {"setServerPort('0x1F90') == '0x1F90'", [] { return g_serverSettings.port == 8080; }},
	    {"setMaxPlayers(300) == 300 and getMaxPlayers() == 300", [] { return g_serverSettings.maxPlayers == 300; }},
	    // Flags: 0 is true; bytes: 256 is 0.
	    {"announce(false) == false and announce(0) == 0", [] { return g_serverSettings.announceFlag == 1; }},
	    {"announce(nil) == nil", [] { return g_serverSettings.announceFlag == 0; }},
	    {"toggleStaticInitialWantedLevel(1) == 1", [] { return g_staticInitialWantedLevel == 1; }},
	    {"toggleStaticInitialWantedLevel(1) and toggleStaticInitialWantedLevel(256) == 256",
	     [] { return g_staticInitialWantedLevel == 0; }},
	    {"bindToIP('127.0.0.1') == '127.0.0.1'",
	     [] { return std::string(g_serverSettings.bindAddress) == "127.0.0.1"; }},
	    {"bindToIP(string.rep('1', 16)) and bindToIP('') == '' and bindToIP(nil) == nil",
	     [] { return g_serverSettings.bindAddress[0] == '\0'; }},
	    {"setServerPassword('secret') and setServerPassword('') == ''",
	     [] { return !g_serverSettings.hasPassword && g_serverSettings.password[0] == '\0'; }},
	    {"setServerPassword('secret') and setServerPassword(nil) == nil", [] { return !g_serverSettings.hasPassword; }},
	    // random: a count of 0 gives first; sums beyond 32 bits stay exact.
	    {"random(1, 1) == 1 and random(3, 0) == 3 and random(-7, 0) == -7", nullptr},
	    {"random(2147483647, 2147483647) >= 2147483647", nullptr},
	    {"(function() for i = 1, 200 do local r = random(5, 10)"
	     " if r < 5 or r > 14 or r % 1 ~= 0 then return false end end return true end)()",
	     nullptr},
	    {"(function() for i = 1, 200 do local r = random(10, -3)"
	     " if r < 10 or r > 12 then return false end end return true end)()",
	     nullptr},
	    // strval: the leading decimal integer, clamped.
	    {"strval(12.7) == 12 and strval('42abc') == 42 and strval('  -7') == -7", nullptr},
	    {"strval('99999999999') == 2147483647 and strval('-99999999999') == -2147483648", nullptr},
	    {"strval('abc') == 0 and strval(nil) == 0 and strval({}) == 0", nullptr},
	    {"hostToIP('127.0.0.1') == '127.0.0.1' and hostToIP('localhost') == '127.0.0.1'", nullptr},
	    {"hostToIP(nil) == nil and hostToIP('') == ''", nullptr},
	};
	for (const ResultCase &c : cases)
	{
		SCOPED_TRACE(c.expression);
		// Every case begins from the defaults, so a case written "set('x') and set(bad)" first
		// changes the value and then shows whether the bad call put the default back.
		ResetServerSettings();
		g_staticInitialWantedLevel = 0;
		// SCOPED_TRACE names the expression in any failure, including a script error reported by
		// IsTrue.
		EXPECT_TRUE(IsTrue(c.expression));
		if (c.settings)
		{
			EXPECT_TRUE(c.settings());
		}
	}
}

TEST_F(ServerFunctionsTest, OutputConsoleLogsItsFirstArgument)
{
	// Only 'hello' is logged from the first call; outputConsole(nil) logs an empty console
	// message, and the chunk itself returns nothing.
	EXPECT_EQ(Lua("outputConsole('hello', 'not logged') outputConsole(nil)"), "");
	std::string log = Log();
	EXPECT_NE(log.find("[CONSOLE] hello\r"), std::string::npos);
	EXPECT_NE(log.find("[CONSOLE] \r"), std::string::npos);
	EXPECT_EQ(log.find("not logged"), std::string::npos);
}

TEST_F(ServerFunctionsTest, PasswordReachesThePeerFiltered)
{
	StartNetGame();
	ASSERT_TRUE(IsTrue("setServerPassword('my pass,word') == 'my pass,word'"));
	// The space and the comma are stored as underscores, so the peer accepts "my_pass_word" and
	// refuses the text as the script wrote it.
	EXPECT_STREQ(g_serverSettings.password, "my_pass_word");
	// The ping reply starts with "1," while a password is set and with "0," once it is cleared.
	EXPECT_EQ(ReplyText().substr(0, 2), "1,");
	EXPECT_EQ(ConnectOutcome(port, "my_pass_word"), ID_CONNECTION_REQUEST_ACCEPTED);
	EXPECT_EQ(ConnectOutcome(port, "my pass,word"), ID_INVALID_PASSWORD);

	const std::string thirty(30, 'p');
	// Thirty characters is the longest password accepted.
	EXPECT_EQ(Lua("setServerPassword('" + thirty + "')"), "");
	EXPECT_EQ(ConnectOutcome(port, thirty.c_str()), ID_CONNECTION_REQUEST_ACCEPTED);

	EXPECT_EQ(Lua("setServerPassword('')"), "");
	EXPECT_EQ(ReplyText().substr(0, 2), "0,");
	// With the password cleared, a client that sends none is accepted.
	EXPECT_EQ(ConnectOutcome(port, nullptr), ID_CONNECTION_REQUEST_ACCEPTED);
}

TEST_F(ServerFunctionsTest, LongPasswordKeepsTheCurrentOne)
{
	StartNetGame();
	// 31 characters is one over the limit: the setter still returns the text, but "secret" stays
	// in force, so a connection without a password is refused.
	const std::string tooLong(31, 'q');
	EXPECT_EQ(Lua("setServerPassword('secret')"), "");
	ASSERT_TRUE(IsTrue("setServerPassword('" + tooLong + "') == '" + tooLong + "'"));
	EXPECT_TRUE(g_serverSettings.hasPassword);
	EXPECT_STREQ(g_serverSettings.password, "secret");
	EXPECT_EQ(ConnectOutcome(port, nullptr), ID_INVALID_PASSWORD);
	EXPECT_EQ(ConnectOutcome(port, "secret"), ID_CONNECTION_REQUEST_ACCEPTED);

	std::string log = Log();
	EXPECT_NE(log.find("Server password not changed: longer than 30 characters.\r"), std::string::npos);
	// Neither the refused text nor the password kept in force appears in the log.
	EXPECT_EQ(log.find(tooLong), std::string::npos);
	EXPECT_EQ(log.find("secret"), std::string::npos);
}

TEST_F(ServerFunctionsTest, MaxPlayersReachesEveryConnection)
{
	StartNetGame();
	for (int i = 0; i < 2; i++)
	{
		clients.emplace_back(new CTestClient);
		ASSERT_TRUE(clients.back()->Connect(port));
	}
	// This flush clears the connection traffic; the flush after setMaxPlayers sends the RPC that
	// the setter queued.
	FlushServer();
	EXPECT_EQ(Lua("setMaxPlayers(300)"), "");
	FlushServer();
	for (auto &client : clients)
	{
		ReceivedRpc rpc;
		// Each client must receive the limit as one compressed 16-bit value with no unread bits
		// after it.
		ASSERT_TRUE(client->WaitRpc("Server_SetMaxPlayers", rpc));
		RakNet::BitStream *payload = rpc.Reader();
		uint16_t limit = 0;
		EXPECT_TRUE(payload->ReadCompressed(limit));
		EXPECT_EQ(limit, 300);
		EXPECT_EQ(payload->GetNumberOfUnreadBits(), 0u);
	}
	// The ping reply also carries the new limit, between commas.
	EXPECT_NE(ReplyText().find(",300,"), std::string::npos);
}

TEST_F(ServerFunctionsTest, RandomFollowsTheScriptSeed)
{
	const char *draws = "math.randomseed(7) local t = {} for i = 1, 5 do t[i] = random(0, 1000) end "
	                    "return table.concat(t, ' ')";
	// Seeding with 7 twice gives the same draws, and they equal std::rand() % 1000 after
	// std::srand(7), so random(0, 1000) draws 0..999 from the generator that math.randomseed
	// seeds.
	std::string first = Lua(draws);
	EXPECT_EQ(Lua(draws), first);
	std::srand(7);
	std::string expected;
	for (int i = 0; i < 5; i++)
		expected += (i ? " " : "") + std::to_string(std::rand() % 1000);
	EXPECT_EQ(first, expected);
}

TEST_F(ServerFunctionsTest, DelaySleepsMillisecondsAndNeverANegativeTime)
{
	auto start = std::chrono::steady_clock::now();
	// delay returns its argument and blocks for at least that many milliseconds.
	ASSERT_TRUE(IsTrue("delay(40) == 40"));
	EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));

	start = std::chrono::steady_clock::now();
	// Negative, huge negative, zero, NaN and non-number arguments all return at once, so the whole
	// set must finish well under 500 ms.
	ASSERT_TRUE(IsTrue("delay(-1) == -1 and delay(-1e300) == -1e300 and delay(0) == 0"));
	ASSERT_TRUE(IsTrue("delay(0/0) ~= nil and delay('x') == 'x'"));
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

// The server runs in a child process; a client in this one watches how its
// connection ends.
TEST_F(ServerFunctionsTest, ExitServerClosesConnectionsAndExitsZero)
{
	int toParent[2];
	int toChild[2];
	// toParent carries the child's bound port up; toChild carries the go byte down once the client
	// is connected.
	ASSERT_EQ(pipe(toParent), 0);
	ASSERT_EQ(pipe(toChild), 0);
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0)
	{
		close(toParent[0]);
		close(toChild[1]);
		g_netGame = new CNetGame;
		// The codes 2, 3 and 4 mark where the child stopped; none is the 0 that the final check
		// expects.
		if (!g_netGame->Init(8, 0, nullptr, "127.0.0.1"))
			_exit(2);
		unsigned short serverPort = g_netGame->rakPeer->GetInternalID().port;
		char go = 0;
		if (write(toParent[1], &serverPort, sizeof(serverPort)) != sizeof(serverPort) || read(toChild[0], &go, 1) != 1)
			_exit(3);
		// If exitServer ever returns, _exit(4) gives a status that the final check rejects.
		luaL_dostring(L(), "exitServer()");
		_exit(4);
	}
	close(toParent[1]);
	close(toChild[0]);
	unsigned short serverPort = 0;
	// started is false if the child ended before it sent its port.
	bool started = read(toParent[0], &serverPort, sizeof(serverPort)) == sizeof(serverPort);
	close(toParent[0]);

	unsigned char ending = 0;
	if (started)
	{
		RakPeerInterface *client = RakNetworkFactory::GetRakPeerInterface();
		SocketDescriptor socket(0, "127.0.0.1");
		bool connected = client->Startup(1, 5, &socket, 1) && client->Connect("127.0.0.1", serverPort, nullptr, 0);
		// Connect, then tell the child to run exitServer; a lost connection
		// would only show after the 3 s time-out.
		auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
		// The loop ends at the first packet that is not the acceptance, on a failed connect, or
		// after 2.5 s.
		while (connected && !ending && std::chrono::steady_clock::now() < end)
		{
			while (Packet *p = client->Receive())
			{
				// The go byte is sent only after acceptance; the first other packet is kept as the
				// way the connection ended.
				if (p->data[0] == ID_CONNECTION_REQUEST_ACCEPTED)
					EXPECT_EQ(write(toChild[1], "g", 1), 1);
				else if (!ending)
					ending = p->data[0];
				client->DeallocatePacket(p);
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		client->Shutdown(0);
		RakNetworkFactory::DestroyRakPeerInterface(client);
	}
	// Closing the write end lets a child still blocked in read see end of file and exit with 3.
	close(toChild[1]);

	int status = 0;
	bool ended = false;
	// Polls up to 500 times at 10 ms, about 5 s, without blocking; a child still running after
	// that is killed and reaped so that no process outlives the test.
	for (int i = 0; i < 500 && !ended; i++)
	{
		ended = waitpid(child, &status, WNOHANG) == child;
		if (!ended)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	if (!ended)
	{
		kill(child, SIGKILL);
		waitpid(child, &status, 0);
		ADD_FAILURE() << "the server did not end";
	}
	EXPECT_TRUE(started);
	// A disconnection notification, not a time-out, and a normal exit with status 0 show that
	// exitServer closed the connections before ending the process.
	EXPECT_EQ(ending, ID_DISCONNECTION_NOTIFICATION);
	EXPECT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
