// Running Main.lua: what the host reports for a game mode that ran, one that
// is not there and one that failed, and the line for a server without one.
#include <sys/stat.h>

#include "LuaHostFixture.h"
#include "gamemode.h"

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
