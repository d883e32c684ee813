// The server as a process: its console and log at start-up, the banner, the
// server-browser reply, an address and port it cannot listen on, script
// errors and the script's orderly exit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client/HeadlessClient.h"
#include "support/ServerProcess.h"

namespace
{

// Forty-five underscores frame the banner above and below; kBannerEnd is this rule plus three line
// feeds, two from Banner and one that Console adds.
const char *const kRule = "_____________________________________________";

// A message as the console shows it (each line ends in "\n") and as the log
// keeps it (each ends in "\r"); stamped ones begin with "[STAMP] ".
std::string Console(const std::vector<std::string> &messages)
{
	std::string text;
	for (const std::string &m : messages)
		text += m + "\n";
	return text;
}

// The same messages as Console takes, so one vector checks both outputs: {"a", "b"} gives "a\rb\r"
// here and "a\nb\n" there.
std::string Log(const std::vector<std::string> &messages)
{
	std::string text;
	for (const std::string &m : messages)
		text += m + "\r";
	return text;
}

// One message that spans several lines; its closing "\n\n" plus Console's own "\n" is what
// ReadUntil(kBannerEnd) waits for.
std::string Banner(unsigned short port, const std::string &maxPlayers, const std::string &mode, const std::string &name,
                   const std::string &password)
{
	return std::string(kRule) + "\nYOX Server [Linux] Started.\n  - Version: YOX (Release RC1 P1)\n" +
	       "  - Port Listener: " + std::to_string(port) + "\n  - Max Players: " + maxPlayers +
	       "\n  - Gamemode(s): " + mode + "\n  - Server Name: " + name + "\n  - Password: " + password + "\n" + kRule +
	       "\n\n";
}

// Unlike the other messages, this one carries its own line feed, so Console renders it followed by
// an empty line and Log by "\n\r".
const char *const kStarting = "[STAMP] Intiating the server...\n";
const std::string kBannerEnd = std::string(kRule) + "\n\n\n";

TEST(ServerStartup, ConsoleBannerLogAndReply)
{
	struct Case
	{
		const char *label;
		std::string body;
		std::vector<std::string> scriptLines;
		const char *maxPlayers, *mode, *name, *password;
		// The server-browser reply: its first field is 1 only in the case with a password, and the
		// ',', '@' and '#' of the chosen name and mode come back as '_', as in the banner.
		std::string reply;
		// A password that may appear in neither console nor log; null when the case sets none.
		const char *secret;
	} cases[] = {
	    {"defaults",
	     "",
	     {},
	     "50",
	     "YOX Default Mode",
	     "YOX (Release RC1) Server P1",
	     "[N/A]",
	     "0,YOX (Release RC1) Server P1,0,50,YOX Default Mode,",
	     nullptr},
	    {"chosen",
	     "setServerName(\"A,B@C\")\nsetModeName(\"M#1\")\nsetServerPassword(\"pw\")\nsetMaxPlayers(32)\n"
	     "outputConsole(\"configured\")\n",
	     {"[STAMP] [CONSOLE] configured"},
	     "32",
	     "M_1",
	     "A_B_C",
	     "********",
	     "1,A_B_C,0,32,M_1,",
	     "pw"},
	    // The pool holds 100 players; the setting is shown as it is.
	    {"limit above the pool",
	     "setMaxPlayers(150)\n",
	     {},
	     "150",
	     "YOX Default Mode",
	     "YOX (Release RC1) Server P1",
	     "[N/A]",
	     "0,YOX (Release RC1) Server P1,0,150,YOX Default Mode,",
	     nullptr},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.label);
		CServerProcess server(c.body);
		ASSERT_TRUE(server.Start());

		std::optional<std::string> first = server.ReadLine();
		ASSERT_TRUE(first);
		EXPECT_EQ(MaskStamps(*first), "[STAMP] Intiating the server...") << *first;
		EXPECT_EQ(server.ReadLine(), std::optional<std::string>(""));

		// Expected messages in the order the server gives them: the start line, the script's
		// console lines, then the banner.
		std::vector<std::string> messages = {kStarting};
		messages.insert(messages.end(), c.scriptLines.begin(), c.scriptLines.end());
		messages.push_back(Banner(server.Port(), c.maxPlayers, c.mode, c.name, c.password));
		// Everything after the two lines already read, up to and including the banner's last rule;
		// kStarting is 32 characters, so the comparison below drops the first 33 of
		// Console(messages).
		std::string console = server.ReadUntil(kBannerEnd);
		// The first message's own line feed gives the empty line read above.
		EXPECT_EQ(MaskStamps(console), Console(messages).substr(std::string(kStarting).size() + 1));

		// Asked only after the banner, when the server listens; the reply is compared whole.
		EXPECT_EQ(server.PingUntil(c.reply), c.reply);
		std::string log = server.WaitForLog(Log(messages));
		EXPECT_EQ(log, Log(messages));
		if (c.secret)
		{
			// Searched in the raw text, before stamps are masked.
			EXPECT_EQ(console.find(c.secret), std::string::npos);
			EXPECT_EQ(log.find(c.secret), std::string::npos);
		}
	}
}

