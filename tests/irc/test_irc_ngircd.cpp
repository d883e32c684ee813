// The IRC client against a real IRC server: registration, the channel
// events, messages, commands and a kick, with raw socket users on the other
// side.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "IRCTestSupport.h"
#include "scripttables/IRCBotPool.h"

namespace
{

typedef std::vector<std::string> Calls;

const int kWaitMs = 5000;

// An IRC user typing raw protocol lines.
class CRawIRCUser
{
public:
	bool Register(uint16_t port, const std::string &userNick)
	{
		nick = userNick;
		return socket.Connect(port) && socket.SendLine("NICK " + nick) &&
		       socket.SendLine("USER " + nick + " 0 * :raw user") && socket.WaitForLine(" 001 ", nullptr, kWaitMs);
	}
	// Joins and waits for the end of the names list.
	bool Join(const std::string &channel)
	{
		return socket.SendLine("JOIN " + channel) && socket.WaitForLine(" 366 ", nullptr, kWaitMs);
	}

	std::string nick;
	CLineSocket socket;
};

// Quoted as the recording handlers note texts.
std::string Q(const std::string &text)
{
	return "\"" + text + "\"";
}

class IRCServerTest : public CIRCScriptTest
{
protected:
	void SetUp() override
	{
		CIRCScriptTest::SetUp();
		if (HasFatalFailure())
			return;
		const char *portText = std::getenv("YOX_TEST_IRC_PORT");
		if (!portText)
		{
			const char *ci = std::getenv("CI");
			if (ci && std::strcmp(ci, "true") == 0)
				FAIL() << "YOX_TEST_IRC_PORT is not set: start the IRC server with scripts/services";
			GTEST_SKIP() << "no IRC server (YOX_TEST_IRC_PORT unset)";
		}
		port = uint16_t(std::atoi(portText));
		// Test cases run side by side on one server: names of their own
		// (nicks of at most 9 characters).
		static int counter = 0;
		std::string tag = std::to_string((long(getpid()) * 10 + counter++) % 10000000);
		channel = "#yox" + tag;
		botNick = "yb" + tag;
		ASSERT_TRUE(op.Register(port, "yo" + tag)) << "cannot reach the IRC server on port " << port;
		ASSERT_TRUE(op.Join(channel));
		bot = PlaceBot(0);
		ASSERT_EQ(bot->Connect("127.0.0.1", port, botNick.c_str()), 1);
		ASSERT_NO_FATAL_FAILURE(WaitUntilRegistered());
		ASSERT_EQ(bot->JoinChannel(channel.c_str()), 1);
		ASSERT_TRUE(BotSees("join(0," + Q(botNick) + "," + Q(channel) + ")"));
		ASSERT_TRUE(
		    BotUntil([this] { return std::string(bot->GetUserLevel(channel.c_str(), op.nick.c_str())) == "@"; }));
		seen.clear();
	}

	// The bot pays no attention before it has a channel, so the test asks
	// the server whether the bot's nick is on it yet.
	void WaitUntilRegistered()
	{
		bool registered = false;
		for (int round = 0; round < 50 && !registered; round++)
		{
			bot->Receive();
			ASSERT_TRUE(op.socket.SendLine("ISON " + botNick));
			std::string reply;
			ASSERT_TRUE(op.socket.WaitForLine(" 303 ", &reply, kWaitMs));
			registered = reply.find(":" + botNick) != std::string::npos;
			if (!registered)
				usleep(100 * 1000);
		}
		ASSERT_TRUE(registered);
	}

	// Lets the bot read until done holds; the script's calls are kept in seen.
	bool BotUntil(const std::function<bool()> &done)
	{
		return PollUntil(
		    [this] {
			    bot->Receive();
			    for (const std::string &call : TakeCalls())
				    seen.push_back(call);
		    },
		    done, kWaitMs);
	}

	bool BotSees(const std::string &call)
	{
		return BotUntil([this, call] { return std::find(seen.begin(), seen.end(), call) != seen.end(); });
	}

	std::string Level(const std::string &nick) { return bot->GetUserLevel(channel.c_str(), nick.c_str()); }

