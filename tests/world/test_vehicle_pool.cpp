// The vehicle pool: slots and models, the respawn machine on a fake clock, and
// what clients receive of it over loopback.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "WorldFixture.h"
#include "game/calls/Calls.h"
#include "net/GetTime.h"
#include "world/VehiclePool.h"
#include "world/WorldValues.h"

namespace
{
// Starts shortly before the 32-bit clock wraps, so that the waits cross it.
const uint32_t kClockBase = 0xFFFFF000u;
// This is the clock RakNet::GetTime reads while a test runs, moved by SetNow in milliseconds from
// kClockBase. The base is 4096 below the wrap, so SetNow(10001) gives a clock of 5905.
uint32_t g_fakeNow = kClockBase;

RakNetTime FakeNow()
{
	return g_fakeNow;
}

void SetNow(uint32_t sinceBase)
{
	g_fakeNow = kClockBase + sinceBase;
}

// What the synchronisation of a driver or passenger does to the record.
void Use(CVehicle *vehicle)
{
	// These are the two fields the idle-respawn scenarios below depend on.
	vehicle->used = 1;
	vehicle->lastUseTime = RakNet::GetTime();
}

int NewPlain(CVehiclePool &pool, int32_t model = 191)
{
	// Returns New's result, which is 1 on success and 0 on refusal, not the id.
	return pool.New(model, 1.0f, 2.0f, 3.0f, 90.0f, 5, 6);
}

// Fake clock and respawn delay, both restored afterwards.
class VehiclePoolTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// The delay is saved because scenarios change it. The time source is switched so that
		// every GetTime inside the pool reads g_fakeNow.
		savedDelay = g_vehicleRespawnDelay;
		SetNow(0);
		RakNet::SetTimeSource(FakeNow);
	}
	void TearDown() override
	{
		RakNet::SetTimeSource(nullptr);
		g_vehicleRespawnDelay = savedDelay;
	}

	uint32_t savedDelay = 0;
	CVehiclePool pool;
};

TEST_F(VehiclePoolTest, ModelsOutsideTheSetAreRefused)
{
	const struct
	{
		int32_t model;
		int created;
	} cases[] = {
	    {129, 0}, {165, 0}, {180, 0}, {181, 0}, {213, 0}, {237, 0}, {-1, 0},  {0, 0},
	    {130, 1}, {164, 1}, {166, 1}, {179, 1}, {182, 1}, {212, 1}, {214, 1}, {236, 1},
	};
	// Each model gets a fresh pool. A refused model must leave slot 1 free, and an accepted one
	// must take slot 1 with that model.
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.model);
		CVehiclePool fresh;
		EXPECT_EQ(NewPlain(fresh, c.model), c.created);
		EXPECT_EQ(fresh.GetSlotState(1), c.created);
		EXPECT_EQ(fresh.FindFreeSlot(), c.created ? 2 : 1);
		if (c.created)
		{
			EXPECT_EQ(int32_t(fresh.Get(1)->model), c.model);
		}
	}
}

TEST_F(VehiclePoolTest, NewRecordTakesSpawnAndCurrentValuesFromItsArguments)
{
	// New copies each argument into both the spawn field and the current field. Health starts at
	// 1000 in both, and speed, lock, tyres, use time and used start at zero.
	ASSERT_EQ(pool.New(200, 1.5f, -2.5f, 3.25f, 45.0f, 7, 250), 1);
	const CVehicle *v = pool.Get(1);
	ASSERT_NE(v, nullptr);
	EXPECT_EQ(float(v->spawnX), 1.5f);
	EXPECT_EQ(float(v->x), 1.5f);
	EXPECT_EQ(float(v->spawnY), -2.5f);
	EXPECT_EQ(float(v->y), -2.5f);
	EXPECT_EQ(float(v->spawnZ), 3.25f);
	EXPECT_EQ(float(v->z), 3.25f);
	EXPECT_EQ(float(v->spawnAngle), 45.0f);
	EXPECT_EQ(float(v->angle), 45.0f);
	EXPECT_EQ(int(v->spawnColor1), 7);
	EXPECT_EQ(int(v->color1), 7);
	EXPECT_EQ(int(v->spawnColor2), 250);
	EXPECT_EQ(int(v->color2), 250);
	EXPECT_EQ(float(v->spawnHealth), 1000.0f);
	EXPECT_EQ(float(v->health), 1000.0f);
	EXPECT_EQ(float(v->speed), 0.0f);
	EXPECT_EQ(int(v->locked), 0);
	for (int tyre = 0; tyre < 4; tyre++)
		EXPECT_EQ(int(v->tireState[tyre]), 0);
	EXPECT_EQ(uint32_t(v->lastUseTime), 0u);
	EXPECT_EQ(int(v->used), 0);
}