TEST(ServerStartup, BlanksInThePasswordBecomeUnderscoresBeforeListening)
{
	CServerProcess server("setServerPassword(\"open sesame\")\n");
	ASSERT_TRUE(server.Start());
	std::string console = server.ReadUntil(kBannerEnd);
	// Both a two-letter and an eleven-letter password show as eight asterisks, so the banner gives
	// away no length.
	ASSERT_NE(console.find("  - Password: ********\n"), std::string::npos) << console;
	EXPECT_EQ(console.find("sesame"), std::string::npos);

	struct Case
	{
		const char *password;
		CClientEvent::EKind outcome;
	} cases[] = {{"open sesame", CClientEvent::kRefused}, {"open_sesame", CClientEvent::kConnected}};
	// The server keeps "open sesame" as "open_sesame": a client sending the typed form is refused,
	// the underscored form connects.
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.password);
		CHeadlessClient client;
		ASSERT_TRUE(client.Connect("127.0.0.1", server.Port(), c.password));
		auto answer = client.WaitFor(
		    [](const CClientEvent &e) {
			    return e.kind == CClientEvent::kConnected || e.kind == CClientEvent::kRefused;
		    },
		    3000);
		ASSERT_TRUE(answer);
		EXPECT_EQ(answer->kind, c.outcome);
	}
}

// The message names what was tried and why it failed: the port is often
// not the problem.
TEST(ServerStartup, ListenFailureEndsWithTheAddressPortAndReasonBeforeTheBanner)
{
	const struct
	{
		const char *label;
		const char *bind; // null: the test's own 127.0.0.1, its port taken
		const char *reason;
	} cases[] = {
	    {"port in use", nullptr, "Address already in use"},
	    {"an address the machine does not have", "10.99.99.99", "not an IPv4 address of this machine"},
	    {"a name", "localhost", "not an IPv4 address"},
	    {"no address", "999.1.1.1", "not an IPv4 address"},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.label);
		std::string bind = c.bind ? std::string("bindToIP(\"") + c.bind + "\")\n" : "";
		CServerProcess server(bind + "outputConsole(\"script ran\")\n");
		// Bound before Start so that the server finds its port taken; -1 in the cases that fail on
		// the address instead.
		int taken = c.bind ? -1 : BindLoopbackUdp(server.Port());
		ASSERT_TRUE(c.bind || taken >= 0);
		ASSERT_TRUE(server.Start());

		std::string address = std::string(c.bind ? c.bind : "127.0.0.1") + ":" + std::to_string(server.Port());
		// The script runs before the listen, so its line comes first, and no banner follows the
		// failure.
		std::vector<std::string> messages = {kStarting, "[STAMP] [CONSOLE] script ran",
		                                     "[STAMP] Could not listen on UDP " + address + " (" + c.reason +
		                                         "); the server is stopping."};
		std::string console = server.ReadToEnd();
		EXPECT_EQ(server.Wait(5000), 1);
		EXPECT_EQ(MaskStamps(console), Console(messages));
		EXPECT_EQ(server.WaitForLog(Log(messages)), Log(messages));
		// Closed only after the server has stopped, so the port stayed taken for its whole run.
		if (taken >= 0)
			close(taken);
	}
}

