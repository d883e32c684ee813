// The player getters: what each reads back from the record, the pool and the
// connection, how it answers for a slot that holds no player, and that none
// of them sends anything.
#include "FunctionsFixture.h"

namespace
{

// One getter check: a Lua chunk and the text Lua() should give back for it, with several results
// joined by commas, as in "1.5,-2.25,3" for a position.
struct CQueryCase
{
	const char *chunk; // "$p" stands for the player's id
	const char *expected;
};

} // namespace

class PlayerQuery : public FunctionsTest
{
protected:
	// Runs every case against one player id; the chunk, with the id put in place of $p, is also
	// streamed into the failure message, so a mismatch names the exact call that failed.
	void ExpectAll(const std::vector<CQueryCase> &cases, uint8_t id)
	{
		for (const CQueryCase &c : cases)
			EXPECT_EQ(Lua(At(c.chunk, id)), c.expected) << At(c.chunk, id);
	}
};

TEST_F(PlayerQuery, GettersReadTheStoredRecordAndSendNothing)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	CTestPlayer bob = AddPlayer("Bob");
	// Vehicle 1 must exist for isPlayerInVehicle($p, 1) to answer 1, while id 2 stays free as the
	// no-such-vehicle case.
	ASSERT_EQ(g_netGame->vehiclePool->New(130, 0, 0, 0, 0, 1, 1), 1);
	// Empties both inboxes of what joining sent, so the empty checks at the end cover the getters
	// alone.
	Received(ann);
	Received(bob);

	// The fields are written straight into the record, several past their type's range, so the
	// answers below show each getter's conversion: cash -100 comes back as 4294967196 (2^32 -
	// 100), classMember 40000 as -25536 (40000 - 65536), cellPhone 200 as -56 and skin 0x80000001
	// as -2147483647.
	CPlayer *p = Player(ann.id);
	p->spawned = 1;
	p->muted = 1;
	p->vehicleId = 1;
	p->seat = 2;
	p->x = 1.5f;
	p->y = -2.25f;
	p->z = 3.0f;
	p->health = 75.5f;
	p->armour = 20.25f;
	p->angle = 1.75f;
	p->interior = 250;
	p->team = 7;
	p->score = -7;
	p->cash = -100;
	p->wantedLevel = 6;
	p->classId = 0xFFFF;
	p->classMember = 40000;
	p->weapon = 31;
	p->cellPhone = 200;
	p->skin = 0x80000001u;
	p->area = -3;

	ExpectAll(
	    {
	        {"return isPlayerConnected($p)", "1"},
	        {"return isPlayerSpawned($p)", "1"},
	        {"return isPlayerMuted($p)", "1"},
	        {"return isPlayerInAnyVehicle($p)", "1"},
	        {"return isPlayerInVehicle($p, 1)", "1"},
	        {"return isPlayerInVehicle($p, 2)", "0"},   // no such vehicle
	        {"return isPlayerInVehicle($p, 257)", "0"}, // a vehicle id is no byte
	        {"return getPlayerVehicleID($p)", "1"},
	        {"return getPlayerSeatID($p)", "2"},
	        {"return getPlayerPos($p)", "1.5,-2.25,3"},
	        {"return getPlayerHealth($p)", "75.5"},
	        {"return getPlayerArmour($p)", "20.25"},
	        {"return getPlayerAngle($p)", "1.75"},
	        {"return getPlayerInterior($p)", "250"},
	        {"return getPlayerTeam($p)", "7"},
	        {"return getPlayerScore($p)", "-7"},
	        {"return getPlayerCash($p)", "4294967196"},
	        {"return getPlayerWantedLevel($p)", "6"},
	        {"return getPlayerClassInfo($p)", "-1,-25536"},
	        {"return getPlayerWeaponID($p)", "31"},
	        {"return getPlayerCellPhoneStatus($p)", "-56"},
	        {"return getPlayerSkin($p)", "-2147483647"},
	        {"return getPlayerArea($p)", "-3"},
	        {"return getPlayerName($p)", "Ann"},
	        {"return getPlayerIP($p)", "127.0.0.1"},
	        // The id's conversion: as a byte, from a numeral too.
	        {"return getPlayerName($p + 256)", "Ann"},
	        {"return getPlayerName($p + 0.9)", "Ann"},
	        {"return getPlayerName('$p')", "Ann"},
	    },
	    ann.id);

	// A fresh record: no team, no score, on foot, in no area.
	ExpectAll(
	    {
	        {"return getPlayerTeam($p)", "-1"},
	        {"return getPlayerScore($p)", "0"},
	        {"return getPlayerArea($p)", "0"},
	        {"return getPlayerVehicleID($p)", "0"},
	        {"return isPlayerInAnyVehicle($p)", "0"},
	        {"return isPlayerSpawned($p)", "0"},
	        {"return isPlayerMuted($p)", "0"},
	        {"return isPlayerInVehicle($p, 0)", "0"}, // vehicle 0 fails the check
	    },
	    bob.id);

	// Ping comes from the live connection and not from the record, so the expectation is read from
	// the same peer; a connected client never gives the -1 that a slot without a connection gives.
	SystemAddress address = g_netGame->rakPeer->GetSystemAddressFromIndex(ann.id);
	EXPECT_EQ(Lua(At("return getPlayerPing($p)", ann.id)), std::to_string(g_netGame->rakPeer->GetLastPing(address)));
	EXPECT_NE(Lua(At("return getPlayerPing($p)", ann.id)), "-1");

	EXPECT_EQ(Received(ann), std::vector<std::string>{});
	EXPECT_EQ(Received(bob), std::vector<std::string>{});
}

