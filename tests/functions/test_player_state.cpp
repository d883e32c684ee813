// One player's state in that player's client: what each function sends, what
// it keeps, and that bad ids and counts send nothing.
#include "FunctionsFixture.h"

#include <cmath>

#include "world/VehiclePool.h"

namespace
{

using Writer = std::function<void(RakNet::BitStream &)>;

// Every function with a call of its exact count, the player id left out.
struct Signature
{
	const char *name;
	const char *arguments; // after the player id, each with its leading ", "
};

// Each entry is a call with exactly the count the function accepts and ordinary values that would
// send a call for a present player, so putting a bad id in front tests the id check alone, and the
// wrong-count chunks are built from it.
const Signature kSignatures[] = {
    {"setPlayerPos", ", 1, 2, 3"},        {"setPlayerHealth", ", 50"},
    {"setPlayerArmour", ", 50"},          {"setPlayerAngle", ", 90"},
    {"setPlayerInterior", ", 5"},         {"setPlayerTeam", ", 3"},
    {"setPlayerScore", ", 10"},           {"setPlayerCash", ", 10"},
    {"givePlayerCash", ", 10"},           {"givePlayerWeapon", ", 24, 100"},
    {"clearPlayerWeapons", ""},           {"setPlayerWantedLevel", ", 2"},
    {"setPlayerFixedWantedLevel", ", 2"}, {"setPlayerStaticWantedLevel", ", 2"},
    {"setPlayerAnimation", ", 4"},        {"setPlayerColor", ", 1, 2, 3"},
    {"setPlayerCellPhoneStatus", ", 1"},  {"setPlayerBoundaries", ", 1, 2, 3, 4"},
    {"setPlayerGravity", ", 0.5"},        {"togglePlayerClock", ", 1"},
    {"togglePlayerDrunk", ", 1"},         {"togglePlayerControllable", ", 1"},
    {"toggleFlyingCar", ", 1"},           {"toggleDriveOnWater", ", 1"},
    {"forceToClassSelection", ""},        {"removePlayerFromVehicle", ""},
    {"putPlayerInVehicle", ", 1, 0"},     {"createPlayerExplosion", ", 1, 2, 3, 4"},
};

// The text of the last argument of a call to player id with these arguments.
std::string LastArgument(const std::string &arguments, unsigned id)
{
	// For ", 24, 100" the last ", " comes before "100", which is returned; for clearPlayerWeapons
	// with "" there is no comma and the id itself, such as "99", is the expected result, as the id
	// is then the last argument.
	size_t comma = arguments.rfind(", ");
	return comma == std::string::npos ? std::to_string(id) : arguments.substr(comma + 2);
}

// Functions that take two or more arguments instead of an exact count.
bool TakesMore(const std::string &name)
{
	// These two accept extra arguments (setPlayerGravity($p, 0.008, 'ignored') still sends), so a
	// longer call is no wrong count and they are left out of that test.
	return name == "setPlayerGravity" || name == "toggleDriveOnWater";
}

} // namespace

class PlayerStateTest : public FunctionsTest
{
protected:
	// A world with one vehicle (id 1) and the player Ann in it.
	CTestPlayer StartWithPlayer()
	{
		StartWorld();
		// The pool hands out 1 for the first vehicle; Ann's record then points at it so
		// putPlayerInVehicle and removePlayerFromVehicle have a vehicle, and Received drains the
		// calls from joining so each case sees only its own.
		EXPECT_EQ(g_netGame->vehiclePool->New(130, 1, 2, 3, 0, 1, 1), 1);
		CTestPlayer p = AddPlayer("Ann");
		Player(p.id)->vehicleId = 1;
		Received(p);
		return p;
	}

	// One expectation: the chunk without its return, the text it should yield, and the single call
	// the player should receive, built with Call.
	struct Case
	{
		std::string chunk; // "$p" for the player id
		std::string result;
		std::string call;
	};

	// Runs each case's chunk and expects its result and the one call.
	void Expect(const CTestPlayer &p, const std::vector<Case> &cases)
	{
		for (const Case &c : cases)
		{
			std::string chunk = At("return " + c.chunk, p.id);
			// The result goes through At too, so an expected "$p" means the id, as for functions
			// that yield their player argument.
			EXPECT_EQ(Lua(chunk), At(c.result, p.id)) << chunk;
			// Exactly one call per case; a second call or none fails here and names the chunk.
			EXPECT_EQ(Received(p), CallList{c.call}) << chunk;
		}
	}
};