// Serving with the defaults would drop the owner's password and bind address.
TEST(ServerStartup, GameModeThatDoesNotRunThroughStopsBeforeListening)
{
	const struct
	{
		const char *label;
		const char *body;
		const char *error;
	} cases[] = {
	    {"syntax error", "setServerPassword(\"friendsonly\")\nfunction onPlayerConnect(id)\n",
	     "[STAMP] Main.lua:4: 'end' expected (to close 'function' at line 3) near '<eof>'"},
	    {"error at the top level", "setServerPassword(\"friendsonly\")\nerror(\"boom\")\nsetServerName(\"After\")\n",
	     "[STAMP] Main.lua:3: boom"},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.label);
		CServerProcess server(c.body);
		ASSERT_TRUE(server.Start());
		std::vector<std::string> messages = {kStarting, c.error,
		                                     "[STAMP] The game mode Main.lua did not load; the server is stopping."};
		std::string console = server.ReadToEnd();
		EXPECT_EQ(server.Wait(5000), 1);
		EXPECT_EQ(MaskStamps(console), Console(messages));
		EXPECT_EQ(server.WaitForLog(Log(messages)), Log(messages));
		// Nobody held the port.
		int socket = BindLoopbackUdp(server.Port());
		EXPECT_GE(socket, 0);
		if (socket >= 0)
			close(socket);
	}
}

TEST(ServerStartup, ExitServerWhileMainLuaRunsEndsWithStatusZero)
{
	// "not reached" is missing from the expected messages: exitServer ends the chunk at once.
	CServerProcess server("outputConsole(\"bye\")\nexitServer()\noutputConsole(\"not reached\")\n");
	ASSERT_TRUE(server.Start());
	std::vector<std::string> messages = {kStarting, "[STAMP] [CONSOLE] bye"};
	// The output ends when the process has gone.
	std::string console = server.ReadToEnd();
	// Status 0 here, where the failures above end with 1.
	EXPECT_EQ(server.Wait(5000), 0);
	EXPECT_EQ(MaskStamps(console), Console(messages));
	EXPECT_EQ(server.WaitForLog(Log(messages)), Log(messages));
}

TEST(ServerStartup, ExitServerWhileListeningClosesConnectionsAndEndsWithStatusZero)
{
	// The timer fires after 1500 ms, leaving time to read the banner and connect a client while
	// the server listens.
	CServerProcess server("function stop()\n\toutputConsole(\"bye\")\n\texitServer()\nend\n"
	                      "createTimer(\"stop\", 1500, 1)\n");
	ASSERT_TRUE(server.Start());
	std::vector<std::string> messages = {
	    kStarting, Banner(server.Port(), "50", "YOX Default Mode", "YOX (Release RC1) Server P1", "[N/A]"),
	    "[STAMP] [CONSOLE] bye"};
	std::string console = server.ReadUntil(kBannerEnd);
	CHeadlessClient client;
	ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
	ASSERT_TRUE(client.WaitFor(CClientEvent::kConnected, 3000));

	// Read in two parts around the connect; together they must equal the expected messages, so no
	// other line appears between the banner and "bye".
	console += server.ReadToEnd();
	EXPECT_EQ(server.Wait(5000), 0);
	// The peer was shut down: the client hears a clean close, not silence.
	EXPECT_TRUE(client.WaitFor(CClientEvent::kDisconnected, 3000));
	EXPECT_EQ(MaskStamps(console), Console(messages));
	EXPECT_EQ(server.WaitForLog(Log(messages)), Log(messages));
}

} // namespace