	uint16_t port = 0;
	std::string channel;
	std::string botNick;
	CRawIRCUser op; // joined first: the channel's operator
	CIRCBot *bot = nullptr;
	Calls seen;
};

TEST_F(IRCServerTest, RegistersWithNickAndUser)
{
	ASSERT_TRUE(op.socket.SendLine("WHOIS " + botNick));
	std::string reply;
	ASSERT_TRUE(op.socket.WaitForLine(" 311 ", &reply, kWaitMs));
	// The user name, which the server marks with '~' for want of ident.
	EXPECT_TRUE(reply.find(" " + botNick + " " + botNick + " ") != std::string::npos ||
	            reply.find(" " + botNick + " ~" + botNick + " ") != std::string::npos)
	    << reply;
	EXPECT_EQ(reply.substr(reply.size() - std::strlen(":IRCPlugin")), ":IRCPlugin") << reply;
	EXPECT_EQ(Level(op.nick), "@");
	EXPECT_EQ(Level(botNick), "-");
}

TEST_F(IRCServerTest, SeesAUserJoinPartAndQuit)
{
	CRawIRCUser user;
	ASSERT_TRUE(user.Register(port, "yu" + botNick.substr(2)));
	const std::string join = "join(0," + Q(user.nick) + "," + Q(channel) + ")";

	ASSERT_TRUE(user.Join(channel));
	ASSERT_TRUE(BotSees(join));
	// Voice for the user: the bot reads the names again.
	ASSERT_TRUE(op.socket.SendLine("MODE " + channel + " +v " + user.nick));
	EXPECT_TRUE(BotUntil([&] { return Level(user.nick) == "+"; }));

	ASSERT_TRUE(user.socket.SendLine("PART " + channel + " :bye"));
	ASSERT_TRUE(BotSees("leave(0," + Q(user.nick) + "," + Q(channel) + ",0)"));
	ASSERT_TRUE(user.Join(channel));
	ASSERT_TRUE(BotSees(join));
	ASSERT_TRUE(user.socket.SendLine("QUIT :gone"));
	ASSERT_TRUE(BotSees("leave(0," + Q(user.nick) + "," + Q(channel) + ",1)"));
	EXPECT_EQ(seen, (Calls{join, "leave(0," + Q(user.nick) + "," + Q(channel) + ",0)", join,
	                       "leave(0," + Q(user.nick) + "," + Q(channel) + ",1)"}));
}

TEST_F(IRCServerTest, MessagesAndNoticesReachTheUser)
{
	std::string line;
	EXPECT_EQ(bot->SendMessage(channel.c_str(), "hello channel"), 1);
	ASSERT_TRUE(op.socket.WaitForLine(" PRIVMSG ", &line, kWaitMs));
	EXPECT_EQ(line.substr(0, botNick.size() + 2), ":" + botNick + "!");
	EXPECT_NE(line.find(" PRIVMSG " + channel + " :hello channel"), std::string::npos) << line;

	EXPECT_EQ(bot->SendPrivateMessage(op.nick.c_str(), "just you"), 1);
	ASSERT_TRUE(op.socket.WaitForLine(" PRIVMSG ", &line, kWaitMs));
	EXPECT_NE(line.find(" PRIVMSG " + op.nick + " :just you"), std::string::npos) << line;

	EXPECT_EQ(bot->SendNotice(op.nick.c_str(), "psst\r\nQUIT"), 1);
	ASSERT_TRUE(op.socket.WaitForLine(" NOTICE ", &line, kWaitMs));
	EXPECT_NE(line.find(" NOTICE " + op.nick + " :psst"), std::string::npos) << line;
	// The cut-off QUIT never reached the server: the bot is still there.
	ASSERT_TRUE(op.socket.SendLine("ISON " + botNick));
	ASSERT_TRUE(op.socket.WaitForLine(" 303 ", &line, kWaitMs));
	EXPECT_NE(line.find(":" + botNick), std::string::npos) << line;
}

// The server drops a client for a line over 512 bytes with its CR LF
// ("Request too long"): a long text reaches the channel cut, and the bot
// stays. (The server cuts the relayed line again to fit its own prefix.)
TEST_F(IRCServerTest, ALongTextIsCutToTheServersLimitAndTheBotStays)
{
	const std::string prefix = "PRIVMSG " + channel + " :";
	EXPECT_EQ(bot->SendMessage(channel.c_str(), std::string(600, 'x').c_str()), 1);
	EXPECT_EQ(bot->SendMessage(channel.c_str(), "after"), 1);
	std::string line;
	ASSERT_TRUE(op.socket.WaitForLine(" PRIVMSG ", &line, kWaitMs)) << "the server dropped the bot";
	EXPECT_NE(line.find(" " + prefix + std::string(400, 'x')), std::string::npos) << line;
	ASSERT_TRUE(op.socket.WaitForLine(" PRIVMSG ", &line, kWaitMs));
	EXPECT_NE(line.find(" " + prefix + "after"), std::string::npos) << line;
	ASSERT_TRUE(op.socket.SendLine("ISON " + botNick));
	ASSERT_TRUE(op.socket.WaitForLine(" 303 ", &line, kWaitMs));
	EXPECT_NE(line.find(":" + botNick), std::string::npos) << line;
	bot->Receive();
	EXPECT_TRUE(bot->IsConnected());
}

TEST_F(IRCServerTest, PassesCommandsToTheScript)
{
	Lua("IRC.addCommand('give', 'onGive', 2) onGive = record('give')");
	ASSERT_TRUE(op.socket.SendLine("PRIVMSG " + channel + " :!give 5 100 200"));
	ASSERT_TRUE(BotSees("give(" + Q(op.nick) + ",\"5\",\"100 200\")"));
	EXPECT_EQ(seen, Calls{"give(" + Q(op.nick) + ",\"5\",\"100 200\")"});
}

TEST_F(IRCServerTest, IsKickedByTheOperator)
{
	ASSERT_TRUE(op.socket.SendLine("KICK " + channel + " " + botNick + " :out"));
	ASSERT_TRUE(BotSees("leave(0," + Q(botNick) + "," + Q(channel) + ",2)"));
	EXPECT_EQ(seen, Calls{"leave(0," + Q(botNick) + "," + Q(channel) + ",2)"});
}

} // namespace
