// The IRC client fed line by line: user levels from names replies, PING, the
// channel events, "!command" lines and the native hooks.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IRCTestSupport.h"
#include "scripttables/IRCBotPool.h"

namespace
{

typedef std::vector<std::string> Calls;

class IRCBotLinesTest : public CIRCScriptTest
{
protected:
	void SetUp() override
	{
		CIRCScriptTest::SetUp();
		bot = PlaceBot(2);
		ConnectBot(*bot, peer);
	}

	// The next line the bot sent, or "(nothing)".
	std::string Sent(int timeoutMs = 2000)
	{
		std::string line;
		return peer->ReadLine(line, timeoutMs) ? line : "(nothing)";
	}

	CIRCBot *bot = nullptr;
	std::unique_ptr<CLineSocket> peer;
};

TEST_F(IRCBotLinesTest, UserLevelsComeFromNamesReplies)
{
	bot->ProcessLine(":irc.test 353 yoxbot = #c :~owner &admin @op %half +voice plain");
	// A second line of the same reply adds to the list; the first entry of a
	// user that has a prefix decides.
	bot->ProcessLine(":irc.test 353 yoxbot = #c :~dual @dual late +late ");
	bot->ProcessLine(":irc.test 353 yoxbot @ #other :@elsewhere");
	bot->ProcessLine(":irc.test 353 yoxbot = c :@nochannel");
	const struct
	{
		const char *channel;
		const char *nick;
		const char *level;
	} cases[] = {
	    {"#c", "owner", "~"},  {"#c", "admin", "&"},         {"#c", "op", "@"},
	    {"#c", "half", "%"},   {"#c", "voice", "+"},         {"#c", "plain", "-"},
	    {"#c", "dual", "~"},   {"#c", "late", "+"},          {"#c", "nobody", "-"},
	    {"#c", "Op", "-"},     {"#other", "elsewhere", "@"}, {"#c", "elsewhere", "-"},
	    {"#other", "op", "-"}, {"c", "nochannel", "-"},
	};
	for (const auto &c : cases)
		EXPECT_STREQ(bot->GetUserLevel(c.channel, c.nick), c.level) << c.channel << " " << c.nick;
}

// Each of these lines empties the list and asks for the names again.
TEST_F(IRCBotLinesTest, ChannelChangesEmptyTheListAndAskForNames)
{
	const struct
	{
		const char *line;
		const char *request;
	} cases[] = {
	    {":bob!b@h JOIN #c", "NAMES #c"},     {":bob!b@h PART #c :bye", "NAMES #c"},
	    {":bob!b@h QUIT :gone", "NAMES #c"},  {":op!o@h KICK #c bob :out", "NAMES #c"},
	    {":bob!b@h NICK robert", "NAMES #c"}, {":op!o@h MODE #elsewhere +v bob", "NAMES #elsewhere"},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.line);
		bot->ProcessLine(":irc.test 353 yoxbot = #c :@op");
		ASSERT_STREQ(bot->GetUserLevel("#c", "op"), "@");
		bot->ProcessLine(c.line);
		EXPECT_STREQ(bot->GetUserLevel("#c", "op"), "-");
		EXPECT_EQ(Sent(), c.request);
	}
	// A MODE without parameters asks for nothing.
	bot->ProcessLine(":op!o@h MODE");
	bot->SendMessage("#c", "marker");
	EXPECT_EQ(Sent(), "PRIVMSG #c :marker");
}

