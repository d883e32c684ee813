// The player pool: slot states, names, distances, and what the other clients
// hear of joins, leaves and spawns.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>

#include "WorldFixture.h"
#include "game/calls/Calls.h"
#include "log.h"
#include "world/IconPools.h"
#include "world/ObjectPools.h"
#include "world/PickupPools.h"

namespace
{

std::string ReadFile(const char *path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

bool IsFileMissing(const char *path)
{
	std::ifstream in(path);
	return !in.good();
}

// Reads a name in the form the calls send it: a compressed length byte, then that many raw bytes.
// A zero length reads nothing more.
std::string ReadName(RakNet::BitStream *in)
{
	uint8_t length = 0;
	in->ReadCompressed(length);
	std::string name(length, '\0');
	if (length)
		in->Read(&name[0], length);
	return name;
}

// Matches names exactly against every received call.
bool HasRpc(const std::vector<ReceivedRpc> &rpcs, const char *name)
{
	for (const ReceivedRpc &r : rpcs)
		if (r.name == name)
			return true;
	return false;
}

// Waits for the end of the client's connection: 19 for a notice, 20 for a
// connection closed without one, 0 when it stays open.
int WaitForConnectionEnd(CTestClient &client, int timeoutMs)
{
	// Reads the client's queue itself: the fixture's pump would hide which of
	// the two ends it was.
	auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	// Loops until the deadline, draining every queued packet and sleeping 2 ms between rounds;
	// packets of any other kind are dropped.
	while (std::chrono::steady_clock::now() < end)
	{
		while (Packet *p = client.peer->Receive())
		{
			unsigned char id = p->data[0];
			client.peer->DeallocatePacket(p);
			if (id == ID_DISCONNECTION_NOTIFICATION || id == ID_CONNECTION_LOST)
				return id;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	return 0;
}

time_t FixedNow()
{
	return 1797266623;
}

// Runs the pool with no network game: the calls to clients go nowhere.
class PlayerPoolTest : public WorldTest
{
protected:
	CPlayerPool pool;
};

// The state of one slot after a step.
struct SlotState
{
	bool present;
	const char *name;
};

// Checks that IsPresent and the present array agree, that active and joined follow presence, and
// that team is -1 whether the slot is used or not.
void ExpectSlot(CPlayerPool &pool, unsigned int id, const SlotState &state)
{
	CPlayer *player = pool.Get(id);
	ASSERT_NE(player, nullptr);
	EXPECT_EQ(pool.IsPresent(id), state.present);
	EXPECT_EQ(pool.present[id], state.present ? 1u : 0u);
	EXPECT_STREQ(pool.GetName(id), state.name);
	EXPECT_EQ(player->active, state.present ? 1 : 0);
	EXPECT_EQ(player->joined, state.present ? 1 : 0);
	EXPECT_EQ(player->team, -1);
}

} // namespace

TEST_F(PlayerPoolTest, StartsWithEveryRecordFreeAndReset)
{
	for (unsigned int id = 0; id < MAX_PLAYERS; id++)
	{
		ExpectSlot(pool, id, {false, ""});
		EXPECT_EQ(pool.Get(id)->spawned, 0);
		for (unsigned int m = 0; m < MAX_LOCAL_MARKERS; m++)
			EXPECT_EQ(pool.localMarkerUsed[id][m], 0);
	}
	// MAX_PLAYERS is one past the last id, so Get returns null there and IsPresent returns false.
	EXPECT_EQ(pool.Get(MAX_PLAYERS), nullptr);
	EXPECT_FALSE(pool.IsPresent(MAX_PLAYERS));
}

TEST_F(PlayerPoolTest, NewAndDeleteMoveSlotsBetweenFreeAndOccupied)
{
	enum Op
	{
		NEW,
		DELETE
	};
	struct Step
	{
		Op op;
		unsigned int id; // as passed, before the cut to a byte
		const char *name;
		uint8_t reason;
		// The state slot 7 is expected to have after the step. Slot 8 must stay free throughout,
		// whatever happens to 7 or 100.
		SlotState seven;
	} steps[] = {
	    {NEW, 7, "Ann", 0, {true, "Ann"}},        {NEW, 7, "Bob", 0, {true, "Ann"}}, // occupied: nothing changes
	    {DELETE, 8, nullptr, 1, {true, "Ann"}},                                      // free slot
	    {DELETE, 100, nullptr, 1, {true, "Ann"}}, {NEW, 100, "Cid", 0, {true, "Ann"}},
	    {DELETE, 7, nullptr, 1, {false, ""}},     {DELETE, 7, nullptr, 1, {false, ""}},
	    {NEW, 7, "Bob", 0, {true, "Bob"}},        {DELETE, 7, nullptr, 4, {false, ""}},
	    {NEW, 7, "Dee", 0, {true, "Dee"}},        {DELETE, 7, nullptr, 200, {false, ""}},
	};
	int i = 0;
	for (const Step &s : steps)
	{
		SCOPED_TRACE(i++);
		// What the synchronisation stored must survive an ignored New and go
		// with a Delete.
		if (pool.IsPresent(7))
			pool.Get(7)->x = 12.5f;
		// The check below expects x to be 12.5 only when the slot was present both before and
		// after the step. So New on the occupied slot ("Bob" after "Ann") keeps 12.5, and the
		// Delete of 7 that follows resets it to 0. Reasons 1, 4 and 200 all free the slot.
		bool wasPresent = pool.IsPresent(7);
		if (s.op == NEW)
			pool.New(uint8_t(s.id), s.name);
		else
			pool.Delete(uint8_t(s.id), s.reason);
		ExpectSlot(pool, 7, s.seven);
		float x = pool.Get(7)->x;
		EXPECT_EQ(x, wasPresent && s.seven.present ? 12.5f : 0.0f);
		EXPECT_FALSE(pool.IsPresent(8));
	}
}

TEST_F(PlayerPoolTest, NamesAreCutToTwentyFourCharacters)
{
	// The 30-character name keeps its first 24 characters; the short name at id 99 is stored
	// whole.
	pool.New(0, "abcdefghijklmnopqrstuvwxyz0123");
	EXPECT_STREQ(pool.GetName(0), "abcdefghijklmnopqrstuvwx");
	pool.New(99, "Zed");
	EXPECT_STREQ(pool.GetName(99), "Zed");
}

TEST_F(PlayerPoolTest, NewClearsOnlyThatPlayersLocalMarkerFlags)
{
	for (unsigned int m = 0; m < MAX_LOCAL_MARKERS; m++)
	{
		// Both players' flags are set so the test can tell that New(3) clears only the row for 3.
		pool.localMarkerUsed[3][m] = 1;
		pool.localMarkerUsed[4][m] = 1;
	}
	pool.New(3, "Ann");
	for (unsigned int m = 0; m < MAX_LOCAL_MARKERS; m++)
	{
		EXPECT_EQ(pool.localMarkerUsed[3][m], 0);
		EXPECT_EQ(pool.localMarkerUsed[4][m], 1);
	}
}

TEST_F(PlayerPoolTest, DistanceCutsEachAxisToWholeUnits)
{
	const float inf = std::numeric_limits<float>::infinity();
	const float nan = std::numeric_limits<float>::quiet_NaN();
	// Each axis difference is cut toward zero before the Euclidean length is taken. 3.9 and 4.9
	// give 3 and 4, hence 5; -3.9 and -4.9 give -3 and -4, not -4 and -5; 0.9 gives 0.
	struct Case
	{
		float ax, ay, bx, by;
		float distance;
	} cases[] = {
	    {0, 0, 3.9f, 4.9f, 5},
	    {3.9f, 4.9f, 0, 0, 5},
	    {-3.9f, -4.9f, 0, 0, 5}, // toward zero, not down
	    {0, 0, 0.9f, 0.9f, 0},
	    {0, 0, 1.5f, 0, 1},
	    {100.2f, -50.7f, 100.2f, -50.7f, 0},
	    {nan, 0, 0, 0, inf},
	    {0, 0, 0, nan, inf},
	    {inf, 0, 0, 0, inf},
	    {0, -inf, 0, 0, inf},
	    {inf, 0, inf, 0, inf},      // the difference is not a number
	    {3e38f, 0, -3e38f, 0, inf}, // the difference overflows
	    {1e30f, 1e30f, 0, 0, std::sqrt(2.0f) * 1e30f},
	};
	pool.New(0, "Ann");
	pool.New(1, "Bob");
	for (const Case &c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.ax << "," << c.ay << " to " << c.bx << "," << c.by);
		pool.Get(0)->x = c.ax;
		pool.Get(0)->y = c.ay;
		pool.Get(1)->x = c.bx;
		pool.Get(1)->y = c.by;
		// A NaN or infinite coordinate, or a difference that overflows, gives infinity. In the
		// last case the squares of 1e30 lie beyond float range, yet the result stays finite at
		// sqrt(2) times 1e30.
		EXPECT_FLOAT_EQ(pool.GetDistance2D(0, 1), c.distance);
		// For every radius, including negative, zero and infinity, IsNear2D must agree with
		// distance < radius; an infinite distance is near for no radius at all.
		for (float near : {-1.0f, 0.0f, 0.5f, 5.0f, 5.0001f, 200.0f, inf})
			EXPECT_EQ(pool.IsNear2D(0, 1, near), pool.GetDistance2D(0, 1) < near) << "within " << near;
	}
}

// The relay's test: exactly at the distance is not near, a unit less is.
TEST_F(PlayerPoolTest, NearIsStrictlyWithinTheDistance)
{
	pool.New(0, "Ann");
	pool.New(1, "Bob");
	// Ann stays at the origin. dx is 120 and dy 160.9 is cut to 160, which gives exactly 200, and
	// 200 is not below 200. With dy 159 the distance is sqrt(120² + 159²), about 199.2.
	pool.Get(1)->x = 120;
	pool.Get(1)->y = 160.9f;
	EXPECT_FALSE(pool.IsNear2D(0, 1, 200.0f));
	EXPECT_TRUE(pool.IsNear2D(0, 1, 200.01f));
	pool.Get(1)->y = 159;
	EXPECT_TRUE(pool.IsNear2D(0, 1, 200.0f));
}

TEST_F(PlayerPoolTest, DistanceToAnAbsentPlayerIsMinusOne)
{
	pool.New(0, "Ann");
	// An absent id on either side, 100 and 255 included, gives -1 instead of a distance; a present
	// player measured to itself gives 0.
	EXPECT_EQ(pool.GetDistance2D(0, 1), -1.0f);
	EXPECT_EQ(pool.GetDistance2D(1, 0), -1.0f);
	EXPECT_EQ(pool.GetDistance2D(0, 100), -1.0f);
	EXPECT_EQ(pool.GetDistance2D(255, 0), -1.0f);
	EXPECT_EQ(pool.GetDistance2D(0, 0), 0.0f);
}

// The pool of the running network game, with clients on loopback.
class PlayerPoolLoopbackTest : public WorldTest
{
protected:
	void SetUp() override
	{
		WorldTest::SetUp();
		// A fixed clock makes the stamps written to server_log.txt predictable for the expected
		// log text.
		SetLogTimeSource(FixedNow);
		StartNetGame();
	}
	void TearDown() override
	{
		SetLogTimeSource(nullptr);
		WorldTest::TearDown();
	}
	// The pool owned by the network game that StartNetGame created.
	CPlayerPool &Pool() { return *g_netGame->playerPool; }
};

TEST_F(PlayerPoolLoopbackTest, PlayerConnectReachesEveryoneButTheNewPlayer)
{
	CTestClient &first = Connect();
	CTestClient &joining = Connect();
	CTestClient &third = Connect();
	// The test treats the second connection as player 1. The other two clients must each receive
	// PlayerConnect with id 1 and the name, and nothing left after it.
	Pool().New(1, "Ann");
	Flush();

	for (CTestClient *other : {&first, &third})
	{
		ReceivedRpc rpc;
		ASSERT_TRUE(other->WaitRpc(Calls::PlayerConnect::kName, rpc));
		RakNet::BitStream *in = rpc.Reader();
		uint8_t id = 0;
		EXPECT_TRUE(in->ReadCompressed(id));
		EXPECT_EQ(id, 1);
		EXPECT_EQ(ReadName(in), "Ann");
		EXPECT_FALSE(in->ReadFailed());
		EXPECT_EQ(in->GetNumberOfUnreadBits(), 0u);
	}
	EXPECT_FALSE(HasRpc(joining.Collect(200), Calls::PlayerConnect::kName));

	// A second New for the occupied id sends nothing.
	Pool().New(1, "Bob");
	Flush();
	EXPECT_FALSE(HasRpc(first.Collect(200), Calls::PlayerConnect::kName));
}

TEST_F(PlayerPoolLoopbackTest, AnnouncedLeavesAreLoggedAndSentToTheOthers)
{
	const char *const texts[] = {"Timed Out", "Quit", "Banned", "Kicked"};
	CTestClient &other = Connect();
	CTestClient &leaving = Connect();
	std::string expectedLog;
	// Reasons 0 to 3 index texts, so each pass checks the log wording for one reason. The log file
	// is not removed between passes, so it collects all four lines.
	for (uint8_t reason = 0; reason < 4; reason++)
	{
		SCOPED_TRACE(texts[reason]);
		Pool().New(1, "Ann");
		Pool().Delete(1, reason);
		Flush();
		expectedLog +=
		    std::string("[") + GetTimestamp() + "] [LEAVE] Ann has left the server. [" + texts[reason] + "]\r";

		ReceivedRpc rpc;
		ASSERT_TRUE(other.WaitRpc(Calls::PlayerDisconnect::kName, rpc));
		RakNet::BitStream *in = rpc.Reader();
		uint8_t id = 0, sentReason = 0;
		EXPECT_TRUE(in->ReadCompressed(id));
		EXPECT_TRUE(in->ReadCompressed(sentReason));
		EXPECT_EQ(id, 1);
		// The reason byte reaches the others unchanged, after the id.
		EXPECT_EQ(sentReason, reason);
		EXPECT_EQ(in->GetNumberOfUnreadBits(), 0u);
		EXPECT_FALSE(Pool().IsPresent(1));

		// The leaving player hears nothing and keeps its connection.
		EXPECT_FALSE(HasRpc(leaving.Collect(100), Calls::PlayerDisconnect::kName));
		EXPECT_FALSE(leaving.closed);
	}
	EXPECT_EQ(ReadFile("server_log.txt"), expectedLog);
}

TEST_F(PlayerPoolLoopbackTest, SilentLeaveClosesTheConnectionWithoutNotice)
{
	CTestClient &other = Connect();
	CTestClient &leaving = Connect();
	Pool().New(1, "Ann");
	// LEAVE_SILENT drops the connection, so the leaving client sees ID_CONNECTION_LOST instead of
	// a disconnection notice. The others are not told, and no log line is written; the log file is
	// not even created.
	Pool().Delete(1, LEAVE_SILENT);
	Flush();
	EXPECT_EQ(WaitForConnectionEnd(leaving, 3000), ID_CONNECTION_LOST);
	EXPECT_FALSE(Pool().IsPresent(1));
	EXPECT_FALSE(HasRpc(other.Collect(200), Calls::PlayerDisconnect::kName));
	EXPECT_FALSE(other.closed);
	EXPECT_TRUE(IsFileMissing("server_log.txt"));
}

TEST_F(PlayerPoolLoopbackTest, ReplacingThePoolClosesEveryPlayerSilently)
{
	CTestClient &a = Connect();
	CTestClient &b = Connect();
	CTestClient &notJoined = Connect();
	Pool().New(0, "Ann");
	Pool().New(1, "Bob");
	// Deleting the pool and installing a fresh one drops both joined clients without notice. The
	// connected client that never joined keeps its connection for the 200 ms waited.
	delete g_netGame->playerPool;
	g_netGame->playerPool = new CPlayerPool;
	Flush();
	EXPECT_EQ(WaitForConnectionEnd(a, 3000), ID_CONNECTION_LOST);
	EXPECT_EQ(WaitForConnectionEnd(b, 3000), ID_CONNECTION_LOST);
	EXPECT_EQ(WaitForConnectionEnd(notJoined, 200), 0);
	EXPECT_TRUE(IsFileMissing("server_log.txt"));
}

TEST_F(PlayerPoolLoopbackTest, NewSpawnTellsOnePlayerWhereAnotherStands)
{
	CTestClient &about = Connect();
	CTestClient &to = Connect();
	Pool().New(0, "Ann");
	Pool().New(1, "Bob");
	CPlayer *ann = Pool().Get(0);
	ann->x = 1.5f;
	ann->y = -2.25f;
	ann->z = 1000.0f;
	ann->angle = 270.0f;
	ann->skin = 300;
	// Sends player 1 a NewSpawn about player 0: compressed id, then x, y, z and angle as full
	// floats, then the skin as a compressed byte.
	Pool().SendSpawnInfo(0, 1);
	// A free slot on either side sends nothing.
	Pool().SendSpawnInfo(5, 1);
	Pool().SendSpawnInfo(0, 5);
	Flush();

	ReceivedRpc rpc;
	ASSERT_TRUE(to.WaitRpc(Calls::NewSpawn::kName, rpc));
	RakNet::BitStream *in = rpc.Reader();
	uint8_t id = 0xFF, skin = 0;
	float x = 0, y = 0, z = 0, angle = 0;
	EXPECT_TRUE(in->ReadCompressed(id));
	EXPECT_TRUE(in->Read(x));
	EXPECT_TRUE(in->Read(y));
	EXPECT_TRUE(in->Read(z));
	EXPECT_TRUE(in->Read(angle));
	EXPECT_TRUE(in->ReadCompressed(skin));
	EXPECT_EQ(in->GetNumberOfUnreadBits(), 0u);
	EXPECT_EQ(id, 0);
	EXPECT_EQ(x, 1.5f);
	EXPECT_EQ(y, -2.25f);
	EXPECT_EQ(z, 1000.0f);
	EXPECT_EQ(angle, 270.0f);
	// The skin 300 does not fit in a byte and arrives cut to its low eight bits: 300 - 256 = 44.
	EXPECT_EQ(skin, 44);
	// Only one NewSpawn reaches player 1, which shows that the two calls involving free slot 5
	// sent nothing.
	EXPECT_FALSE(HasRpc(to.Collect(200), Calls::NewSpawn::kName));
	EXPECT_FALSE(HasRpc(about.Collect(100), Calls::NewSpawn::kName));
}

// The local entity pools of the running world, owned by the test.
class PlayerPoolLocalEntitiesTest : public PlayerPoolLoopbackTest
{
protected:
	void SetUp() override
	{
		PlayerPoolLoopbackTest::SetUp();
		// Created after the network game has started; TearDown deletes them and nulls the pointers
		// before stopping it.
		g_localPickups = new CLocalPickupPool;
		g_localIcons = new CLocalIconPool;
		g_localObjects = new CLocalObjectPool;
	}
	void TearDown() override
	{
		delete g_localPickups;
		delete g_localIcons;
		delete g_localObjects;
		g_localPickups = nullptr;
		g_localIcons = nullptr;
		g_localObjects = nullptr;
		PlayerPoolLoopbackTest::TearDown();
	}
	void AddEntities(uint16_t player)
	{
		// Adds one cash pickup, one icon and one object for the player; each Has* check looks only
		// at slot 0 of that player.
		g_localPickups->AddCash(player, 100, 1, 2, 3);
		g_localIcons->Add(player, 1, 2, 3, 4, 2, 0);
		g_localObjects->Add(player, 1000, 1, 2, 3, 0, 0, 0, 0);
		ASSERT_TRUE(HasPickup(player) && HasIcon(player) && HasObject(player));
	}
	bool HasPickup(uint16_t player) { return IsSlotUsed(*g_localPickups->Get(player, 0)); }
	bool HasIcon(uint16_t player) { return IsSlotUsed(*g_localIcons->Get(player, 0)); }
	bool HasObject(uint16_t player) { return IsSlotUsed(*g_localObjects->Get(player, 0)); }
};

TEST_F(PlayerPoolLocalEntitiesTest, LeaveClearsObjectsAndTheNextJoinClearsPickupsAndIcons)
{
	Pool().New(2, "Ann");
	Pool().New(3, "Bob");
	AddEntities(2);
	AddEntities(3);

	// A leave clears only the leaving player's objects and leaves the pickups and icons in place.
	Pool().Delete(2, LEAVE_QUIT);
	EXPECT_FALSE(HasObject(2));
	EXPECT_TRUE(HasPickup(2));
	EXPECT_TRUE(HasIcon(2));

	// The next New on the same id clears the pickups and icons the leave left behind.
	Pool().New(2, "Cid");
	EXPECT_FALSE(HasPickup(2));
	EXPECT_FALSE(HasIcon(2));
	EXPECT_FALSE(HasObject(2));

	// The other player's entities stay.
	EXPECT_TRUE(HasPickup(3));
	EXPECT_TRUE(HasIcon(3));
	EXPECT_TRUE(HasObject(3));
}
