// The IRC script table with this server's empty bot pool, IRC.addCommand,
// and the table driving a bot that a test put into a slot.
#include <gtest/gtest.h>

#include <string>

#include "IRCTestSupport.h"
#include "LUA/CommandTable.h"
#include "scripttables/IRCBotPool.h"

namespace
{

const char kNotSupported[] = "[IRC] Sorry, but IRC is not currently supported on the Linux server.";

// Lua that describes a call's results: "count|type:value|...", so that no
// result ("0") differs from nil ("1|nil:nil").
const char kShow[] = R"lua(
function show(...)
	local out = { tostring(select("#", ...)) }
	for i = 1, select("#", ...) do
		local v = select(i, ...)
		out[#out + 1] = type(v) .. ":" .. tostring(v)
	end
	return table.concat(out, "|")
end
)lua";

// Counts every match, overlapping ones too, because the search resumes one byte after the last
// hit: "aaa" holds "aa" twice.
size_t CountOf(const std::string &text, const std::string &needle)
{
	size_t count = 0;
	for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
		count++;
	return count;
}

class IRCTableTest : public CIRCScriptTest
{
protected:
	// The fixture's setup runs first, then show is defined in the same Lua state, so each case can
	// wrap its call as show(...) and compare one string.
	void SetUp() override
	{
		CIRCScriptTest::SetUp();
		Lua(kShow);
	}
};

// One IRC call in Lua text, show's rendering of what it returned, and whether that call writes the
// refusal text to the log exactly once.
struct TableCase
{
	const char *call;
	const char *answer;
	bool logsRefusal;
};

TEST_F(IRCTableTest, EveryCallGivesItsAnswerWithEmptySlots)
{
	// With no bot in any slot, createBot gives -1, destroyBot false, the send-style calls and
	// getUserLevel 0, and the rest nothing at all ("0"); only createBot() with no argument and
	// destroyBot with a single argument log the refusal.
	const TableCase cases[] = {
	    {"IRC.createBot()", "1|number:-1", true},
	    {"IRC.createBot(0)", "1|number:-1", false},
	    {"IRC.destroyBot(0)", "1|boolean:false", true},
	    {"IRC.destroyBot(300)", "1|boolean:false", true},
	    {"IRC.destroyBot()", "1|boolean:false", false},
	    {"IRC.destroyBot(0, 1)", "1|boolean:false", false},
	    {"IRC.connect(0, '127.0.0.1', 6667, 'nick')", "0", false},
	    {"IRC.connect(0, '127.0.0.1', 6667)", "0", false},
	    {"IRC.disconnect(0)", "0", false},
	    {"IRC.disconnect()", "0", false},
	    {"IRC.joinChannel(0, '#c')", "0", false},
	    {"IRC.joinChannel(0)", "0", false},
	    {"IRC.leaveChannel(0, '#c')", "0", false},
	    {"IRC.leaveChannel(0, '#c', 1)", "0", false},
	    {"IRC.privateMessage(0, 'bob', 'hi')", "1|number:0", false},
	    {"IRC.privateMessage(5, 'bob', 'hi')", "1|number:0", false},
	    {"IRC.privateMessage(0, 'bob')", "1|number:0", false},
	    {"IRC.send(0, '#c', 'hi')", "1|number:0", false},
	    {"IRC.send(5, '#c', 'hi')", "1|number:0", false},
	    {"IRC.send()", "1|number:0", false},
	    {"IRC.notice(0, 'bob', 'hi')", "1|number:0", false},
	    {"IRC.notice(5, 'bob', 'hi')", "1|number:0", false},
	    {"IRC.notice(0, 'bob', 'hi', 1)", "1|number:0", false},
	    {"IRC.addCommand('give', 'onGive')", "0", false},
	    {"IRC.addCommand('give')", "0", false},
	    {"IRC.getUserLevel(0, '#c', 'bob')", "1|number:0", false},
	    {"IRC.getUserLevel(0, '#c')", "1|number:0", false},
	};
	for (const TableCase &c : cases)
	{
		SCOPED_TRACE(c.call);
		// The count is taken before each call, so only the lines that this call adds are compared
		// against logsRefusal.
		size_t before = CountOf(Log(), kNotSupported);
		EXPECT_EQ(Lua(std::string("return show(") + c.call + ")"), c.answer);
		EXPECT_EQ(CountOf(Log(), kNotSupported) - before, c.logsRefusal ? 1u : 0u);
	}
}

TEST_F(IRCTableTest, ConnectWithEmptySlotsOpensNoConnection)
{
	CTestListener ircServer;
	ASSERT_NE(ircServer.Port(), 0);
	std::string port = std::to_string(ircServer.Port());
	// A listener that accepts nothing within 300 ms shows that no slot from 0 to 5 opened a TCP
	// connection.
	EXPECT_EQ(Lua("for bot = 0, 5 do IRC.connect(bot, '127.0.0.1', " + port + ", 'yoxbot') end"), "");
	EXPECT_FALSE(ircServer.Accept(300));
}

TEST_F(IRCTableTest, AddCommandFillsTheIRCTable)
{
	// A missing or negative parameter count is stored as 255, and a numeric command name is stored
	// as its text, "12".
	EXPECT_EQ(Lua("IRC.addCommand('give', 'onGive') IRC.addCommand('kick', 'onKick', 2)"
	              " IRC.addCommand('ban', 'onBan', -1) IRC.addCommand(12, 'onNumber')"),
	          "");
	// A call with too few or too many arguments, a nil name or a table handler adds nothing, so
	// the table keeps the four entries above.
	EXPECT_EQ(Lua("IRC.addCommand('one') IRC.addCommand('a', 'b', 1, 2) IRC.addCommand(nil, 'h')"
	              " IRC.addCommand('c', {})"),
	          "");
	ASSERT_EQ(g_ircCommands.count, 4);
	// IRC commands go to g_ircCommands alone; the general command table must stay empty.
	EXPECT_EQ(g_commands.count, 0);
	const struct
	{
		const char *command;
		const char *handler;
		unsigned int parameters;
	} expected[] = {{"give", "onGive", 255}, {"kick", "onKick", 2}, {"ban", "onBan", 255}, {"12", "onNumber", 255}};
	for (unsigned int i = 0; i < 4; i++)
	{
		EXPECT_STREQ(g_ircCommands.commands[i], expected[i].command);
		EXPECT_STREQ(g_ircCommands.handlers[i], expected[i].handler);
		EXPECT_EQ(g_ircCommands.parameterCounts[i], expected[i].parameters);
	}
}

TEST_F(IRCTableTest, AddCommandRefusesTheEntryAfterTheLast)
{
	// 10000 calls fill the table to kMaxEntries, and the asserts below require the loop's last
	// name, "c10000", in the last slot.
	Lua("for i = 1, 10000 do IRC.addCommand('c' .. i, 'h') end");
	ASSERT_EQ(g_ircCommands.count, CCommandTable::kMaxEntries);
	// Once the table is full, a further call returns nothing and leaves the last entry unchanged.
	EXPECT_EQ(Lua("return show(IRC.addCommand('extra', 'h', 3))"), "0");
	EXPECT_EQ(g_ircCommands.count, CCommandTable::kMaxEntries);
	EXPECT_STREQ(g_ircCommands.commands[CCommandTable::kMaxEntries - 1], "c10000");
}

TEST_F(IRCTableTest, PoolLogsTheRefusalForEveryFilledSlotWhenItGoes)
{
	// Deleting a pool with no bots logs nothing; deleting one with slots 1 and 3 filled logs the
	// refusal once per slot, two in all. A fresh pool is put back each time so the global is never
	// left null.
	delete g_ircBots;
	g_ircBots = nullptr;
	EXPECT_EQ(CountOf(Log(), kNotSupported), 0u);
	g_ircBots = new CIRCBotPool;
	PlaceBot(1);
	PlaceBot(3);
	delete g_ircBots;
	g_ircBots = new CIRCBotPool;
	EXPECT_EQ(CountOf(Log(), kNotSupported), 2u);
}

// With a bot in a slot the calls reach it; the port keeps its low 16 bits.
TEST_F(IRCTableTest, CallsDriveABotInASlot)
{
	PlaceBot(0);
	// The port is passed 65536 too high; keeping only its low 16 bits gives the listener's port
	// back, e.g. 105536 becomes 40000.
	std::string port = std::to_string(listener.Port() + 65536);
	EXPECT_EQ(Lua("return show(IRC.connect(0, '127.0.0.1', " + port + ", 'yoxbot'))"), "0");
	std::unique_ptr<CLineSocket> peer = listener.Accept(2000);
	ASSERT_TRUE(peer);
	const struct
	{
		const char *call;
		const char *answer;
		const char *line; // what the server receives, or null
	} cases[] = {
	    {"IRC.joinChannel(0, '#c')", "0", "JOIN #c"},
	    {"IRC.send(0, '#c', 'hello')", "1|number:1", "PRIVMSG #c :hello"},
	    {"IRC.privateMessage(0, 'bob', 42)", "1|number:1", "PRIVMSG bob :42"},
	    {"IRC.notice(0, 'bob', 'psst')", "1|number:1", "NOTICE bob :psst"},
	    {"IRC.send(0, {}, 'hello')", "1|number:0", nullptr},
	    {"IRC.getUserLevel(0, '#c', 'op')", "1|string:-", nullptr},
	    {"IRC.leaveChannel(0, '#c')", "0", "PART #c"},
	    {"IRC.disconnect(0)", "0", "QUIT"},
	    {"IRC.send(0, '#c', 'hello')", "1|number:0", nullptr},
	};
	std::string line;
	ASSERT_TRUE(peer->ReadLine(line, 2000));
	EXPECT_EQ(line, "NICK yoxbot");
	// This second line, the USER registration, is read so that the first case's JOIN is the next
	// line; its text is not checked.
	ASSERT_TRUE(peer->ReadLine(line, 2000));
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.call);
		EXPECT_EQ(Lua(std::string("return show(") + c.call + ")"), c.answer);
		// A null line means the call must send nothing: a table as target returns 0, getUserLevel
		// only reads, and after QUIT the bot has no connection.
		if (c.line)
		{
			ASSERT_TRUE(peer->ReadLine(line, 2000));
			EXPECT_EQ(line, c.line);
		}
	}
	// After disconnect the bot closes its socket, so the peer reaches end of stream.
	EXPECT_TRUE(peer->SeesEndOfStream(2000));
}

TEST_F(IRCTableTest, GetUserLevelReadsTheBotsNamesReply)
{
	CIRCBot *bot = PlaceBot(0);
	std::unique_ptr<CLineSocket> peer;
	ASSERT_NO_FATAL_FAILURE(ConnectBot(*bot, peer));
	// A 353 names reply fed directly marks op with '@' and voice with '+'. An unlisted nick reads
	// as "-", and slot 1, which is empty, gives the number 0.
	bot->ProcessLine(":irc.test 353 yoxbot = #c :@op +voice");
	EXPECT_EQ(Lua("return show(IRC.getUserLevel(0, '#c', 'op'), IRC.getUserLevel(0, '#c', 'voice'),"
	              " IRC.getUserLevel(0, '#c', 'nobody'), IRC.getUserLevel(1, '#c', 'op'))"),
	          "4|string:@|string:+|string:-|number:0");
}

} // namespace
