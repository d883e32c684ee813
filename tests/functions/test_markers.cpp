// Checkpoints and coronas: the global pool and what every player is told,
// the per-player slots and what only that player is told, the kind checks,
// full pools, and what the script gets back when a call is refused.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "FunctionsFixture.h"
#include "game/calls/Calls.h"

namespace
{

// Each test starts with two players, ann and bob, already in the game. The static helpers rebuild
// the exact payload a call should carry, so a test can compare what a player received against a
// freshly encoded copy.
class MarkerTest : public TwoPlayersTest
{
protected:
	void SetUp() override
	{
		// The base setup runs first and the players join after it, so every test begins with both
		// of them present.
		TwoPlayersTest::SetUp();
		StartWithPlayers();
	}

	// Positions are written as three plain floats in x, y, z order. The create and move payloads
	// below share this layout.
	static void WriteXYZ(RakNet::BitStream &s, float x, float y, float z)
	{
		s.Write(x);
		s.Write(y);
		s.Write(z);
	}

	// Colours travel as three compressed bytes. Callers pass values already cut to a byte, so a
	// script's 300 has to be given here as 44.
	static void WriteRGB(RakNet::BitStream &s, uint8_t r, uint8_t g, uint8_t b)
	{
		s.WriteCompressed(r);
		s.WriteCompressed(g);
		s.WriteCompressed(b);
	}

	// The expected checkpoint creation: position, then the radius as a plain float. The two
	// Created overloads differ in argument count, so a radius call can never pick the colour form.
	static std::string Created(const char *rpc, float x, float y, float z, float radius)
	{
		return Call(rpc, [&](RakNet::BitStream &s) {
			WriteXYZ(s, x, y, z);
			s.Write(radius);
		});
	}

	// The expected corona creation: position, then three colour bytes, with no radius field.
	static std::string Created(const char *rpc, float x, float y, float z, uint8_t r, uint8_t g, uint8_t b)
	{
		return Call(rpc, [&](RakNet::BitStream &s) {
			WriteXYZ(s, x, y, z);
			WriteRGB(s, r, g, b);
		});
	}

	// The destroy payload is only the marker id as a compressed byte.
	static std::string Named(const char *rpc, uint8_t marker)
	{
		return Call(rpc, [&](RakNet::BitStream &s) { s.WriteCompressed(marker); });
	}

	// The move payload is the marker id first, then the new position.
	static std::string Moved(const char *rpc, uint8_t marker, float x, float y, float z)
	{
		return Call(rpc, [&](RakNet::BitStream &s) {
			s.WriteCompressed(marker);
			WriteXYZ(s, x, y, z);
		});
	}

	// The radius payload is the marker id, then the radius as a plain float.
	static std::string Radius(const char *rpc, uint8_t marker, float radius)
	{
		return Call(rpc, [&](RakNet::BitStream &s) {
			s.WriteCompressed(marker);
			s.Write(radius);
		});
	}

	// The colour payload is the marker id, then the three bytes from WriteRGB.
	static std::string Coloured(const char *rpc, uint8_t marker, uint8_t r, uint8_t g, uint8_t b)
	{
		return Call(rpc, [&](RakNet::BitStream &s) {
			s.WriteCompressed(marker);
			WriteRGB(s, r, g, b);
		});
	}

	// A copy: the record is packed.
	static MarkerRecord Global(unsigned int id) { return *g_globalMarkers->Get(id); }