// Each case is one call and one payload, so a wrong conversion, limit or encoding shows up in the
// single differing call.
TEST_F(PlayerStateTest, EachFunctionSendsItsCallWithConvertedAndLimitedValues)
{
	CTestPlayer p = StartWithPlayer();
	// Writers that build expected payloads: floats and weapon write fixed-size values, byte a
	// plain byte and cbyte a compressed one, matching how each call encodes its fields.
	auto floats = [](std::vector<float> values) -> Writer {
		return [values](RakNet::BitStream &s) {
			for (float v : values)
				s.Write(v);
		};
	};
	auto byte = [](uint8_t v) -> Writer { return [v](RakNet::BitStream &s) { s.Write(v); }; };
	auto cbyte = [](uint8_t v) -> Writer { return [v](RakNet::BitStream &s) { s.WriteCompressed(v); }; };
	auto weapon = [](int32_t w, int32_t ammo) -> Writer {
		return [w, ammo](RakNet::BitStream &s) {
			s.Write(w);
			s.Write(ammo);
		};
	};
	// The id is copied into a local so the controllable payload lambda can capture it by value.
	const uint8_t id = p.id;
	// Worked values from these cases: team 120 goes out as 100, 200 and -1 as 255; wanted level 9
	// and -1 as 6; ammo 50000 as 10000 with weapon 35 sent as 0; colour 300 and seat 300 as 44,
	// their low byte; cell phone 5 as 1 and 256 as 0; interior 18 as itself but 13 and 19 as 0.
	Expect(p, {
	              {"setPlayerPos($p, 1.5, -2, 3)", "3", Call("SetPlayerPos", floats({1.5f, -2.0f, 3.0f}))},
	              {"setPlayerHealth($p, 75.5)", "75.5", Call("SetPlayerHealth", floats({75.5f}))},
	              {"setPlayerArmour($p, 50)", "50", Call("SetPlayerArmour", floats({50.0f}))},
	              {"setPlayerAngle($p, 0.1)", "0.1", Call("SetPlayerAngle", floats({0.1f}))},
	              {"setPlayerBoundaries($p, 4, -3, 2, -1)", "-1", Call("SetPlayerBoundaries", floats({4, -3, 2, -1}))},
	              {"setPlayerInterior($p, 18)", "18", Call("SetPlayerInterior", byte(18))},
	              {"setPlayerInterior($p, 13)", "13", Call("SetPlayerInterior", byte(0))},
	              {"setPlayerInterior($p, 19)", "19", Call("SetPlayerInterior", byte(0))},
	              {"setPlayerTeam($p, 7)", "7", Call("SetPlayerTeam", cbyte(7))},
	              {"setPlayerTeam($p, 120)", "120", Call("SetPlayerTeam", cbyte(100))},
	              {"setPlayerTeam($p, 200)", "200", Call("SetPlayerTeam", cbyte(255))},
	              {"setPlayerTeam($p, -1)", "-1", Call("SetPlayerTeam", cbyte(255))},
	              {"setPlayerScore($p, -1)", "-1",
	               Call("SetPlayerScore", [](RakNet::BitStream &s) { s.WriteCompressed(uint32_t(4294967295u)); })},
	              {"setPlayerScore($p, 1234)", "1234",
	               Call("SetPlayerScore", [](RakNet::BitStream &s) { s.WriteCompressed(uint32_t(1234)); })},
	              {"setPlayerCash($p, -5)", "-5",
	               Call("SetPlayerCash", [](RakNet::BitStream &s) { s.Write(int32_t(-5)); })},
	              {"givePlayerCash($p, 2147483647)", "2147483647",
	               Call("GivePlayerCash", [](RakNet::BitStream &s) { s.Write(int32_t(2147483647)); })},
	              {"givePlayerWeapon($p, 35, 50000)", "50000", Call("GivePlayerWeapon", weapon(0, 10000))},
	              {"givePlayerWeapon($p, 36, -5)", "-5", Call("GivePlayerWeapon", weapon(36, 0))},
	              {"givePlayerWeapon($p, 13, 1)", "1", Call("GivePlayerWeapon", weapon(0, 1))},
	              {"givePlayerWeapon($p, 16, 1)", "1", Call("GivePlayerWeapon", weapon(0, 1))},
	              {"givePlayerWeapon($p, 37, 10)", "10", Call("GivePlayerWeapon", weapon(0, 10))},
	              {"givePlayerWeapon($p, -1, 10)", "10", Call("GivePlayerWeapon", weapon(0, 10))},
	              {"givePlayerWeapon($p, 24, 10000)", "10000", Call("GivePlayerWeapon", weapon(24, 10000))},
	              {"clearPlayerWeapons($p)", "$p", Call("ClearPlayerWeapons")},
	              {"setPlayerWantedLevel($p, 9)", "9", Call("SetPlayerWantedLevel", cbyte(6))},
	              {"setPlayerWantedLevel($p, -1)", "-1", Call("SetPlayerWantedLevel", cbyte(6))},
	              {"setPlayerWantedLevel($p, 3)", "3", Call("SetPlayerWantedLevel", cbyte(3))},
	              {"setPlayerFixedWantedLevel($p, 9)", "9", Call("SetPlayerFixedWantedLevel", cbyte(6))},
	              {"setPlayerStaticWantedLevel($p, 2)", "2", Call("SetPlayerStaticWantedLevel", cbyte(2))},
	              {"setPlayerAnimation($p, 200)", "200", Call("SetPlayerAnimation", cbyte(200))},
	              {"setPlayerAnimation(' $p ', '0x10')", "0x10", Call("SetPlayerAnimation", cbyte(16))},
	              {"setPlayerColor($p, 255, 128, 300)", "300",
	               Call("SetPlayerColor",
	                    [](RakNet::BitStream &s) {
		                    s.WriteCompressed(uint8_t(255));
		                    s.WriteCompressed(uint8_t(128));
		                    s.WriteCompressed(uint8_t(44));
	                    })},
	              {"setPlayerCellPhoneStatus($p, 5)", "5", Call("SetPlayerCellPhoneStatus", cbyte(1))},
	              {"setPlayerCellPhoneStatus($p, 256)", "256", Call("SetPlayerCellPhoneStatus", cbyte(0))},
	              {"setPlayerGravity($p, '0.5')", "0.5", Call("SetGravity", floats({0.5f}))},
	              {"setPlayerGravity($p, 0.008, 'ignored')", "ignored", Call("SetGravity", floats({0.008f}))},
	              {"togglePlayerClock($p, 5)", "5", Call("TogglePlayerClock", cbyte(5))},
	              {"togglePlayerDrunk($p, 1)", "1", Call("TogglePlayerDrunk", byte(1))},
	              {"togglePlayerControllable($p, 0)", "0",
	               Call("TogglePlayerControllable",
	                    [id](RakNet::BitStream &s) {
		                    // TogglePlayerControllable carries the player id itself before the
		                    // flag, unlike the other calls here.
		                    s.Write(id);
		                    s.Write(uint8_t(0));
	                    })},
	              {"toggleFlyingCar($p, 2)", "2", Call("ToggleFlyingCar", byte(2))},
	              {"toggleDriveOnWater($p, 1, 2)", "2", Call("DriveOnWater", byte(1))},
	              {"toggleDriveOnWater($p, '1')", "1", Call("DriveOnWater", byte(1))},
	              {"removePlayerFromVehicle($p)", "$p", Call("RemovePlayerFromVehicle")},
	              {"putPlayerInVehicle($p, 1, 300)", "300",
	               Call("PutPlayerInVehicle",
	                    [](RakNet::BitStream &s) {
		                    s.Write(int32_t(1));
		                    s.Write(uint8_t(44));
	                    })},
	              // The three coordinates as the script's own doubles, not narrowed.
	              {"createPlayerExplosion($p, 0.1, 0.2, 0.3, 7)", "7",
	               "CreatePlayerExplosion 200 9a9999999999b93f9a9999999999c93f333333333333d33f07"},
	              // A player id wraps as a byte.
	              {"setPlayerHealth($p + 256, 1)", "1", Call("SetPlayerHealth", floats({1.0f}))},
	          });
}

