#ifndef YOX_TESTS_LUAHOSTFIXTURE_H
#define YOX_TESTS_LUAHOSTFIXTURE_H

// A script host in a fresh working directory, running a Main.lua whose
// record(name) makes handlers that note their calls as name(arg,...) in the
// global list `calls` (texts quoted, numbers bare). The clock is the test's.

#include <gtest/gtest.h>

#include "support/LuaChunk.h"
#include "support/WorkingDirectory.h"
#include <lua.hpp>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LUA/ScriptHost.h"
#include "LUA/TimerPool.h"
#include "net/GetTime.h"

inline RakNetTime g_testNow = 0;
inline RakNetTime TestNow()
{
	return g_testNow;
}

const char kRecordingMain[] = R"lua(
calls = {}
local function show(v)
	if type(v) == "string" then return string.format("%q", v) end
	return tostring(v)
end
function record(name)
	return function(...)
		local parts = {}
		for i = 1, select("#", ...) do parts[i] = show((select(i, ...))) end
		calls[#calls + 1] = name .. "(" .. table.concat(parts, ",") .. ")"
	end
end
)lua";

class CLuaHostTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(workingDirectory.Enter("yox-script"));
		g_testNow = 1000;
		RakNet::SetTimeSource(TestNow);
		StartHost();
	}

	void TearDown() override
	{
		StopHost();
		delete g_timers;
		g_timers = nullptr;
		RakNet::SetTimeSource(nullptr);
		EXPECT_TRUE(workingDirectory.Leave());
	}

	// A new host (which empties the command tables) running the recording
	// Main.lua.
	void StartHost()
	{
		StopHost();
		std::ofstream("Main.lua") << kRecordingMain;
		g_scriptHost = new CScriptHost;
		g_scriptHost->LoadMain();
	}

	void StopHost()
	{
		delete g_scriptHost;
		g_scriptHost = nullptr;
	}

	lua_State *L() const { return g_scriptHost->GetState(); }

	// Runs a chunk; its results joined by ',' (nil as "nil"), or "error: "
	// and the message.
	std::string Lua(const std::string &chunk) { return RunLuaChunk(L(), chunk); }

	// The calls noted since the last time.
	std::vector<std::string> TakeCalls()
	{
		std::vector<std::string> out;
		lua_getfield(L(), LUA_GLOBALSINDEX, "calls");
		int count = int(lua_objlen(L(), -1));
		for (int i = 1; i <= count; i++)
		{
			lua_rawgeti(L(), -1, i);
			out.push_back(lua_tostring(L(), -1));
			lua_pop(L(), 1);
		}
		lua_pop(L(), 1);
		Lua("calls = {}");
		return out;
	}

	std::string Log() const
	{
		std::ifstream in("server_log.txt", std::ios::binary);
		std::stringstream text;
		text << in.rdbuf();
		return text.str();
	}

	CWorkingDirectory workingDirectory;
};

#endif