TEST_F(VehiclePoolTest, IdsAscendFromOneAndTheFiveHundredthIsRefused)
{
	// Slot 0 is never handed out. Ids 1 to MAX_VEHICLES - 1 fill in order, then FindFreeSlot gives
	// -1 and New returns 0.
	for (int id = 1; id < int(MAX_VEHICLES); id++)
	{
		ASSERT_EQ(pool.FindFreeSlot(), id);
		ASSERT_EQ(NewPlain(pool), 1);
		ASSERT_EQ(pool.GetSlotState(uint32_t(id)), 1);
	}
	EXPECT_EQ(pool.FindFreeSlot(), -1);
	EXPECT_EQ(NewPlain(pool), 0);
	EXPECT_EQ(pool.GetSlotState(0), 0);
}

TEST_F(VehiclePoolTest, DeleteFreesTheLowestIdForReuse)
{
	for (int i = 0; i < 5; i++)
		ASSERT_EQ(NewPlain(pool), 1);
	EXPECT_EQ(pool.Delete(4), 1);
	EXPECT_EQ(pool.Delete(2), 1);
	// A second delete of the same id finds nothing and returns 0.
	EXPECT_EQ(pool.Delete(2), 0);
	EXPECT_EQ(pool.GetSlotState(2), 0);
	EXPECT_EQ(pool.Get(2), nullptr);

	// The lowest free id comes first: 2 before 4, and then 6, the first id never used.
	EXPECT_EQ(pool.FindFreeSlot(), 2);
	ASSERT_EQ(NewPlain(pool, 140), 1);
	EXPECT_EQ(int32_t(pool.Get(2)->model), 140);
	EXPECT_EQ(pool.FindFreeSlot(), 4);
	ASSERT_EQ(NewPlain(pool, 141), 1);
	EXPECT_EQ(int32_t(pool.Get(4)->model), 141);
	EXPECT_EQ(pool.FindFreeSlot(), 6);
}

TEST_F(VehiclePoolTest, BadIdsAreRefusedEverywhere)
{
	for (int i = 1; i < int(MAX_VEHICLES); i++)
		ASSERT_EQ(NewPlain(pool), 1);
	ASSERT_EQ(pool.Delete(2), 1);
	const struct
	{
		uint32_t id;
		int present;
	} cases[] = {
	    {0, 0}, {1, 1}, {2, 0}, {498, 1}, {499, 1}, {500, 0}, {501, 0}, {65536 + 1, 0}, {0xFFFFFFFFu, 0},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.id);
		EXPECT_EQ(pool.GetSlotState(c.id), c.present);
		EXPECT_EQ(pool.Get(c.id) != nullptr, c.present == 1);
		// ReportDeath accepts any id from 1 to 499 whether a vehicle is present or not, as slot 2
		// shows. Id 0 and anything from 500 up return 0.
		EXPECT_EQ(pool.ReportDeath(c.id, true), (c.id >= 1 && c.id <= 499) ? 1 : 0);
		// Absent slots take no step; none of these may crash.
		pool.ProcessRespawn(uint16_t(c.id));
	}
	// FindFreeSlot still giving 2 afterwards shows that these deletes changed no slot.
	for (uint32_t id : {0u, 500u, 0xFFFFFFFFu})
		EXPECT_EQ(pool.Delete(id), 0);
	EXPECT_EQ(pool.FindFreeSlot(), 2);
}

