// The script events reach the handlers by name, with their arguments.
#include "LuaHostFixture.h"

#include "game/netgame.h"
#include "world/AreaPool.h"
#include "world/PlayerPool.h"

// One recording handler is bound per event and each event fires once, so TakeCalls checks the
// argument values and the order in which the host delivered them.
TEST_F(CLuaHostTest, EventsCallTheirHandlersWithTheirArguments)
{
	Lua(R"(
		onPlayerConnect = record("connect")
		onPlayerDisconnect = record("disconnect")
		onPlayerChat = record("chat")
		onPlayerEnterVehicle = record("enterVehicle")
		onPlayerExitVehicle = record("exitVehicle")
		onPlayerDeath = record("death")
		onIRCUserLeave = record("ircLeave")
	)");
	g_scriptHost->CallOnPlayerConnect(7);
	g_scriptHost->CallOnPlayerDisconnect(7, 3);
	g_scriptHost->CallOnPlayerDisconnect(7, 7); // unknown reasons reach the script as 0
	g_scriptHost->CallOnPlayerChat(2, "hi there");
	// 4000000000 does not fit a signed 32-bit int; the expected "enterVehicle(1,4000000000,2)"
	// shows the value reaches the script unsigned, not wrapped to a negative number.
	g_scriptHost->CallOnPlayerEnterVehicle(1, 4000000000u, 2);
	// The negative argument reaches the script with its sign, as "exitVehicle(1,-5)".
	g_scriptHost->CallOnPlayerExitVehicle(1, -5);
	g_scriptHost->CallOnPlayerDeath(3, 9, 4);
	g_scriptHost->CallOnIRCUserLeave(0, "nick", "#chan", 2);
	std::vector<std::string> expected = {
	    "connect(7)",
	    "disconnect(7,3)",
	    "disconnect(7,0)",
	    "chat(2,\"hi there\")",
	    "enterVehicle(1,4000000000,2)",
	    "exitVehicle(1,-5)",
	    "death(3,9,4)",
	    "ircLeave(0,\"nick\",\"#chan\",2)",
	};
	EXPECT_EQ(TakeCalls(), expected);
}

TEST_F(CLuaHostTest, MissingOrBrokenHandlersLeaveTheStackAsFound)
{
	// The top is saved before any call, so the final checks prove that no handler, a non-function
	// global and a raising handler each leave behind nothing they pushed.
	int top = lua_gettop(L());
	// A thousand calls make even a one-slot leak per missing handler show in the top comparison.
	for (int i = 0; i < 1000; i++)
		g_scriptHost->CallOnPlayerKeyPress(1, 32); // no handler
	// A number stored under the handler name must be skipped, not called.
	Lua("onPlayerSpawn = 5");
	g_scriptHost->CallOnPlayerSpawn(1);
	Lua("function onPlayerSpawn(p) error('spawn failed for ' .. p) end");
	g_scriptHost->CallOnPlayerSpawn(4);
	EXPECT_EQ(lua_gettop(L()), top);
	// The error, with the concatenated player id 4, is logged instead of escaping the call.
	EXPECT_NE(Log().find("spawn failed for 4"), std::string::npos);

	// A handler installed later, even by another handler, gets the next event.
	Lua(R"(function onPlayerSpawn(p) onPlayerKeyPress = record("key") end)");
	// This spawn runs the handler that installs onPlayerKeyPress, so the key press below only
	// reaches it if the handler is looked up by name at each call.
	g_scriptHost->CallOnPlayerSpawn(1);
	g_scriptHost->CallOnPlayerKeyPress(1, 65);
	EXPECT_EQ(TakeCalls(), std::vector<std::string>{"key(1,65)"});
	EXPECT_EQ(lua_gettop(L()), top);
}

TEST_F(CLuaHostTest, AreaPassRaisesEnterAndLeaveThroughTheHost)
{
	// The area pass uses both globals; they are created here and deleted and nulled at the end so
	// later tests find them unset.
	g_netGame = new CNetGame;
	g_areas = new CAreaPool;
	Lua(R"(onPlayerEnterArea = record("enter") onPlayerLeaveArea = record("leave"))");
	g_netGame->playerPool->New(3, "Ann");
	CPlayer *ann = g_netGame->playerPool->Get(3);
	ann->x = 5;
	ann->y = 5;
	ann->z = 5;
	// The box from (0,0,0) to (10,10,10) holds Ann at (5,5,5); the first area added gets id 1.
	int id = g_areas->Add(0, 0, 0, 10, 10, 10);
	ASSERT_EQ(id, 1);
	g_testNow += 300;
	g_areas->Process();
	// x = 50 puts Ann outside the box, so the second pass raises leave with the same player and
	// area ids.
	ann->x = 50;
	g_testNow += 300;
	g_areas->Process();
	EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"enter(3,1)", "leave(3,1)"}));
	delete g_areas;
	g_areas = nullptr;
	delete g_netGame;
	g_netGame = nullptr;
}