TEST_F(IRCBotLinesTest, JoinPartQuitAndKickRaiseTheEvents)
{
	const struct
	{
		const char *line;
		const char *call;
	} cases[] = {
	    {":bob!b@h JOIN #c", "join(2,\"bob\",\"#c\")"},
	    // The bot's own channel is named, whatever the line says.
	    {":bob!b@h JOIN #else", "join(2,\"bob\",\"#c\")"},
	    {":bob!b@h PART #c :bye", "leave(2,\"bob\",\"#c\",0)"},
	    {":bob!b@h QUIT :gone", "leave(2,\"bob\",\"#c\",1)"},
	    {":bob QUIT", "leave(2,\"bob\",\"#c\",1)"},
	    // The one who leaves by a kick is the kicked user, not the kicker.
	    {":op!o@h KICK #c bob :out", "leave(2,\"bob\",\"#c\",2)"},
	    {":op!o@h KICK #c :bob", "leave(2,\"bob\",\"#c\",2)"},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.line);
		bot->ProcessLine(c.line);
		EXPECT_EQ(TakeCalls(), Calls{c.call});
		Sent(); // its names request
	}
	bot->ProcessLine(":op!o@h KICK #c");
	bot->ProcessLine(":bob!b@h PRIVMSG #c :hello");
	bot->ProcessLine(":irc.test");
	EXPECT_EQ(TakeCalls(), Calls{});
}

// The script may act on the bot from inside its event.
TEST_F(IRCBotLinesTest, AHandlerThatLeavesTheChannelGetsNoNamesRequest)
{
	Lua("onIRCUserLeave = function(bot, nick, channel) IRC.leaveChannel(bot, channel) end");
	bot->ProcessBuffer(":bob!b@h PART #c\r\n:amy!a@h JOIN #c\r\n");
	EXPECT_EQ(Sent(), "PART #c");
	EXPECT_FALSE(bot->IsInChannel());
	bot->SendMessage("#c", "marker");
	EXPECT_EQ(Sent(), "PRIVMSG #c :marker");
	EXPECT_EQ(TakeCalls(), Calls{});
}

TEST_F(IRCBotLinesTest, LinesBeforeAChannelAreIgnoredButPing)
{
	ASSERT_EQ(bot->LeaveChannel("#c"), 1);
	EXPECT_EQ(Sent(), "PART #c");
	bot->ProcessLine(":bob!b@h JOIN #c");
	bot->ProcessLine(":irc.test 353 yoxbot = #c :@bob");
	EXPECT_EQ(TakeCalls(), Calls{});
	EXPECT_STREQ(bot->GetUserLevel("#c", "bob"), "-");
	bot->ProcessLine("PING :irc.test");
	EXPECT_EQ(Sent(), "PONG :irc.test");
}

TEST_F(IRCBotLinesTest, PingIsAnsweredWithItsParameterAsReceived)
{
	const struct
	{
		const char *line;
		const char *answer;
	} cases[] = {
	    {"PING :abc", "PONG :abc"}, {"PING abc", "PONG abc"},     {"PING :two words", "PONG :two words"},
	    {"PING ", "PONG "},         {"PING :a\rQUIT", "PONG :a"}, {"PING :a\nQUIT", "PONG :a"},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.line);
		bot->ProcessLine(c.line);
		EXPECT_EQ(Sent(), c.answer);
	}
	// Not PING, no parameter, or with a source: no answer.
	bot->ProcessLine("PING");
	bot->ProcessLine("PINGX :abc");
	bot->ProcessLine("ping :abc");
	bot->ProcessLine("NOTICE AUTH :hello");
	bot->SendMessage("#c", "marker");
	EXPECT_EQ(Sent(), "PRIVMSG #c :marker");
}