TEST_F(VehiclePoolTest, DeathReportIsTakenOnlyFromIdle)
{
	ASSERT_EQ(NewPlain(pool), 1);
	SetNow(777);
	// The report stores the clock value, here kClockBase + 777, and the explode flag from its
	// second argument.
	EXPECT_EQ(pool.ReportDeath(1, true), 1);
	EXPECT_EQ(pool.respawnState[1], RESPAWN_DIED);
	EXPECT_EQ(pool.explodeFlag[1], 1);
	EXPECT_EQ(pool.deathTime[1], kClockBase + 777);

	// Any state other than idle refuses the report and leaves state, flag and time as they were.
	for (uint8_t state : {RESPAWN_DIED, RESPAWN_WAITING, RESPAWN_DUE})
	{
		SCOPED_TRACE(int(state));
		pool.respawnState[1] = state;
		pool.explodeFlag[1] = 0;
		pool.deathTime[1] = 1234;
		SetNow(5000);
		EXPECT_EQ(pool.ReportDeath(1, true), 0);
		EXPECT_EQ(pool.respawnState[1], state);
		EXPECT_EQ(pool.explodeFlag[1], 0);
		EXPECT_EQ(pool.deathTime[1], 1234u);
	}
}

TEST_F(VehiclePoolTest, RespawnStateDoesNotOutliveItsVehicle)
{
	// A wreck deleted while waiting, and a report for a slot that held no
	// vehicle: the vehicles created there next start idle.
	ASSERT_EQ(NewPlain(pool), 1);
	ASSERT_EQ(NewPlain(pool), 1);
	ASSERT_EQ(pool.ReportDeath(1, true), 1);
	// One pass moves a vehicle that died into the waiting state.
	pool.Process();
	ASSERT_EQ(pool.respawnState[1], RESPAWN_WAITING);
	ASSERT_EQ(pool.Delete(1), 1);
	// Slot 3 is empty, yet the report is accepted.
	ASSERT_EQ(pool.ReportDeath(3, true), 1);

	// New takes ids 1 and then 3, the lowest free ones while 2 is occupied. Both must start idle,
	// with no flag or time, and accept a fresh report.
	ASSERT_EQ(NewPlain(pool), 1);
	ASSERT_EQ(NewPlain(pool), 1);
	for (uint32_t id : {1u, 3u})
	{
		SCOPED_TRACE(id);
		EXPECT_EQ(pool.respawnState[id], RESPAWN_IDLE);
		EXPECT_EQ(pool.explodeFlag[id], 0);
		EXPECT_EQ(pool.deathTime[id], 0u);
		EXPECT_EQ(pool.ReportDeath(id, false), 1);
	}
}

TEST_F(VehiclePoolTest, RespawnKeepsTheCurrentFields)
{
	ASSERT_EQ(NewPlain(pool), 1);
	CVehicle *v = pool.Get(1);
	v->x = 100.5f;
	v->y = -200.25f;
	v->z = 12.0f;
	v->angle = 270.0f;
	v->health = 250.0f;
	v->speed = 33.0f;
	v->color1 = 9;
	v->color2 = 10;
	v->tireState[2] = 1;
	v->locked = 1;
	Use(v);
	const CVehicle before = *v;

	ASSERT_EQ(pool.ReportDeath(1, true), 1);
	// The first pass moves the vehicle from died to waiting. The second, past VEHICLE_DEATH_WAIT,
	// performs the respawn.
	SetNow(1);
	pool.Process();
	SetNow(VEHICLE_DEATH_WAIT + 1);
	pool.Process();
	ASSERT_EQ(pool.respawnState[1], RESPAWN_IDLE);
	EXPECT_EQ(pool.deathTime[1], 0u);
	EXPECT_EQ(uint32_t(v->lastUseTime), 0u);
	EXPECT_EQ(int(v->used), 0);

	// Respawn clears only lastUseTime and used. Position, health, speed, colours, tyres and lock
	// keep the values set above and are not reset to the spawn values.
	CVehicle expected = before;
	expected.lastUseTime = 0;
	expected.used = 0;
	EXPECT_EQ(std::memcmp(&expected, v, sizeof(CVehicle)), 0);
}