// Slot 99 is filled through the pool alone, so the record exists while the peer has no address at
// that index: the record's getters work, while IP and ping fall back to an empty string and -1.
TEST_F(PlayerQuery, LastSlotAndAPlayerWithoutConnection)
{
	StartWorld();
	EXPECT_EQ(Lua("return isPlayerConnected(99)"), "0");
	// Present in the pool, but no connection behind it.
	g_netGame->playerPool->New(99, "Ghost");
	// -5 in the record comes back as 4294967291, that is 2^32 - 5, so the vehicle id is read as an
	// unsigned 32-bit value.
	Player(99)->vehicleId = -5;
	ExpectAll(
	    {
	        {"return isPlayerConnected($p)", "1"},
	        {"return isPlayerConnected(150)", "0"},
	        {"return getPlayerVehicleID($p)", "4294967291"},
	        {"return getPlayerName($p)", "Ghost"},
	        {"local ip = getPlayerIP($p) return type(ip) .. ':' .. ip", "string:"},
	        {"return getPlayerPing($p)", "-1"},
	    },
	    99);
}

TEST_F(PlayerQuery, BadPlayersAndWrongCounts)
{
	StartWorld();
	// Ann is present only so that $p gives the wrong-count cases a real player, showing that they
	// fail on the count and not on the id.
	CTestPlayer ann = AddPlayer("Ann");
	ExpectAll(
	    {
	        // Free slot 5: the getters that yield give the id back.
	        {"return getPlayerPos(5)", "5"},
	        {"return select('#', getPlayerPos(5))", "1"},
	        {"return type(getPlayerPos('5'))", "string"},
	        {"return getPlayerHealth(5)", "5"},
	        {"return getPlayerArmour(5)", "5"},
	        {"return getPlayerAngle(5)", "5"},
	        {"return getPlayerInterior(5)", "5"},
	        {"return getPlayerCash(5)", "5"},
	        {"return getPlayerWantedLevel(5)", "5"},
	        {"return getPlayerVehicleID(5)", "5"},
	        {"return getPlayerArea(5)", "5"},
	        // The others give their fixed answer.
	        {"return isPlayerConnected(5)", "0"},
	        {"return isPlayerConnected(-1)", "0"},
	        {"return isPlayerSpawned(5)", "0"},
	        {"return isPlayerMuted(5)", "0"},
	        {"return isPlayerInAnyVehicle(5)", "0"},
	        {"return isPlayerInVehicle(5, 1)", "0"},
	        {"return getPlayerSeatID(5)", "0"},
	        {"return getPlayerTeam(5)", "-1"},
	        {"return getPlayerScore(5)", "-1"},
	        {"return getPlayerClassInfo(5)", "0,0"},
	        {"return getPlayerWeaponID(5)", "0"},
	        {"return getPlayerCellPhoneStatus(5)", "0"},
	        {"return getPlayerSkin(5)", "-1"},
	        {"return getPlayerPing(5)", "-1"},
	        {"local n = getPlayerName(5) return type(n) .. ':' .. n", "string:"},
	        {"local ip = getPlayerIP(5) return type(ip) .. ':' .. ip", "string:"},
	        {"local n = getPlayerName(-1) return type(n) .. ':' .. n", "string:"},
	        // Wrong counts: nothing, but for the seat and the class.
	        {"return select('#', getPlayerHealth())", "0"},
	        {"return select('#', getPlayerPos($p, 1))", "0"},
	        {"return select('#', isPlayerInVehicle($p))", "0"},
	        {"return select('#', getPlayerName())", "0"},
	        {"return select('#', getPlayerIP($p, 1))", "0"},
	        {"return select('#', isPlayerConnected())", "0"},
	        {"return getPlayerSeatID()", "0"},
	        {"return getPlayerClassInfo()", "0,0"},
	        {"return getPlayerClassInfo($p, 1)", "0,0"},
	    },
	    ann.id);
}