// An IRC server takes lines of at most 512 bytes with their CR LF and drops a
// client that sends a longer one ("Request too long"). Every line the bot
// sends, cut or not, fits: 510 characters and CR LF at most. Sent() reads up
// to the CR LF, so a line's bytes on the wire are its size plus 2.
TEST_F(IRCBotLinesTest, EveryLineFitsTheIRCLimit)
{
	const size_t kMaxWireLine = 512;
	const std::string longText(600, 't');
	const std::string longName = "#" + std::string(600, 'n');
	const struct
	{
		const char *label;
		std::function<void()> send;
		std::string start; // what the cut line begins with
	} cases[] = {
	    {"message", [&] { bot->SendMessage("#c", longText.c_str()); }, "PRIVMSG #c :ttt"},
	    {"private message", [&] { bot->SendPrivateMessage("bob", longText.c_str()); }, "PRIVMSG bob :ttt"},
	    {"notice", [&] { bot->SendNotice("bob", longText.c_str()); }, "NOTICE bob :ttt"},
	    {"long target", [&] { bot->SendMessage(longName.c_str(), "hi"); }, "PRIVMSG #nnn"},
	    {"part", [&] { bot->LeaveChannel(longName.c_str()); }, "PART #nnn"},
	    {"join", [&] { bot->JoinChannel(longName.c_str()); }, "JOIN #nnn"},
	    {"pong", [&] { bot->ProcessLine(("PING :" + longText).c_str()); }, "PONG :ttt"},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.label);
		c.send();
		std::string line = Sent();
		EXPECT_EQ(line.size() + 2, kMaxWireLine) << line;
		EXPECT_EQ(line.substr(0, c.start.size()), c.start);
		// The line ended at its CR LF: the next one is read whole.
		bot->SendNotice("bob", "marker");
		EXPECT_EQ(Sent(), "NOTICE bob :marker");
	}
	// One character short of the limit and at it: sent whole; one over: cut.
	bot->SendMessage("#c", std::string(510 - 12 - 1, 'x').c_str());
	EXPECT_EQ(Sent(), "PRIVMSG #c :" + std::string(510 - 12 - 1, 'x'));
	bot->SendMessage("#c", std::string(510 - 12, 'x').c_str());
	EXPECT_EQ(Sent(), "PRIVMSG #c :" + std::string(510 - 12, 'x'));
	bot->SendMessage("#c", std::string(510 - 12 + 1, 'x').c_str());
	EXPECT_EQ(Sent(), "PRIVMSG #c :" + std::string(510 - 12, 'x'));

	// NICK and USER of a connect with a long nick.
	CIRCBot other;
	ASSERT_EQ(other.Connect("127.0.0.1", listener.Port(), std::string(600, 'k').c_str()), 1);
	std::unique_ptr<CLineSocket> otherPeer = listener.Accept(2000);
	ASSERT_TRUE(otherPeer);
	std::string nickLine, userLine;
	ASSERT_TRUE(otherPeer->ReadLine(nickLine, 2000));
	ASSERT_TRUE(otherPeer->ReadLine(userLine, 2000));
	EXPECT_EQ(nickLine, "NICK " + std::string(510 - 5, 'k'));
	EXPECT_EQ(userLine, "USER " + std::string(510 - 5, 'k'));
}

TEST(IRCBotPing, NoConnectionNoAnswer)
{
	CIRCBot bot;
	bot.ProcessLine("PING :abc");
	bot.ProcessBuffer("PING :abc\r\n");
	EXPECT_FALSE(bot.IsConnected());
}

// Only the bot in the lowest filled slot passes "!" lines to the script.
TEST_F(IRCBotLinesTest, TheCommandBotPassesCommandsToTheScript)
{
	Lua("IRC.addCommand('give', 'onGive', 2) onGive = record('give')"
	    " IRC.addCommand('say', 'onSay') onSay = record('say')");
	const struct
	{
		const char *line;
		Calls calls;
	} cases[] = {
	    {":alice!a@h PRIVMSG #c :!give 5 100 200", {"give(\"alice\",\"5\",\"100 200\")"}},
	    {":alice!a@h PRIVMSG yoxbot :!say hello  there", {"say(\"alice\",\"hello\",\"there\")"}},
	    {":alice!a@h PRIVMSG #c :!give 5", {}},
	    {":alice!a@h PRIVMSG #c :give 5 100", {}},
	    {":alice!a@h PRIVMSG #c !give 5 100", {}},
	    {":alice!a@h PRIVMSG #c", {}},
	    {":alice!a@h PRIVMSG #c :!", {}},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.line);
		bot->ProcessLine(c.line);
		EXPECT_EQ(TakeCalls(), c.calls);
	}

	const char *line = ":alice!a@h PRIVMSG #c :!give 1 2";
	CIRCBot *lower = PlaceBot(0);
	std::unique_ptr<CLineSocket> lowerPeer;
	ASSERT_NO_FATAL_FAILURE(ConnectBot(*lower, lowerPeer));
	bot->ProcessLine(line);
	EXPECT_EQ(TakeCalls(), Calls{});
	lower->ProcessLine(line);
	EXPECT_EQ(TakeCalls(), Calls{"give(\"alice\",\"1\",\"2\")"});
	// A bot outside the pool is never the command bot.
	CIRCBot outside;
	std::unique_ptr<CLineSocket> outsidePeer;
	ASSERT_NO_FATAL_FAILURE(ConnectBot(outside, outsidePeer));
	outside.ProcessLine(line);
	EXPECT_EQ(TakeCalls(), Calls{});
}