// The respawn machine as clients see it: one connected client, and the
// vehicle under test at id 300 (an id whose compressed form needs its high
// byte) among 299 idle ones that must stay silent.
class VehicleRespawnTest : public WorldTest
{
protected:
	// The last of the 300 vehicles made in SetUp. The deletes below free only this slot.
	static constexpr uint16_t kId = 300;

	void SetUp() override
	{
		WorldTest::SetUp();
		savedDelay = g_vehicleRespawnDelay;
		SetNow(0);
		RakNet::SetTimeSource(FakeNow);
		StartNetGame();
		client = &Connect();
		for (int i = 0; i < kId; i++)
			ASSERT_EQ(NewPlain(*g_netGame->vehiclePool), 1);
	}
	void TearDown() override
	{
		// The base TearDown runs first, then the respawn delay is restored.
		WorldTest::TearDown();
		g_vehicleRespawnDelay = savedDelay;
	}

	// One pass of the pool, then what it sent: a marker call follows the
	// pass on the same ordered channel, so everything before it is the
	// pass's own.
	std::vector<ReceivedRpc> Pass()
	{
		g_netGame->vehiclePool->Process();
		RpcToAll(kPassEnd, nullptr);
		Flush();
		std::vector<ReceivedRpc> sent;
		// Waits until the marker has arrived, with 2000 as the limit. If it never arrives, the
		// pass counts as a failure and an empty list is returned.
		client->WaitUntil([&] { return FindPassEnd() >= 0; }, 2000);
		int end = FindPassEnd();
		EXPECT_GE(end, 0);
		if (end < 0)
			return sent;
		sent.assign(client->rpcs.begin(), client->rpcs.begin() + end);
		// Erasing up to and including the marker leaves the list starting with the next pass's
		// calls.
		client->rpcs.erase(client->rpcs.begin(), client->rpcs.begin() + end + 1);
		return sent;
	}

	int FindPassEnd() const
	{
		for (size_t i = 0; i < client->rpcs.size(); i++)
			if (client->rpcs[i].name == kPassEnd)
				return int(i);
		return -1;
	}

	// Exactly these calls, in this order, each with the id as its whole
	// payload.
	static void ExpectCalls(std::vector<ReceivedRpc> &sent, const std::vector<std::string> &names)
	{
		// An ASSERT here returns from this helper only. A size mismatch skips the per-call checks
		// but still fails the test.
		ASSERT_EQ(sent.size(), names.size());
		for (size_t i = 0; i < names.size(); i++)
		{
			EXPECT_EQ(sent[i].name, names[i]);
			RakNet::BitStream *in = sent[i].Reader();
			uint16_t id = 0;
			// With kId at 300, the compressed id carries a nonzero high byte. Zero unread bits
			// afterwards shows that nothing follows the id.
			EXPECT_TRUE(in->ReadCompressed(id));
			EXPECT_EQ(id, kId);
			EXPECT_EQ(in->GetNumberOfUnreadBits(), 0u);
		}
	}

	static constexpr const char *kPassEnd = "Test_PassEnd";
	uint32_t savedDelay = 0;
	CTestClient *client = nullptr;
};

// What a step does before its pass: nothing, mark the vehicle used, or report a death without or
// with an explosion.
enum StepAction
{
	STEP_NONE,
	STEP_USE,
	STEP_DEATH,
	STEP_DEATH_EXPLODE,
};

struct RespawnStep
{
	uint32_t at; // ms after the scenario's start
	StepAction action;
	std::vector<std::string> sent; // by the pass that follows the action
};

struct RespawnScenario
{
	const char *name;
	// Becomes g_vehicleRespawnDelay, the idle time, for this scenario.
	uint32_t idleDelay;
	std::vector<RespawnStep> steps;
};