// Wire and record differ for team: 200 goes out as 255 but is kept as -1, and 120 or 101 are both
// kept as 100; score -1 is kept as -1 while it is sent as 4294967295.
TEST_F(PlayerStateTest, TeamScoreAndClassSelectionAreKeptInTheRecord)
{
	CTestPlayer p = StartWithPlayer();
	const struct
	{
		const char *chunk;
		int team;
	} teams[] = {{"setPlayerTeam($p, 120)", 100},
	             {"setPlayerTeam($p, 200)", -1},
	             {"setPlayerTeam($p, 7)", 7},
	             {"setPlayerTeam($p, 101)", 100},
	             {"setPlayerTeam($p, -1)", -1}};
	for (const auto &t : teams)
	{
		// Each chunk's call is left in the inbox and checked in order at the end, after the record
		// is read.
		Lua(At(t.chunk, p.id));
		int team = Player(p.id)->team;
		EXPECT_EQ(team, t.team) << t.chunk;
	}

	Lua(At("setPlayerScore($p, -1)", p.id));
	int32_t score = Player(p.id)->score;
	EXPECT_EQ(score, -1);

	// Setting spawned first shows that forceToClassSelection is what clears it.
	Player(p.id)->spawned = 1;
	Lua(At("forceToClassSelection($p)", p.id));
	EXPECT_EQ(Player(p.id)->spawned, 0);
	EXPECT_EQ(Received(p),
	          (CallList{Call("SetPlayerTeam", [](RakNet::BitStream &s) { s.WriteCompressed(uint8_t(100)); }),
	                    Call("SetPlayerTeam", [](RakNet::BitStream &s) { s.WriteCompressed(uint8_t(255)); }),
	                    Call("SetPlayerTeam", [](RakNet::BitStream &s) { s.WriteCompressed(uint8_t(7)); }),
	                    Call("SetPlayerTeam", [](RakNet::BitStream &s) { s.WriteCompressed(uint8_t(100)); }),
	                    Call("SetPlayerTeam", [](RakNet::BitStream &s) { s.WriteCompressed(uint8_t(255)); }),
	                    Call("SetPlayerScore", [](RakNet::BitStream &s) { s.WriteCompressed(uint32_t(4294967295u)); }),
	                    Call("ForceToClassSelection")}));
}