struct HookCall
{
	std::string hook;
	std::string parameters;
	std::string nick, user, host, target;
};
std::vector<HookCall> g_hookCalls;

std::string OrNone(const char *text)
{
	return text ? text : "(none)";
}

int32_t Note(const char *hook, const char *parameters, const CIRCLineSource &source)
{
	g_hookCalls.push_back(
	    {hook, parameters, OrNone(source.nick), OrNone(source.user), OrNone(source.host), OrNone(source.target)});
	return 7;
}
int32_t FirstHook(const char *parameters, const CIRCLineSource &source, CIRCBot *)
{
	return Note("first", parameters, source);
}
int32_t SecondHook(const char *parameters, const CIRCLineSource &source, CIRCBot *)
{
	return Note("second", parameters, source);
}

TEST_F(IRCBotLinesTest, TheEarliestHookOfACommandRuns)
{
	g_hookCalls.clear();
	bot->AddCommandHook("PRIVMSG", FirstHook);
	bot->AddCommandHook("PRIVMSG", SecondHook);
	bot->AddCommandHook("001", SecondHook);
	bot->ProcessLine(":alice!a@host.example PRIVMSG #c :hello");
	bot->ProcessLine(":irc.test 001 yoxbot :Welcome");
	bot->ProcessLine(":alice!a NOTICE #c :no hook");
	bot->ProcessLine(":alice 001");
	ASSERT_EQ(g_hookCalls.size(), 3u);
	// The command bot took the target off the parameters.
	EXPECT_EQ(g_hookCalls[0].hook, "first");
	EXPECT_EQ(g_hookCalls[0].parameters, ":hello");
	EXPECT_EQ(g_hookCalls[0].nick + " " + g_hookCalls[0].user + " " + g_hookCalls[0].host + " " + g_hookCalls[0].target,
	          "alice a host.example #c");
	EXPECT_EQ(g_hookCalls[1].hook, "second");
	EXPECT_EQ(g_hookCalls[1].parameters, "yoxbot :Welcome");
	EXPECT_EQ(g_hookCalls[1].nick + " " + g_hookCalls[1].user + " " + g_hookCalls[1].host + " " + g_hookCalls[1].target,
	          "irc.test (none) (none) (none)");
	EXPECT_EQ(g_hookCalls[2].parameters, "");
	CIRCLineSource source = {"n", nullptr, nullptr, nullptr};
	EXPECT_EQ(bot->CallCommandHook("001", "x", source), 7);
	EXPECT_EQ(bot->CallCommandHook("JOIN", "x", source), 0);
}

TEST(IRCSplitString, CutsAtEveryDelimiter)
{
	typedef std::vector<std::string> Parts;
	EXPECT_EQ(SplitString("", " "), Parts{});
	EXPECT_EQ(SplitString("#c +o bob", " "), (Parts{"#c", "+o", "bob"}));
	EXPECT_EQ(SplitString(" #c", " "), (Parts{"", "#c"}));
	EXPECT_EQ(SplitString("a  b", " "), (Parts{"a", "", "b"}));
	EXPECT_EQ(SplitString("a,b c", ", "), (Parts{"a", "b", "c"}));
}

} // namespace
