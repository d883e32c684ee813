// Chat and IRC commands: how lines are cut into handler arguments, which
// entries are called, and the limits of the tables and lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LUA/CommandTable.h"
#include "LuaHostFixture.h"

namespace
{

// Player number passed to every ProcessCommand call; chat handlers receive it as their first
// argument, so each expected call starts with h(7.
const uint8_t kPlayer = 7;

// The recording handlers format texts with %q, which for plain letters only adds surrounding
// double quotes, so this builds the expected form of a long word argument.
std::string Quoted(const std::string &text)
{
	return "\"" + text + "\"";
}

// One dispatch check: what labels the trace, setup registers entries, line is sent from kPlayer,
// and calls lists the recorded calls expected in order, empty when nothing should run.
struct DispatchCase
{
	const char *what;
	std::string setup; // Lua run in a fresh host
	std::string line;
	std::vector<std::string> calls;
};

class CommandTest : public CLuaHostTest
{
protected:
	// Each case in a fresh host: its setup, then its line from player 7.
	template <size_t N> void Run(const DispatchCase (&cases)[N])
	{
		for (const DispatchCase &c : cases)
		{
			SCOPED_TRACE(c.what);
			// A new host per case, so entries registered by earlier cases cannot match this line.
			StartHost();
			// h, first and second are recording handlers ready for the setup; Lua returns an empty
			// text only when the chunk succeeds without results, so a setup error stops the case
			// here.
			ASSERT_EQ(Lua("h = record('h') first = record('first') second = record('second') " + c.setup), "");
			// The dispatch must leave the Lua stack exactly as high as before, whatever the
			// handlers or skipped entries did.
			int top = lua_gettop(L());
			g_scriptHost->ProcessCommand(kPlayer, c.line.c_str());
			EXPECT_EQ(lua_gettop(L()), top);
			EXPECT_EQ(TakeCalls(), c.calls);
		}
	}
};

TEST_F(CommandTest, LinesReachHandlersAsTheParameterCountSays)
{
	// With count 2 the first parameter is cut at 99 letters and the other 51 become the rest of
	// the line; with the default count the same 150 letters arrive as one token.
	const std::string letters150(150, 'a');
	// 79 bytes: a slash and 78 letters; the line's command word is matched only up to this length,
	// so the thirty extra letters after it still match.
	const std::string word79 = "/" + std::string(78, 'w');
	// The line "/give " plus 300 letters is cut at 255 bytes, leaving 255 - 6 = 249 letters for
	// the handler under either count.
	const std::string long300(300, 'x');
	// A command word holding bytes above 127 is registered and matched like any other.
	const std::string nonAscii = "/t\xc3\xa4st";
	// Count n passes n - 1 words and then the rest of the line with its trailing blanks; count 255
	// (also the default and what -1 becomes) splits every word and ends the dispatch after its
	// entry; counts 0 and 200 call nothing but let later entries run.
	const DispatchCase cases[] = {
	    {"count 2", "addCommand('/give', 'h', 2)", "/give 5 100", {"h(7,\"5\",\"100\")"}},
	    {"count 2, rest of line", "addCommand('/give', 'h', 2)", "/give 5 100 200", {"h(7,\"5\",\"100 200\")"}},
	    {"count 2, trailing blanks kept", "addCommand('/give', 'h', 2)", "/give 5 100  ", {"h(7,\"5\",\"100  \")"}},
	    {"count 2, too few words", "addCommand('/give', 'h', 2)", "/give 5", {}},
	    {"count 1", "addCommand('/give', 'h', 1)", "/give 5 100", {"h(7,\"5 100\")"}},
	    {"count 255", "addCommand('/give', 'h', 255)", "/give 5  100", {"h(7,\"5\",\"100\")"}},
	    {"no count", "addCommand('/give', 'h')", "/give 5  100", {"h(7,\"5\",\"100\")"}},
	    {"count -1", "addCommand('/give', 'h', -1)", "/give 5  100", {"h(7,\"5\",\"100\")"}},
	    {"count 255, no parameters", "addCommand('/give', 'h')", "/give", {"h(7)"}},
	    {"runs of blanks", "addCommand('/give', 'h', 2)", "/give   5    100", {"h(7,\"5\",\"100\")"}},
	    {"two entries in order",
	     "addCommand('/give', 'first', 1) addCommand('/give', 'second', 2)",
	     "/give 5 100",
	     {"first(7,\"5 100\")", "second(7,\"5\",\"100\")"}},
	    {"count 255 ends the dispatch",
	     "addCommand('/give', 'first') addCommand('/give', 'second', 2)",
	     "/give 5 100",
	     {"first(7,\"5\",\"100\")"}},
	    {"a tab joins the command word", "addCommand('/give', 'h', 1) addCommand('/give', 'h')", "/give\t5", {}},
	    {"count 0", "addCommand('/give', 'h', 0)", "/give 5 100", {}},
	    {"count 200", "addCommand('/give', 'h', 200)", "/give 5 100", {}},
	    {"skipped counts do not end the dispatch",
	     "addCommand('/give', 'h', 0) addCommand('/give', 'second', 1)",
	     "/give 5",
	     {"second(7,\"5\")"}},
	    {"case counts", "addCommand('/give', 'h')", "/GIVE 5", {}},
	    {"other commands", "addCommand('/give', 'h') addCommand('/take', 'second')", "/take 1", {"second(7,\"1\")"}},
	    {"a word of 150 letters",
	     "addCommand('/give', 'h', 2)",
	     "/give " + letters150,
	     {"h(7," + Quoted(std::string(99, 'a')) + "," + Quoted(std::string(51, 'a')) + ")"}},
	    {"a token of 150 letters",
	     "addCommand('/give', 'h')",
	     "/give " + letters150,
	     {"h(7," + Quoted(letters150) + ")"}},
	    {"a handler that is no function ends the dispatch",
	     "addCommand('/give', 'missing', 1) addCommand('/give', 'h', 1)",
	     "/give 5",
	     {}},
	    {"no function, even for a skipped count",
	     "addCommand('/give', 'missing', 0) addCommand('/give', 'h', 1)",
	     "/give 5",
	     {}},
	    {"an entry added by a handler is tried",
	     "adder = function() addCommand('/give', 'h', 1) end addCommand('/give', 'adder', 1)",
	     "/give 5",
	     {"h(7,\"5\")"}},
	    {"a non-ASCII command word",
	     "addCommand('" + nonAscii + "', 'h', 2)",
	     nonAscii + " 5 100",
	     {"h(7,\"5\",\"100\")"}},
	    {"a command word cut at 79",
	     "addCommand('" + word79 + "', 'h', 2)",
	     word79 + "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz 5 100",
	     {"h(7,\"5\",\"100\")"}},
	    {"a line cut at 255",
	     "addCommand('/give', 'h')",
	     "/give " + long300,
	     {"h(7," + Quoted(std::string(249, 'x')) + ")"}},
	    {"a line cut at 255, rest of line",
	     "addCommand('/give', 'h', 1)",
	     "/give " + long300,
	     {"h(7," + Quoted(std::string(249, 'x')) + ")"}},
	};
	// Each case runs in its own host, in table order.
	Run(cases);
}

// The parameters start after the command word, so that
// bytes of the word that the word scan treats as separators shift nothing;
// an empty command word (a line that starts with a blank) still skips one
// scanned word.
TEST_F(CommandTest, ParametersStartAfterTheCommandWordAndAnEmptyWordSkipsOneWord)
{
	// Two bytes above 127 that the word scan treats as separators, while the command word match
	// keeps them.
	const std::string umlaut = "\xc3\xa4";
	// With an empty command word the line's first scanned word is skipped before parameters start,
	// so " /all x" gives x; the skipped word is also cut at 99 bytes, which is why 51 letters stay
	// in the rest of the line.
	const DispatchCase cases[] = {
	    {"empty word, count 1", "addCommand('', 'h', 1)", " /all x", {"h(7,\"x\")"}},
	    {"empty word, count 1, rest of line", "addCommand('', 'h', 1)", " /all x  y", {"h(7,\"x  y\")"}},
	    {"empty word, count 2", "addCommand('', 'h', 2)", " /all x y z", {"h(7,\"x\",\"y z\")"}},
	    {"empty word, runs of blanks", "addCommand('', 'h', 2)", "   /all   x   y", {"h(7,\"x\",\"y\")"}},
	    {"empty word, the skipped word is scanned", "addCommand('', 'h', 1)", " \t/all\tx", {"h(7,\"x\")"}},
	    {"empty word, only the skipped word", "addCommand('', 'h', 1)", " /all", {}},
	    {"empty word, only blanks", "addCommand('', 'h', 1)", "   ", {}},
	    {"empty word, empty line", "addCommand('', 'h', 1)", "", {}},
	    {"empty word, count 255", "addCommand('', 'h')", " /all x", {"h(7,\"x\")"}},
	    {"empty word, count 255, empty line", "addCommand('', 'h')", "", {"h(7)"}},
	    {"empty word, two entries",
	     "addCommand('', 'first', 1) addCommand('', 'second', 2)",
	     " /all x y",
	     {"first(7,\"x y\")", "second(7,\"x\",\"y\")"}},
	    {"empty word, 150 letters skip 99 of them",
	     "addCommand('', 'h', 1)",
	     " " + std::string(150, 'a') + " x",
	     {"h(7," + Quoted(std::string(51, 'a') + " x") + ")"}},
	    {"a word of separators only", "addCommand('" + umlaut + "', 'h', 1)", umlaut + " 5 100", {"h(7,\"5 100\")"}},
	    {"separators inside the word",
	     "addCommand('/g" + umlaut + "ve', 'h', 2)",
	     "/g" + umlaut + "ve 5 100",
	     {"h(7,\"5\",\"100\")"}},
	    {"a control byte inside the word", "addCommand('/a\\1b', 'h', 1)", std::string("/a\1b x"), {"h(7,\"x\")"}},
	};
	Run(cases);
}

TEST_F(CommandTest, ManyTokensFitOnTheStack)
{
	// 125 one-letter parameters: more values than a C function may push
	// without making room.
	std::string line = "/give";
	// Each of the 125 tokens is a one-letter text, so the expected record lists "a" 125 times
	// after the player number.
	std::string expected = "h(7";
	for (int i = 0; i < 125; i++)
	{
		line += " a";
		expected += ",\"a\"";
	}
	expected += ")";
	// /give uses count 255 and splits every word; /many uses count 125, so 124 words are split and
	// the rest of the line is the final "a", giving the same call.
	ASSERT_EQ(Lua("h = record('h') addCommand('/give', 'h') addCommand('/many', 'h', 125)"), "");
	g_scriptHost->ProcessCommand(kPlayer, line.c_str());
	EXPECT_EQ(TakeCalls(), std::vector<std::string>{expected});
	// "/give" is five bytes, so this swaps only the command word and keeps the 125 tokens.
	line.replace(0, 5, "/many");
	g_scriptHost->ProcessCommand(kPlayer, line.c_str());
	EXPECT_EQ(TakeCalls(), std::vector<std::string>{expected});
}

// boom raises a Lua error; the dispatch must write its message to server_log.txt, keep the stack
// height, and still call the next /give entry.
TEST_F(CommandTest, AnErroringHandlerIsLoggedAndTheDispatchGoesOn)
{
	ASSERT_EQ(Lua("h = record('h') function boom() error('boom went the handler') end "
	              "addCommand('/give', 'boom', 1) addCommand('/give', 'h', 1)"),
	          "");
	int top = lua_gettop(L());
	g_scriptHost->ProcessCommand(kPlayer, "/give 5");
	EXPECT_EQ(lua_gettop(L()), top);
	EXPECT_EQ(TakeCalls(), std::vector<std::string>{"h(7,\"5\")"});
	EXPECT_NE(Log().find("boom went the handler"), std::string::npos);
}

TEST_F(CommandTest, AddCommandTakesTwoOrThreeTextArguments)
{
	// select('#') counts the results, so "0" shows addCommand returns nothing.
	EXPECT_EQ(Lua("return select('#', addCommand('/a', 'h'))"), "0");
	EXPECT_EQ(Lua("return select('#', addCommand('/b', 'h', 1))"), "0");
	EXPECT_EQ(g_commands.count, 2);
	// Each refused shape (too few or too many arguments, a table as the name, nil as the handler)
	// raises no Lua error and adds no entry.
	for (const char *refused :
	     {"addCommand('/c')", "addCommand('/c', 'h', 1, 2)", "addCommand({}, 'h')", "addCommand('/c', nil, 1)"})
	{
		SCOPED_TRACE(refused);
		EXPECT_EQ(Lua(refused), "");
		EXPECT_EQ(g_commands.count, 2);
	}
	// The two-argument form stores 255, the count that splits every word.
	EXPECT_EQ(g_commands.parameterCounts[0], 255);
	EXPECT_EQ(g_commands.parameterCounts[1], 1);
	// Chat commands never land in the IRC table.
	EXPECT_EQ(g_ircCommands.count, 0);
}

TEST_F(CommandTest, NamesAreCutToTheTable)
{
	// Both the command and the handler name are stored cut to 255 bytes each.
	ASSERT_EQ(Lua("addCommand(string.rep('c', 300), string.rep('h', 300))"), "");
	ASSERT_EQ(g_commands.count, 1);
	EXPECT_EQ(std::string(g_commands.commands[0]), std::string(255, 'c'));
	EXPECT_EQ(std::string(g_commands.handlers[0]), std::string(255, 'h'));
}

TEST_F(CommandTest, The10001stCommandIsRefused)
{
	// The table holds 10000 entries; the 10001st call of addCommand is dropped without an error.
	ASSERT_EQ(Lua("h = record('h') for i = 1, 10001 do addCommand('/c' .. i, 'h') end"), "");
	EXPECT_EQ(g_commands.count, 10000);
	// /c10001 was never stored, so only the /c10000 line produces a call.
	g_scriptHost->ProcessCommand(kPlayer, "/c10001");
	g_scriptHost->ProcessCommand(kPlayer, "/c10000");
	EXPECT_EQ(TakeCalls(), std::vector<std::string>{"h(7)"});
	EXPECT_EQ(Lua("addCommand('/more', 'h')"), "");
	EXPECT_EQ(g_commands.count, 10000);
}

TEST_F(CommandTest, IrcCommandsGetTheNickAndTheirOwnTable)
{
	// The chat entry named kick must not answer an IRC line; the IRC table is filled from C, where
	// Add returns 1 on success.
	ASSERT_EQ(Lua("h = record('h') chat = record('chat') addCommand('kick', 'chat', 1)"), "");
	ASSERT_EQ(g_ircCommands.Add("kick", "h", 1), 1);
	ASSERT_EQ(g_ircCommands.Add("say", "h", 255), 1);
	int top = lua_gettop(L());
	// IRC handlers get the sender's nick as a text where chat handlers get the player number.
	g_scriptHost->ProcessIRCCommand("alice", "kick bob");
	g_scriptHost->ProcessIRCCommand("bob", "say hi  there");
	EXPECT_EQ(lua_gettop(L()), top);
	EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"h(\"alice\",\"bob\")", "h(\"bob\",\"hi\",\"there\")"}));

	// A new host starts with both tables empty.
	StartHost();
	// After the new host, neither the IRC entries nor the chat entry remain, so both lines call
	// nothing.
	ASSERT_EQ(Lua("h = record('h') chat = record('chat')"), "");
	g_scriptHost->ProcessIRCCommand("alice", "kick bob");
	g_scriptHost->ProcessCommand(kPlayer, "kick bob");
	EXPECT_TRUE(TakeCalls().empty());
	EXPECT_EQ(g_ircCommands.count, 0);
}

} // namespace