// Ids 100, 99 and 255 name no present player; each function must then return the text of its last
// argument and leave Ann's team, score and spawned flag as they were, which covers the calls that
// would change the record.
TEST_F(PlayerStateTest, BadPlayerIdsSendNothingAndYieldTheLastArgument)
{
	CTestPlayer p = StartWithPlayer();
	CTestPlayer bob = AddPlayer("Bob");
	const unsigned freeSlot = 99;
	// Slot 99 must be free, or the free-slot case would reach a real player.
	ASSERT_FALSE(g_netGame->playerPool->IsPresent(freeSlot));
	int32_t team = Player(p.id)->team;
	int32_t score = Player(p.id)->score;
	Player(p.id)->spawned = 1;
	for (const Signature &f : kSignatures)
		for (unsigned bad : {100u, freeSlot, 255u})
		{
			std::string chunk = "return " + std::string(f.name) + "(" + std::to_string(bad) + f.arguments + ")";
			// For example "2" for setPlayerWantedLevel(100, 2), and "100" for
			// clearPlayerWeapons(100), which has no other argument.
			EXPECT_EQ(Lua(chunk), LastArgument(f.arguments, bad)) << chunk;
		}
	// -1 is 255 as a byte and names no player either.
	EXPECT_EQ(Lua("return setPlayerHealth(-1, 5)"), "5");
	// Bob is checked too, since a wrapped or wrong id might reach the other player.
	EXPECT_EQ(Received(p), CallList{});
	EXPECT_EQ(Received(bob), CallList{});
	int32_t teamAfter = Player(p.id)->team;
	int32_t scoreAfter = Player(p.id)->score;
	EXPECT_EQ(teamAfter, team);
	EXPECT_EQ(scoreAfter, score);
	EXPECT_EQ(Player(p.id)->spawned, 1);
}

TEST_F(PlayerStateTest, AnotherArgumentCountGivesNoResultAndSendsNothing)
{
	CTestPlayer p = StartWithPlayer();
	Player(p.id)->spawned = 1;
	// Each chunk here changes only the count around the exact call, so an empty result and an
	// empty inbox show that the count is checked before anything is sent; spawned staying 1 shows
	// forceToClassSelection did not run.
	for (const Signature &f : kSignatures)
	{
		if (TakesMore(f.name))
			continue;
		for (const std::string &chunk : WrongCountChunks(f.name, At("$p", p.id) + f.arguments))
			EXPECT_EQ(Lua(chunk), "") << chunk;
	}
	EXPECT_EQ(Received(p), CallList{});
	EXPECT_EQ(Player(p.id)->spawned, 1);
}