TEST_F(VehicleRespawnTest, MachineSendsTheRightCallsOnTheRightPass)
{
	const std::string E = Calls::RespawnExplodeVehicle::kName;
	const std::string R = Calls::RespawnRespawnVehicle::kName;
	// In the first scenario, an exploding death sends the explode call on the same pass, nothing
	// through 10000, the respawn call at 10001, and nothing after it. A report at 20000 is
	// accepted again, so the vehicle is idle once more. With a 3000 idle delay, a vehicle used at
	// 0 is respawned at 3001 even while it waits on a death, and a death reported at 5000 brings
	// the respawn call instead of the explosion. A vehicle nobody used is never respawned, even at
	// 4000000000.
	const RespawnScenario scenarios[] = {
	    {"explosion, then respawn only after more than the wait",
	     120000,
	     {{0, STEP_DEATH_EXPLODE, {E}},
	      {1, STEP_NONE, {}},
	      {9999, STEP_NONE, {}},
	      {10000, STEP_NONE, {}},
	      {10001, STEP_NONE, {R}},
	      {10002, STEP_NONE, {}},
	      {20000, STEP_DEATH_EXPLODE, {E}}}},
	    {"death without explosion",
	     120000,
	     {{0, STEP_DEATH, {}}, {10000, STEP_NONE, {}}, {10001, STEP_NONE, {R}}, {30000, STEP_NONE, {}}}},
	    {"used vehicle left idle",
	     120000,
	     {{0, STEP_USE, {}}, {120000, STEP_NONE, {}}, {120001, STEP_NONE, {R}}, {500000, STEP_NONE, {}}}},
	    {"vehicle nobody used",
	     120000,
	     {{0, STEP_NONE, {}}, {10001, STEP_NONE, {}}, {120001, STEP_NONE, {}}, {4000000000u, STEP_NONE, {}}}},
	    {"idle delay below the wait cuts the wait short",
	     3000,
	     {{0, STEP_USE, {}},
	      {0, STEP_DEATH_EXPLODE, {E}},
	      {3000, STEP_NONE, {}},
	      {3001, STEP_NONE, {R}},
	      {10001, STEP_NONE, {}}}},
	    {"idle test overtakes a fresh death report",
	     3000,
	     {{0, STEP_USE, {}}, {5000, STEP_DEATH_EXPLODE, {R}}, {15001, STEP_NONE, {}}}},
	    {"second report while waiting changes nothing",
	     120000,
	     {{0, STEP_DEATH, {}},
	      {5000, STEP_DEATH_EXPLODE, {}},
	      {10000, STEP_NONE, {}},
	      {10001, STEP_NONE, {R}},
	      {15001, STEP_NONE, {}}}},
	};

	CVehiclePool *pool = g_netGame->vehiclePool;
	for (const RespawnScenario &s : scenarios)
	{
		SCOPED_TRACE(s.name);
		g_vehicleRespawnDelay = s.idleDelay;
		SetNow(0);
		// Deleting and recreating kId gives each scenario an idle vehicle with fresh fields. Slot
		// 300 is the only free slot, and respawn state does not outlive a vehicle.
		ASSERT_EQ(pool->Delete(kId), 1);
		ASSERT_EQ(NewPlain(*pool), 1);
		ASSERT_EQ(pool->GetSlotState(kId), 1);
		for (const RespawnStep &step : s.steps)
		{
			SCOPED_TRACE(step.at);
			SetNow(step.at);
			if (step.action == STEP_USE)
				Use(pool->Get(kId));
			else if (step.action != STEP_NONE)
				pool->ReportDeath(kId, step.action == STEP_DEATH_EXPLODE);
			// Each step is followed by exactly one pass, so the expected calls belong to that pass
			// alone.
			std::vector<ReceivedRpc> sent = Pass();
			ExpectCalls(sent, step.sent);
		}
	}
}

// "SpawnVehicle" to single players: client 0 is a present player, client 1
// is connected without a player.
class VehicleSpawnTest : public WorldTest
{
protected:
	void SetUp() override
	{
		WorldTest::SetUp();
		StartNetGame();
		present = &Connect();
		absent = &Connect();
		// Only id 0 becomes a player. The second client stays connected with no player.
		g_netGame->playerPool->New(0, "Anna");
	}

