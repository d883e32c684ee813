// The game-mode restart: clients told and dropped, the world and the script
// rebuilt, the peer listening throughout.
#include "ServerFixture.h"

#include "world/WorldValues.h"

namespace
{
const char kMain[] = R"lua(
setServerName("Before")
loads = (loads or 0) + 1
function onPlayerDisconnect(p, r) outputConsole("disconnect " .. p) end
function tick() end
)lua";

size_t Count(const std::string &text, const std::string &what)
{
	size_t n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
		n++;
	return n;
}
} // namespace

class RestartTest : public ServerTest
{
protected:
	void RunLua(const std::string &chunk) { ASSERT_EQ(luaL_dostring(g_scriptHost->GetState(), chunk.c_str()), 0); }

	bool StepUntil(const std::function<bool()> &done, int timeoutMs)
	{
		auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
		while (std::chrono::steady_clock::now() < end)
		{
			Step();
			if (done())
				return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return false;
	}
};

TEST_F(RestartTest, PlayersAreDroppedAndTheGameModeRunsAgainInAFreshState)
{
	StartServer(kMain);
	CTestClient &ann = Join("Ann");
	g_weather = 7;
	g_globalObjects->Add(1000, 1, 2, 3, 0, 0, 0, 0);
	g_ammunation->offers[0][0].price = 1;
	RunLua("createTimer('tick', 1000, 0) loadExtension('none.lua') setServerTime(3, 4) restartGameMode() "
	       "restartGameMode()");

	// The next cycle begins it: the client hears of it, then loses the
	// connection without a leave line or an event.
	Step();
	EXPECT_TRUE(AwaitRpc(ann, "Internal_RestartTheGame").has_value());
	EXPECT_TRUE(AwaitKind(ann, CClientEvent::kLost, 2000).has_value());
	std::string log = Log();
	size_t first = log.find("[RESTART] Initiating the server restart procedure...");
	size_t second = log.find("[RESTART] Disconnecting all players...");
	size_t third = log.find("[RESTART] Internally restarting the server...");
	size_t fourth = log.find("[RESTART] Success!  Reinitiating the script... (may take serveral seconds).");
	ASSERT_NE(fourth, std::string::npos);
	EXPECT_TRUE(first < second && second < third && third < fourth);
	EXPECT_EQ(Count(log, "[RESTART] Initiating"), 1u);
	EXPECT_EQ(log.find("[LEAVE]"), std::string::npos);
	EXPECT_EQ(log.find("disconnect 0"), std::string::npos);
	EXPECT_EQ(g_scriptHost, nullptr);
	EXPECT_FALSE(g_netGame->playerPool->IsPresent(0));

	// Rebuilt empty, the world-wide values kept.
	EXPECT_EQ(g_globalObjects->GetFreeSlot(), 0);
	uint32_t price = g_ammunation->offers[0][0].price; // packed: copy before comparing
	EXPECT_EQ(price, 10000u);
	EXPECT_EQ(g_weather, 7);
	EXPECT_EQ(g_timers->GetHour(), 12);

	// A join meanwhile is told to restart.
	CTestClient &early = Connect();
	early.client.Join("Bob");
	EXPECT_TRUE(AwaitRpc(early, "Internal_RestartTheGame").has_value());

	// More than 5000 ms after the beginning, Main.lua runs again.
	ASSERT_TRUE(StepUntil([&] { return g_scriptHost != nullptr; }, 7000));
	EXPECT_NE(Log().find("[RESTART] Success!  Players can now re-connect to the server."), std::string::npos);
	EXPECT_EQ(luaL_dostring(g_scriptHost->GetState(), "assert(loads == 1)"), 0);
	EXPECT_STREQ(g_serverSettings.serverName, "Before");
	EXPECT_EQ(g_nextExtensionId, 1);
	// The clock stood still without a host; the first step after may add one
	// minute.
	EXPECT_EQ(g_timers->GetHour(), 12);
	EXPECT_LE(g_timers->GetMinute(), 1);

	CTestClient &again = Connect();
	ASSERT_TRUE(again.client.Join("Cid"));
	ASSERT_TRUE(AwaitRpc(again, "DownloadComplete", 3000).has_value());
	EXPECT_TRUE(g_netGame->playerPool->IsPresent(0));
	EXPECT_NE(Log().find("[JOIN] Cid has joined the server."), std::string::npos);
}

TEST_F(RestartTest, RequestFromMainLuaBeginsInTheFirstCycle)
{
	StartServer("restartGameMode()");
	EXPECT_EQ(Log().find("[RESTART]"), std::string::npos);
	Step();
	EXPECT_NE(Log().find("[RESTART] Initiating the server restart procedure..."), std::string::npos);
	// While Main.lua runs in the completion, a request changes nothing.
	ASSERT_TRUE(StepUntil([&] { return g_scriptHost != nullptr; }, 7000));
	Run(50);
	EXPECT_EQ(Count(Log(), "[RESTART] Initiating"), 1u);
}

TEST_F(RestartTest, PeerTakesThePasswordTheNewGameModeSets)
{
	// Only the first run sets a password: the second finds the marker.
	StartServer(R"lua(
		local marker = io.open("restarted", "r")
		if marker then marker:close() else
			io.open("restarted", "w"):close()
			setServerPassword("secret")
		end
	)lua");
	ASSERT_TRUE(g_serverSettings.hasPassword);
	g_netGame->RestartServer();
	ASSERT_TRUE(StepUntil([&] { return g_scriptHost != nullptr; }, 7000));
	EXPECT_FALSE(g_serverSettings.hasPassword);
	// The reply says no password, so connecting without one must work.
	CTestClient &c = Connect();
	EXPECT_TRUE(c.client.IsConnected());
}
