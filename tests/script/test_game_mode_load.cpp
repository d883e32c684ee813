// Running Main.lua: what the host reports for a game mode that ran, one that
// is not there and one that failed, and the line for a server without one;
// a build with a script function name that nothing binds does not start.
#include <sys/stat.h>

#include "LUA/ScriptFunctions.h"
#include "LuaHostFixture.h"
#include "game/gamemode.h"

TEST_F(CLuaHostTest, LoadMainTellsARunFromAMissingOrFailedGameMode)
{
	const struct
	{
		const char *label;
		const char *main; // null: no Main.lua; "/": a directory of that name
		int result;
	} cases[] = {
	    {"runs through", "ran = true", 1},
	    {"empty", "", 1},
	    {"missing", nullptr, 0},
	    {"syntax error", "function f(", -1},
	    {"error at the top level", "error('boom')", -1},
	    {"not a file", "/", -1},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.label);
		StopHost();
		std::remove("Main.lua");
		rmdir("Main.lua");
		if (c.main && std::string(c.main) == "/")
			ASSERT_EQ(mkdir("Main.lua", 0700), 0);
		else if (c.main)
			std::ofstream("Main.lua") << c.main;
		g_scriptHost = new CScriptHost;
		EXPECT_EQ(g_scriptHost->LoadMain(), c.result);
	}
	rmdir("Main.lua");
}

TEST_F(CLuaHostTest, NoMainLuaRunsWithoutAGameModeAndSaysSo)
{
	StopHost();
	std::remove("Main.lua");
	g_scriptHost = new CScriptHost;
	LoadGameModeOrStop();
	EXPECT_NE(Log().find("cannot open Main.lua"), std::string::npos) << Log();
	EXPECT_NE(Log().find("No Main.lua here; the server runs without a game mode.\r"), std::string::npos) << Log();
	// The functions are there all the same.
	EXPECT_EQ(Lua("return type(kickPlayer)"), "function");
}

// The game mode would meet nil where the reference promises a function.
TEST_F(CLuaHostTest, ANameWithoutAFunctionStopsTheStartWithStatus1)
{
	const ScriptFunction functions[] = {
	    {"first", [](lua_State *) { return 0; }},
	    {"third", [](lua_State *) { return 0; }},
	};
	const ScriptFamily family = SCRIPT_FAMILY(functions);
	const ScriptFamily *const families[] = {&family};
	const char *const bound[] = {"first", "third"};
	const char *const withGap[] = {"first", "second", "third"};
	const ScriptBindings complete = {bound, 2, families, 1};
	const ScriptBindings incomplete = {withGap, 3, families, 1};

	EXPECT_EQ(FindUnboundName(complete), nullptr);
	EXPECT_STREQ(FindUnboundName(incomplete), "second");
	StopOnUnboundScriptFunction(complete);
	EXPECT_EQ(Log(), "");

	EXPECT_EXIT(StopOnUnboundScriptFunction(incomplete), ::testing::ExitedWithCode(1), "");
	// The child wrote the log of this working directory.
	EXPECT_NE(Log().find("] The script function second has no binding in this build; the server is stopping.\r"),
	          std::string::npos)
	    << Log();
}