	CTestClient *present = nullptr;
	CTestClient *absent = nullptr;
};

TEST_F(VehicleSpawnTest, PayloadCarriesTheWholeRecord)
{
	CVehiclePool *pool = g_netGame->vehiclePool;
	// The first vehicle takes id 1, so the record under test is id 2.
	ASSERT_EQ(NewPlain(*pool), 1);
	// The spawn values differ from the current values set below, so any mix-up in the payload
	// order shows.
	ASSERT_EQ(pool->New(191, 1.5f, -2.25f, 3.75f, 90.5f, 7, 200), 1);
	CVehicle *v = pool->Get(2);
	v->x = 10.5f;
	v->y = -20.25f;
	v->z = 30.125f;
	v->angle = 180.25f;
	v->color1 = 3;
	v->color2 = 255;
	v->health = 512.5f;
	v->locked = 1;
	v->SpawnForPlayer(0, 2);
	Flush();

	ReceivedRpc rpc;
	ASSERT_TRUE(present->WaitRpc(Calls::SpawnVehicle::kName, rpc));
	RakNet::BitStream *in = rpc.Reader();
	int32_t i32 = 0;
	float f32 = 0;
	uint8_t u8 = 0;
	const auto readInt = [&] {
		in->Read(i32);
		return i32;
	};
	const auto readFloat = [&] {
		in->Read(f32);
		return f32;
	};
	const auto readByte = [&] {
		in->Read(u8);
		return int(u8);
	};
	// The payload order is: id, model, spawn position and angle, spawn colours, spawn health, then
	// current position, angle, colours, health and lock. Ints and floats take four bytes; colours
	// and the lock take one.
	EXPECT_EQ(readInt(), 2);
	EXPECT_EQ(readInt(), 191);
	EXPECT_EQ(readFloat(), 1.5f);
	EXPECT_EQ(readFloat(), -2.25f);
	EXPECT_EQ(readFloat(), 3.75f);
	EXPECT_EQ(readFloat(), 90.5f);
	EXPECT_EQ(readByte(), 7);
	EXPECT_EQ(readByte(), 200);
	EXPECT_EQ(readFloat(), 1000.0f);
	EXPECT_EQ(readFloat(), 10.5f);
	EXPECT_EQ(readFloat(), -20.25f);
	EXPECT_EQ(readFloat(), 30.125f);
	EXPECT_EQ(readFloat(), 180.25f);
	EXPECT_EQ(readByte(), 3);
	EXPECT_EQ(readByte(), 255);
	EXPECT_EQ(readFloat(), 512.5f);
	EXPECT_EQ(readByte(), 1);
	EXPECT_FALSE(in->ReadFailed());
	EXPECT_EQ(in->GetNumberOfUnreadBits(), 0u);
}

TEST_F(VehicleSpawnTest, NothingGoesToIdsThatNameNoPlayer)
{
	CVehiclePool *pool = g_netGame->vehiclePool;
	ASSERT_EQ(NewPlain(*pool), 1);
	CVehicle *v = pool->Get(1);
	// Id 1 is the client connected without a player, and 100, 101 and 255 name no player at all.
	for (uint8_t playerId : {uint8_t(1), uint8_t(100), uint8_t(101), uint8_t(255)})
		v->SpawnForPlayer(playerId, 1);
	// Then one that must arrive, so that the sends above had their chance.
	v->SpawnForPlayer(0, 1);
	Flush();

	ReceivedRpc rpc;
	ASSERT_TRUE(present->WaitRpc(Calls::SpawnVehicle::kName, rpc));
	// Collecting for a further 150 catches any late arrivals. Neither client may receive a second
	// SpawnVehicle.
	for (const ReceivedRpc &r : present->Collect(150))
		EXPECT_NE(r.name, Calls::SpawnVehicle::kName);
	for (const ReceivedRpc &r : absent->Collect(150))
		EXPECT_NE(r.name, Calls::SpawnVehicle::kName);
}
} // namespace
