// The IRC client against a plain TCP stand-in for the server: what it sends,
// reading across reads, and a server that goes away.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "IRCTestSupport.h"

namespace
{

typedef std::vector<std::string> Calls;

class IRCBotSocketTest : public CIRCScriptTest
{
protected:
	// The next line the bot sent, or "(nothing)".
	std::string Sent(int timeoutMs = 2000)
	{
		std::string line;
		return peer->ReadLine(line, timeoutMs) ? line : "(nothing)";
	}

	// Lets the bot read until done holds (at most two seconds).
	bool ReceiveUntil(const std::function<bool()> &done)
	{
		return PollUntil([this] { bot.Receive(); }, done, 2000);
	}

	CIRCBot bot;
	std::unique_ptr<CLineSocket> peer;
};

TEST_F(IRCBotSocketTest, ConnectRegistersOnceAndForgetsTheOldChannel)
{
	ASSERT_NO_FATAL_FAILURE(ConnectBot(bot, peer));
	EXPECT_EQ(bot.Connect("127.0.0.1", listener.Port(), "other"), 0);
	EXPECT_EQ(bot.JoinChannel("#d"), 0);
	bot.SendNotice("#c", "marker");
	EXPECT_EQ(Sent(), "NOTICE #c :marker");
	EXPECT_FALSE(listener.Accept(100));

	bot.Disconnect();
	EXPECT_EQ(Sent(), "QUIT");
	EXPECT_TRUE(peer->SeesEndOfStream(2000));
	EXPECT_FALSE(bot.IsConnected());
	EXPECT_EQ(bot.SendMessage("#c", "hi"), 0);
	ASSERT_NO_FATAL_FAILURE(ConnectBot(bot, peer, nullptr));
	EXPECT_FALSE(bot.IsInChannel());
	EXPECT_EQ(bot.JoinChannel("#d"), 1);
	EXPECT_EQ(Sent(), "JOIN #d");
}

TEST(IRCBotConnect, FailuresReturnZero)
{
	CIRCBot bot;
	uint16_t closedPort;
	{
		CTestListener gone;
		closedPort = gone.Port();
	}
	EXPECT_EQ(bot.Connect("127.0.0.1", closedPort, "yoxbot"), 0);
	EXPECT_EQ(bot.Connect("", closedPort, "yoxbot"), 0);
	EXPECT_FALSE(bot.IsConnected());
	EXPECT_EQ(bot.JoinChannel("#c"), 0);
	EXPECT_EQ(bot.SendNotice("#c", "hi"), 0);
}

TEST_F(IRCBotSocketTest, LeaveChannelPartsTheGivenName)
{
	ASSERT_NO_FATAL_FAILURE(ConnectBot(bot, peer));
	EXPECT_EQ(bot.LeaveChannel("#other"), 1);
	EXPECT_EQ(Sent(), "PART #other");
	EXPECT_FALSE(bot.IsInChannel());
	EXPECT_EQ(bot.LeaveChannel("#c"), 0);
	EXPECT_EQ(bot.JoinChannel("#c"), 1);
	EXPECT_EQ(Sent(), "JOIN #c");
}

TEST_F(IRCBotSocketTest, MessagesNoticesAndNamesRequests)
{
	ASSERT_NO_FATAL_FAILURE(ConnectBot(bot, peer));
	EXPECT_EQ(bot.SendMessage("#c", "hello there"), 1);
	EXPECT_EQ(Sent(), "PRIVMSG #c :hello there");
	EXPECT_EQ(bot.SendPrivateMessage("bob", ":)"), 1);
	EXPECT_EQ(Sent(), "PRIVMSG bob ::)");
	EXPECT_EQ(bot.SendNotice("bob", ""), 1);
	EXPECT_EQ(Sent(), "NOTICE bob :");
	bot.RequestNames(("#" + std::string(49, 'n')).c_str());
	EXPECT_EQ(Sent(), "NAMES #" + std::string(49, 'n'));
	bot.RequestNames(("#" + std::string(50, 'n')).c_str());
	// Too long a text is cut to 510 characters, so that with its CR LF the
	// line has the 512 bytes that IRC allows, and it still ends where it
	// should.
	bot.SendMessage("#c", std::string(600, 'x').c_str());
	EXPECT_EQ(Sent(), "PRIVMSG #c :" + std::string(510 - 12, 'x'));
	bot.SendMessage("#c", "marker");
	EXPECT_EQ(Sent(), "PRIVMSG #c :marker");
}

// A script's text with CR or LF must not smuggle a second command out.
TEST_F(IRCBotSocketTest, ParametersAreCutAtLineBreaks)
{
	ASSERT_NO_FATAL_FAILURE(ConnectBot(bot, peer, nullptr));
	const struct
	{
		std::function<int(CIRCBot &)> call;
		const char *line;
	} cases[] = {
	    {[](CIRCBot &b) { return b.JoinChannel("#j\r\nPRIVMSG x :joined"); }, "JOIN #j"},
	    {[](CIRCBot &b) { return b.SendMessage("#c", "hi\r\nQUIT :bye"); }, "PRIVMSG #c :hi"},
	    {[](CIRCBot &b) { return b.SendMessage("#c\nQUIT", "hi"); }, "PRIVMSG #c :hi"},
	    {[](CIRCBot &b) { return b.SendPrivateMessage("bob", "a\rQUIT"); }, "PRIVMSG bob :a"},
	    {[](CIRCBot &b) { return b.SendNotice("bob\r", "x\ny"); }, "NOTICE bob :x"},
	    {[](CIRCBot &b) { return b.LeaveChannel("#j\nJOIN #k"); }, "PART #j"},
	};
	for (const auto &c : cases)
	{
		EXPECT_EQ(c.call(bot), 1) << c.line;
		EXPECT_EQ(Sent(), c.line);
		bot.SendNotice("me", "marker");
		EXPECT_EQ(Sent(), "NOTICE me :marker") << c.line;
	}
	EXPECT_EQ(bot.GetChannel(), "");
	bot.Disconnect();
	EXPECT_EQ(Sent(), "QUIT");
	ASSERT_EQ(bot.Connect("127.0.0.1", listener.Port(), "evil\r\nJOIN #x"), 1);
	peer = listener.Accept(2000);
	ASSERT_TRUE(peer);
	EXPECT_EQ(Sent(), "NICK evil");
	EXPECT_EQ(Sent(), "USER evil * 0 :IRCPlugin");
	EXPECT_EQ(bot.GetNick(), "evil");
}

TEST_F(IRCBotSocketTest, LinesSplitAcrossReadsAreHandledOnceWhole)
{
	ASSERT_NO_FATAL_FAILURE(ConnectBot(bot, peer));
	// Each half arrives and is read on its own.
	auto readAWhile = [this] { PollUntil([this] { bot.Receive(); }, [] { return false; }, 100); };
	ASSERT_TRUE(peer->SendRaw("PING :ab"));
	readAWhile();
	ASSERT_TRUE(peer->SendRaw("c\r\n"));
	readAWhile();
	EXPECT_EQ(Sent(), "PONG :abc");
	EXPECT_EQ(Sent(100), "(nothing)");

	ASSERT_TRUE(peer->SendRaw(":bob!b@h JO"));
	readAWhile();
	ASSERT_TRUE(peer->SendRaw("IN #c\r"));
	readAWhile();
	EXPECT_EQ(TakeCalls(), Calls{});
	ASSERT_TRUE(peer->SendRaw("\n"));
	readAWhile();
	EXPECT_EQ(TakeCalls(), Calls{"join(0,\"bob\",\"#c\")"});
	EXPECT_EQ(Sent(), "NAMES #c");

	// Two lines in one read are both handled; a bare LF ends no line.
	ASSERT_TRUE(peer->SendRaw("PING :1\r\nPING :2\r\nPING :x\nPING :y\r\n"));
	readAWhile();
	EXPECT_EQ(Sent(), "PONG :1");
	EXPECT_EQ(Sent(), "PONG :2");
	EXPECT_EQ(Sent(), "PONG :x");
	EXPECT_EQ(Sent(100), "(nothing)");
}

TEST_F(IRCBotSocketTest, ProcessBufferKeepsTheUnfinishedTail)
{
	ASSERT_NO_FATAL_FAILURE(ConnectBot(bot, peer));
	bot.ProcessBuffer(":bob!b@h JOIN #c\r\n:amy!a@h JO");
	EXPECT_EQ(TakeCalls(), Calls{"join(0,\"bob\",\"#c\")"});
	bot.ProcessBuffer("IN #c\r");
	EXPECT_EQ(TakeCalls(), Calls{});
	bot.ProcessBuffer("\nPING :y\r\n");
	EXPECT_EQ(TakeCalls(), Calls{"join(0,\"amy\",\"#c\")"});
	EXPECT_EQ(Sent(), "NAMES #c");
	EXPECT_EQ(Sent(), "NAMES #c");
	EXPECT_EQ(Sent(), "PONG :y");
	// A line longer than the read buffer is dropped whole, and what follows
	// it is handled.
	bot.ProcessBuffer((std::string(7000, 'x') + "\r\nPING :z\r\n").c_str());
	EXPECT_EQ(Sent(), "PONG :z");
	bot.ProcessBuffer((std::string(CIRCBot::kReadBuffer - 2, 'x') + "\r\nPING :w\r\n").c_str());
	EXPECT_EQ(Sent(), "PONG :w");
}

TEST_F(IRCBotSocketTest, ServerClosingLeavesTheBotDisconnectedAndFreeToConnect)
{
	ASSERT_NO_FATAL_FAILURE(ConnectBot(bot, peer));
	ASSERT_TRUE(peer->SendRaw(":bob!b@h JOIN #c\r\n"));
	peer->Close();
	ASSERT_TRUE(ReceiveUntil([this] { return !bot.IsConnected(); }));
	EXPECT_EQ(TakeCalls(), Calls{"join(0,\"bob\",\"#c\")"});
	EXPECT_EQ(bot.SendMessage("#c", "hi"), 0);
	bot.Receive();
	ASSERT_NO_FATAL_FAILURE(ConnectBot(bot, peer));
	EXPECT_EQ(bot.SendMessage("#c", "back"), 1);
	EXPECT_EQ(Sent(), "PRIVMSG #c :back");
}

// Writing to a connection the server has closed must not kill the process.
TEST_F(IRCBotSocketTest, SendingToAClosedConnectionRaisesNoSigpipe)
{
	std::signal(SIGPIPE, SIG_DFL);
	ASSERT_NO_FATAL_FAILURE(ConnectBot(bot, peer));
	peer->Close();
	EXPECT_TRUE(PollUntil([this] { bot.SendMessage("#c", "anyone?"); }, [this] { return !bot.IsConnected(); }, 2000));
	EXPECT_EQ(bot.SendNotice("#c", "hi"), 0);
	bot.Disconnect();
	EXPECT_FALSE(bot.IsConnected());
}

TEST_F(IRCBotSocketTest, DestroyingAConnectedBotQuits)
{
	auto owned = std::make_unique<CIRCBot>();
	ASSERT_NO_FATAL_FAILURE(ConnectBot(*owned, peer));
	owned.reset();
	EXPECT_EQ(Sent(), "QUIT");
	EXPECT_TRUE(peer->SeesEndOfStream(2000));
}

} // namespace