TEST_F(PlayerStateTest, GravityAndDriveOnWaterRefuseWhatIsNoNumber)
{
	CTestPlayer p = StartWithPlayer();
	// Argument 1 that is no number would read as 0, Ann's id.
	ASSERT_EQ(p.id, 0);
	const struct
	{
		const char *chunk;
		const char *result;
	} refused[] = {
	    // setPlayerGravity yields even when it refuses.
	    {"setPlayerGravity($p)", "$p"},
	    {"setPlayerGravity()", "function"},
	    {"setPlayerGravity($p, 'heavy')", "heavy"},
	    {"setPlayerGravity('x', 1)", "1"},
	    {"setPlayerGravity(nil, 1)", "1"},
	    // toggleDriveOnWater gives no result.
	    {"toggleDriveOnWater($p)", ""},
	    {"toggleDriveOnWater()", ""},
	    {"toggleDriveOnWater($p, 'on')", ""},
	    {"toggleDriveOnWater('x', 1)", ""},
	};
	// Ann's empty inbox proves each refusal: since an id that is no number reads as 0, any call
	// that got through would land with her.
	for (const auto &r : refused)
		EXPECT_EQ(Lua(At(std::string("return ") + r.chunk, p.id)), At(r.result, p.id)) << r.chunk;
	EXPECT_EQ(Received(p), CallList{});
}

TEST_F(PlayerStateTest, VehicleCallsNeedAVehicle)
{
	CTestPlayer p = StartWithPlayer();
	// Vehicle 2 must be free so it counts as a missing vehicle like 0, 500 and -1; each refusal
	// yields 0 and sends nothing.
	ASSERT_FALSE(g_netGame->vehiclePool->GetSlotState(2));
	for (const char *vehicle : {"0", "500", "-1", "2"})
		EXPECT_EQ(Lua(At(std::string("return putPlayerInVehicle($p, ") + vehicle + ", 0)", p.id)), "0") << vehicle;
	EXPECT_EQ(Received(p), CallList{});

	// On foot: nothing to leave.
	Player(p.id)->vehicleId = 0;
	EXPECT_EQ(Lua(At("return removePlayerFromVehicle($p)", p.id)), At("$p", p.id));
	EXPECT_EQ(Received(p), CallList{});

	// The record waits for the client's own report.
	Player(p.id)->vehicleId = 1;
	Lua(At("removePlayerFromVehicle($p)", p.id));
	EXPECT_EQ(Received(p), CallList{Call("RemovePlayerFromVehicle")});
	int32_t vehicleId = Player(p.id)->vehicleId;
	EXPECT_EQ(vehicleId, 1);
}

// Infinities, NaN and huge numbers reach fixed values on the wire.
TEST_F(PlayerStateTest, NonFiniteNumbersSendDefinedValues)
{
	CTestPlayer p = StartWithPlayer();
	// Expected values per case: an infinite score and NaN cash or weapon go out as 0, as does
	// -1e300 cash, while health 1e300 is past the float range and is sent as float infinity.
	const float infinity = HUGE_VALF;
	const struct
	{
		const char *chunk;
		Writer payload;
		const char *name;
	} cases[] = {
	    {"setPlayerScore($p, 1/0)", [](RakNet::BitStream &s) { s.WriteCompressed(uint32_t(0)); }, "SetPlayerScore"},
	    {"setPlayerCash($p, 0/0)", [](RakNet::BitStream &s) { s.Write(int32_t(0)); }, "SetPlayerCash"},
	    {"givePlayerCash($p, -1e300)", [](RakNet::BitStream &s) { s.Write(int32_t(0)); }, "GivePlayerCash"},
	    {"givePlayerWeapon($p, 0/0, 1/0)",
	     [](RakNet::BitStream &s) {
		     s.Write(int32_t(0));
		     s.Write(int32_t(0));
	     },
	     "GivePlayerWeapon"},
	    {"setPlayerInterior($p, -1/0)", [](RakNet::BitStream &s) { s.Write(uint8_t(0)); }, "SetPlayerInterior"},
	    {"setPlayerTeam($p, 1/0)", [](RakNet::BitStream &s) { s.WriteCompressed(uint8_t(0)); }, "SetPlayerTeam"},
	    {"setPlayerHealth($p, 1e300)", [infinity](RakNet::BitStream &s) { s.Write(infinity); }, "SetPlayerHealth"},
	    {"createPlayerExplosion($p, 1/0, -1/0, 0, 1e6)",
	     [infinity](RakNet::BitStream &s) {
		     // The explosion keeps the infinities because its coordinates travel as doubles; only
		     // the type, 1e6, goes out as 0.
		     s.Write(double(infinity));
		     s.Write(-double(infinity));
		     s.Write(0.0);
		     s.Write(uint8_t(0));
	     },
	     "CreatePlayerExplosion"},
	};
	for (const auto &c : cases)
	{
		Lua(At(c.chunk, p.id));
		EXPECT_EQ(Received(p), CallList{Call(c.name, c.payload)}) << c.chunk;
	}
	// The record takes the same 0 as the wire for an infinite score.
	int32_t score = Player(p.id)->score;
	EXPECT_EQ(score, 0);
}