	// Counts the used flags in one player's row. The tests use it to prove that refused creations
	// take no slot, and that a player's row is empty again after that player leaves.
	static int UsedLocalMarkers(uint8_t playerId)
	{
		int used = 0;
		for (unsigned int s = 0; s < MAX_LOCAL_MARKERS; s++)
			used += g_netGame->playerPool->localMarkerUsed[playerId][s] ? 1 : 0;
		return used;
	}
};

// Walks one checkpoint through create, move, radius and destroy. Both players must receive the
// same payload at each step, and the stored record must follow.
TEST_F(MarkerTest, GlobalCheckpointLifeIsToldToEveryone)
{
	// In an empty pool the first creation returns slot 0.
	EXPECT_EQ(Lua("return createGlobalCheckpoint(1, 2.5, -3, 4)"), "0");
	std::string sent = Created(Calls::CreateCheckpoint::kName, 1, 2.5f, -3, 4);
	ExpectBoth({sent}, {sent}, "create");
	MarkerRecord r = Global(0);
	EXPECT_EQ(r.type, MARKER_CHECKPOINT);
	// A checkpoint keeps no colour: a sum of zero means all three bytes are zero.
	EXPECT_EQ(r.red + r.green + r.blue, 0);
	EXPECT_EQ(r.radius, 4.0f);

	// The setters return their last argument, here z = 9, not a success flag.
	EXPECT_EQ(Lua("return setGlobalCheckpointPos(0, 7, 8, 9)"), "9");
	sent = Moved(Calls::SetCheckpointPos::kName, 0, 7, 8, 9);
	ExpectBoth({sent}, {sent}, "move");
	r = Global(0);
	EXPECT_EQ(r.x, 7.0f);
	EXPECT_EQ(r.z, 9.0f);

	EXPECT_EQ(Lua("return setGlobalCheckpointRadius(0, 12.5)"), "12.5");
	sent = Radius(Calls::SetCheckpointRadius::kName, 0, 12.5f);
	ExpectBoth({sent}, {sent}, "radius");
	EXPECT_EQ(Global(0).radius, 12.5f);

	// A destroy returns the id it was given. The type read afterwards is 0, so the slot is free
	// again.
	EXPECT_EQ(Lua("return destroyGlobalCheckpoint(0)"), "0");
	sent = Named(Calls::DestroyCheckpoint::kName, 0);
	ExpectBoth({sent}, {sent}, "destroy");
	EXPECT_EQ(Lua("return getGlobalMarkerType(0)"), "0");
}

TEST_F(MarkerTest, GlobalCoronaLifeIsToldToEveryone)
{
	// The colour arguments are cut to a byte, both in the message and in the record: 300 becomes
	// 44 and -1 becomes 255.
	EXPECT_EQ(Lua("return createGlobalCorona(1, 2, 3, 300, 0, -1)"), "0");
	std::string sent = Created(Calls::CreateCorona::kName, 1, 2, 3, 44, 0, 255);
	ExpectBoth({sent}, {sent}, "create");
	MarkerRecord r = Global(0);
	EXPECT_EQ(r.type, MARKER_CORONA);
	EXPECT_EQ(r.red, 44);
	EXPECT_EQ(r.blue, 255);
	// The corona creator takes no radius, yet the record holds 5.5.
	EXPECT_EQ(r.radius, 5.5f);

	EXPECT_EQ(Lua("return setGlobalCoronaPos(0, -1, -2, -3)"), "-3");
	sent = Moved(Calls::SetCoronaPos::kName, 0, -1, -2, -3);
	ExpectBoth({sent}, {sent}, "move");
	EXPECT_EQ(Global(0).y, -2.0f);

	// Blue 256 wraps to 0 in both the message and the record, while the script still gets 256
	// back.
	EXPECT_EQ(Lua("return setGlobalCoronaRGB(0, 10, 20, 256)"), "256");
	sent = Coloured(Calls::SetCoronaRGB::kName, 0, 10, 20, 0);
	ExpectBoth({sent}, {sent}, "colour");
	r = Global(0);
	EXPECT_EQ(r.red, 10);
	EXPECT_EQ(r.blue, 0);

	EXPECT_EQ(Lua("return destroyGlobalCorona(256)"), "256"); // byte 0
	sent = Named(Calls::DestroyCorona::kName, 0);
	ExpectBoth({sent}, {sent}, "destroy");
	// The id 256 reached slot 0 and freed it.
	EXPECT_EQ(Global(0).type, MARKER_FREE);
}

TEST_F(MarkerTest, FullGlobalPoolRefusesEitherKindAndFreedSlotIsReused)
{
	// Even i creates a checkpoint and odd i a corona, so slot 4 holds a checkpoint. Fifty
	// creations fill the pool, and each one returns its own slot index.
	for (int i = 0; i < 50; i++)
		ASSERT_EQ(
		    Lua(i % 2 ? "return createGlobalCorona(0, 0, 0, 1, 2, 3)" : "return createGlobalCheckpoint(0, 0, 0, 1)"),
		    std::to_string(i));
	// Drains the fifty creation messages, so the next ExpectBoth sees only what the refused calls
	// send.
	Received(*ann);
	Received(*bob);
	// A full pool answers -1 for either kind and sends nothing.
	EXPECT_EQ(Lua("return createGlobalCheckpoint(0, 0, 0, 1)"), "-1");
	EXPECT_EQ(Lua("return createGlobalCorona(0, 0, 0, 1, 2, 3)"), "-1");
	ExpectBoth({}, {}, "full pool");

	// Slot 4 holds a checkpoint; a corona takes its place.
	EXPECT_EQ(Lua("return destroyGlobalCheckpoint(4)"), "4");
	// Drains the destroy message.
	Received(*ann);
	Received(*bob);
	// The freed slot goes to whichever kind asks next, here a corona. The pool is then full again,
	// so the following checkpoint is refused.
	EXPECT_EQ(Lua("return createGlobalCorona(0, 0, 0, 1, 2, 3)"), "4");
	EXPECT_EQ(Global(4).type, MARKER_CORONA);
	EXPECT_EQ(Lua("return createGlobalCheckpoint(0, 0, 0, 1)"), "-1");
}

TEST_F(MarkerTest, GlobalOperationsActOnlyOnTheirOwnKind)
{
	ASSERT_EQ(Lua("return createGlobalCheckpoint(1, 1, 1, 2)"), "0");
	ASSERT_EQ(Lua("return createGlobalCorona(1, 1, 1, 9, 9, 9)"), "1");
	Received(*ann);
	Received(*bob);
	// Copies taken after setup. At the end, memcmp against the live records shows that no refused
	// call changed a single byte.
	const MarkerRecord checkpoint = Global(0);
	const MarkerRecord corona = Global(1);

	// In each case, a call on the wrong kind, a free slot or an id past the pool expects "1,"
	// followed by its last argument. A wrong argument count expects "0".
	struct
	{
		const char *call;
		const char *result;
	} cases[] = {
	    {"setGlobalCoronaPos(0, 5, 5, 5)", "1,5"},
	    {"setGlobalCoronaRGB(0, 1, 2, 3)", "1,3"},
	    {"destroyGlobalCorona(0)", "1,0"},
	    {"setGlobalCheckpointPos(1, 5, 5, 5)", "1,5"},
	    {"setGlobalCheckpointRadius(1, 20)", "1,20"},
	    {"destroyGlobalCheckpoint(1)", "1,1"},
	    // A free slot and ids beyond the pool.
	    {"setGlobalCheckpointPos(2, 5, 5, 5)", "1,5"},
	    {"destroyGlobalCheckpoint(50)", "1,50"},
	    {"setGlobalCoronaRGB(255, 1, 2, 3)", "1,3"},
	    // Wrong counts.
	    {"createGlobalCheckpoint(1, 1, 1)", "0"},
	    {"createGlobalCorona(1, 1, 1, 9, 9)", "0"},
	    {"setGlobalCheckpointPos(0, 5, 5)", "0"},
	    {"setGlobalCheckpointRadius(0)", "0"},
	    {"destroyGlobalCheckpoint(0, 0)", "0"},
	    {"setGlobalCoronaPos(1, 5, 5, 5, 5)", "0"},
	    {"setGlobalCoronaRGB(1, 1, 2)", "0"},
	    {"destroyGlobalCorona()", "0"},
	    {"getGlobalMarkerType()", "0"},
	};
	// None of these calls may send anything to either player.
	for (const auto &c : cases)
	{
		EXPECT_EQ(Results(c.call), c.result) << c.call;
		ExpectBoth({}, {}, c.call);
	}
	EXPECT_EQ(std::memcmp(g_globalMarkers->Get(0), &checkpoint, sizeof(MarkerRecord)), 0);
	EXPECT_EQ(std::memcmp(g_globalMarkers->Get(1), &corona, sizeof(MarkerRecord)), 0);
	// The corona keeps the 5.5 radius it got at creation, even after the radius and position calls
	// aimed at slot 1.
	EXPECT_EQ(Global(1).radius, 5.5f);
}

TEST_F(MarkerTest, GlobalMarkerType)
{
	ASSERT_EQ(Lua("return createGlobalCheckpoint(1, 1, 1, 2)"), "0");
	ASSERT_EQ(Lua("return createGlobalCorona(1, 1, 1, 9, 9, 9)"), "1");
	// The type reads 1 for a checkpoint, 2 for a corona and 0 for a free slot.
	EXPECT_EQ(Lua("return getGlobalMarkerType(0), getGlobalMarkerType(1), getGlobalMarkerType(2)"), "1,2,0");
	// The id is cut to a byte before the pool check. 257 becomes slot 1, the corona, while 50 and
	// 255 lie past the 50-slot pool and read 0.
	EXPECT_EQ(Lua("return getGlobalMarkerType(50), getGlobalMarkerType(255), getGlobalMarkerType(257)"), "0,0,2");
	// 256 wraps to slot 0, the checkpoint, and the text '1' converts to slot 1.
	EXPECT_EQ(Lua("return getGlobalMarkerType(256), getGlobalMarkerType('1')"), "1,2");
}

TEST_F(MarkerTest, LocalMarkersGoOnlyToTheirPlayer)
{
	// pid is ann's id as text, spliced into each chunk.
	const std::string pid = Id(*ann);
	// Local slot numbers count from 0 within each player's row. The checkpoint takes 0 and the
	// corona below takes 1.
	EXPECT_EQ(Lua("return createLocalCheckpoint(" + pid + ", 1, 2, 3, 4)"), "0");
	ExpectBoth({Created(Calls::CreateLocalCheckpoint::kName, 1, 2, 3, 4.0f)}, {}, "checkpoint");
	EXPECT_EQ(Lua("return createLocalCorona(" + pid + ", 5, 6, 7, 300, 0, -1)"), "1");
	ExpectBoth({Created(Calls::CreateLocalCorona::kName, 5, 6, 7, 44, 0, 255)}, {}, "corona");
	// Only ann's row is used; bob's stays empty.
	EXPECT_EQ(UsedLocalMarkers(ann->id), 2);
	EXPECT_EQ(UsedLocalMarkers(bob->id), 0);

	// Each case also carries the payload ann alone must receive. The payload names the marker,
	// never the player.
	struct
	{
		std::string call;
		std::string result;
		std::string sent;
	} cases[] = {
	    {"setLocalCheckpointPos(" + pid + ", 0, 9, 8, 7)", "1,7",
	     Moved(Calls::SetLocalCheckpointPos::kName, 0, 9, 8, 7)},
	    {"setLocalCheckpointRadius(" + pid + ", 0, 3.5)", "1,3.5",
	     Radius(Calls::SetLocalCheckpointRadius::kName, 0, 3.5f)},
	    {"setLocalCoronaPos(" + pid + ", 1, 1, 1, 1)", "1,1", Moved(Calls::SetLocalCoronaPos::kName, 1, 1, 1, 1)},
	    {"setLocalCoronaRGB(" + pid + ", 1, 1, 2, 259)", "1,259",
	     Coloured(Calls::SetLocalCoronaRGB::kName, 1, 1, 2, 3)},
	    // The server does not know the kind of a local slot.
	    {"setLocalCoronaRGB(" + pid + ", 0, 4, 5, 6)", "1,6", Coloured(Calls::SetLocalCoronaRGB::kName, 0, 4, 5, 6)},
	    {"setLocalCheckpointRadius(" + pid + ", 1, 2)", "1,2", Radius(Calls::SetLocalCheckpointRadius::kName, 1, 2)},
	};
	for (const auto &c : cases)
	{
		EXPECT_EQ(Results(c.call), c.result) << c.call;
		// Bob must receive nothing for any of ann's local calls.
		ExpectBoth({c.sent}, {}, c.call);
	}

	// Either destroyer frees a slot of either kind.
	EXPECT_EQ(Lua("return destroyLocalCorona(" + pid + ", 0)"), "0");
	// Slot 0 held a checkpoint, yet the corona destroyer frees it.
	ExpectBoth({Named(Calls::DestroyLocalCorona::kName, 0)}, {}, "destroy the checkpoint");
	EXPECT_EQ(Lua("return destroyLocalCheckpoint(" + pid + ", 1)"), "1");
	ExpectBoth({Named(Calls::DestroyLocalCheckpoint::kName, 1)}, {}, "destroy the corona");
	// Both slots are free, so the next creation goes back to slot 0.
	EXPECT_EQ(UsedLocalMarkers(ann->id), 0);
	EXPECT_EQ(Lua("return createLocalCorona(" + pid + ", 0, 0, 0, 1, 1, 1)"), "0");
}

TEST_F(MarkerTest, LocalMarkerRefusals)
{
	const std::string pid = Id(*ann);
	const std::string absent = "7";
	// Player 7 must be absent, so every call naming it takes the missing-player path.
	ASSERT_FALSE(g_netGame->playerPool->IsPresent(7));
	ASSERT_EQ(Lua("return createLocalCheckpoint(" + pid + ", 1, 2, 3, 4)"), "0");
	// Drains the setup creation. Slot 0 is now used and slot 1 is free.
	Received(*ann);

	struct
	{
		std::string call;
		std::string result;
	} cases[] = {
	    // Marker 25 is beyond the row, marker 1 is free.
	    {"setLocalCheckpointPos(" + pid + ", 25, 1, 2, 3)", "1,3"},
	    {"setLocalCheckpointPos(" + pid + ", 1, 1, 2, 3)", "1,3"},
	    {"setLocalCheckpointRadius(" + pid + ", 1, 2)", "1,2"},
	    {"setLocalCoronaPos(" + pid + ", 24, 1, 2, 3)", "1,3"},
	    {"setLocalCoronaRGB(" + pid + ", 25, 1, 2, 3)", "1,3"},
	    {"destroyLocalCheckpoint(" + pid + ", 1)", "1,1"},
	    {"destroyLocalCorona(" + pid + ", 255)", "1,255"},
	    // Players that are not there, or ids beyond the pool; creators too.
	    {"setLocalCheckpointPos(" + absent + ", 0, 1, 2, 3)", "1,3"},
	    {"destroyLocalCorona(100, 0)", "1,0"},
	    {"createLocalCheckpoint(" + absent + ", 1, 2, 3, 4)", "1,4"},
	    {"createLocalCorona(100, 1, 2, 3, 4, 5, 6)", "1,6"},
	    // Wrong counts.
	    {"createLocalCheckpoint(" + pid + ", 1, 2, 3)", "0"},
	    {"createLocalCorona(" + pid + ", 1, 2, 3, 4, 5, 6, 7)", "0"},
	    {"setLocalCheckpointPos(" + pid + ", 0, 1, 2)", "0"},
	    {"setLocalCheckpointRadius(" + pid + ", 0)", "0"},
	    {"destroyLocalCheckpoint(" + pid + ")", "0"},
	    {"setLocalCoronaPos(" + pid + ", 0, 1, 2, 3, 4)", "0"},
	    {"setLocalCoronaRGB(" + pid + ", 0, 1, 2)", "0"},
	    {"destroyLocalCorona(" + pid + ", 0, 0)", "0"},
	};
	// Each refused call must send nothing to either player.
	for (const auto &c : cases)
	{
		EXPECT_EQ(Results(c.call), c.result) << c.call;
		ExpectBoth({}, {}, c.call);
	}
	// Only the setup checkpoint remains, and no slot was taken for the absent player 7.
	EXPECT_EQ(UsedLocalMarkers(ann->id), 1);
	EXPECT_EQ(UsedLocalMarkers(7), 0);
}

TEST_F(MarkerTest, TwentySixthLocalMarkerIsRefused)
{
	const std::string pid = Id(*ann);
	// Both kinds share one row of 25 slots, numbered 0 to 24.
	for (int i = 0; i < 25; i++)
		ASSERT_EQ(Lua(i % 2 ? "return createLocalCorona(" + pid + ", 0, 0, 0, 1, 1, 1)"
		                    : "return createLocalCheckpoint(" + pid + ", 0, 0, 0, 1)"),
		          std::to_string(i));
	// ann received exactly one creation message per marker.
	EXPECT_EQ(Received(*ann).size(), 25u);
	EXPECT_EQ(Lua("return createLocalCheckpoint(" + pid + ", 0, 0, 0, 1)"), "-1");
	EXPECT_EQ(Lua("return createLocalCorona(" + pid + ", 0, 0, 0, 1, 1, 1)"), "-1");
	ExpectBoth({}, {}, "full row");

	// Bob's row is separate: his first marker still gets slot 0, and only he is told.
	EXPECT_EQ(Lua("return createLocalCheckpoint(" + Id(*bob) + ", 0, 0, 0, 1)"), "0");
	ExpectBoth({}, {Created(Calls::CreateLocalCheckpoint::kName, 0, 0, 0, 1.0f)}, "the other row");
}

TEST_F(MarkerTest, NewPlayerUnderTheSameIdStartsWithFreeLocalMarkers)
{
	const std::string pid = Id(*ann);
	for (int i = 0; i < 25; i++)
		ASSERT_EQ(Lua("return createLocalCheckpoint(" + pid + ", 0, 0, 0, 1)"), std::to_string(i));
	// Removing the player makes the id absent, so the next call is refused and returns its last
	// argument.
	g_netGame->playerPool->Delete(ann->id, LEAVE_QUIT);
	EXPECT_EQ(Lua("return createLocalCheckpoint(" + pid + ", 0, 0, 0, 1)"), "1"); // absent: the radius
	// A new player takes the same id. The row must start empty, or the creation below would be
	// refused as the twenty-sixth marker.
	g_netGame->playerPool->New(ann->id, "Cid");
	EXPECT_EQ(UsedLocalMarkers(ann->id), 0);
	EXPECT_EQ(Lua("return createLocalCheckpoint(" + pid + ", 0, 0, 0, 1)"), "0");
}

} // namespace
