// The vehicle functions: what each stores, what every client is told, the
// answers for bad ids and counts, the narrower id forms of the tyre, light
// and destroy functions, the model-name lookups, and the respawn delay.
#include "FunctionsFixture.h"

#include <string>
#include <vector>

#include "game/calls/Calls.h"
#include "net/GetTime.h"
#include "world/VehiclePool.h"
#include "world/WorldValues.h"

// Drives the vehicle script functions through the pool in g_netGame and compares what is stored
// with the calls each joined player receives. Each test starts the world itself and decides when
// players join. The respawn delay is a global that some tests change, so SetUp saves it and
// TearDown restores it before the base teardown runs. FillPool puts vehicles into the pool
// directly, without the script and without sending anything, to reach states such as a full pool.
// Spawned encodes the payload that announces a fresh vehicle.
class VehicleTest : public FunctionsTest
{
protected:
	void SetUp() override
	{
		FunctionsTest::SetUp();
		savedDelay = g_vehicleRespawnDelay;
	}
	void TearDown() override
	{
		g_vehicleRespawnDelay = savedDelay;
		FunctionsTest::TearDown();
	}

	CVehiclePool *Pool() { return g_netGame->vehiclePool; }

	// Vehicles straight into the pool, ids 1 to count.
	void FillPool(int count)
	{
		// New answers 1 when it stores a vehicle, and each vehicle takes the lowest free id, so an
		// empty pool gets ids 1 to count.
		for (int i = 0; i < count; i++)
			ASSERT_EQ(Pool()->New(191, 0, 0, 0, 0, 0, 0), 1);
	}

	// The number of results of a call.
	std::string Count(const std::string &call) { return Lua("return select('#', " + call + ")"); }

	// "SpawnVehicle" of a fresh vehicle: spawn and current values alike.
	static std::string Spawned(int32_t id, int32_t model, float x, float y, float z, float angle, uint8_t color1,
	                           uint8_t color2)
	{
		return Call(Calls::SpawnVehicle::kName, [=](RakNet::BitStream &s) {
			s.Write(id);
			s.Write(model);
			// A fresh vehicle's spawn values and current values match, so the same block is
			// written twice, and only the first pass carries a health. The trailing float and byte
			// are the current health and lock state.
			for (int pass = 0; pass < 2; pass++)
			{
				s.Write(x);
				s.Write(y);
				s.Write(z);
				s.Write(angle);
				s.Write(color1);
				s.Write(color2);
				if (pass == 0)
					s.Write(1000.0f); // spawn health
			}
			s.Write(1000.0f);
			s.Write(uint8_t(0)); // unlocked
		});
	}

	uint32_t savedDelay = 0;
};

TEST_F(VehicleTest, CreateTellsEveryPlayerTheIdAndReturnsTheLowestFreeOne)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	CTestPlayer bob = AddPlayer("Bob");

	// Ids start at 1, and every joined player gets the same payload.
	EXPECT_EQ(Lua("return createVehicle(191, 1.5, -2.5, 3.25, 90, 5, 6)"), "1");
	const CallList first{Spawned(1, 191, 1.5f, -2.5f, 3.25f, 90.0f, 5, 6)};
	EXPECT_EQ(Received(ann), first);
	EXPECT_EQ(Received(bob), first);

	// A model given as text is converted to a number.
	EXPECT_EQ(Lua("return createVehicle('200', 0, 0, 0, 0, 1, 2)"), "2");
	EXPECT_EQ(Lua("return createVehicle(130, 0, 0, 0, 0, 1, 2)"), "3");
	Received(ann);
	Received(bob);

	// destroyVehicle answers with its id and sends that id as a compressed 16-bit value. The freed
	// slot then reads as model 0.
	EXPECT_EQ(Lua("return destroyVehicle(2)"), "2");
	const CallList destroyed{
	    Call(Calls::DestroyVehicle::kName, [](RakNet::BitStream &s) { s.WriteCompressed(uint16_t(2)); })};
	EXPECT_EQ(Received(ann), destroyed);
	EXPECT_EQ(Received(bob), destroyed);
	EXPECT_EQ(Lua("return getVehicleModel(2)"), "0");

	// The freed id 2 is reused before the unused id 4.
	EXPECT_EQ(Lua("return createVehicle(236, 7, 8, 9, 10, 0, 0)"), "2") << "the gap is filled first";
	EXPECT_EQ(Received(ann), CallList{Spawned(2, 236, 7, 8, 9, 10, 0, 0)});
	EXPECT_EQ(Lua("return getVehicleModel(2), getVehicleModel(3)"), "236,130");
}

TEST_F(VehicleTest, CreateWithoutPlayersStillCreates)
{
	StartWorld();
	EXPECT_EQ(Lua("return createVehicle(191, 1, 2, 3, 4, 5, 6)"), "1");
	// The vehicle is stored even with nobody to tell.
	EXPECT_EQ(Lua("return getVehiclePos(1)"), "1,2,3");
	CTestPlayer ann = AddPlayer("Ann");
	EXPECT_EQ(Received(ann), CallList{}) << "a later player gets it with the world download";
}

// A refusal must not look like an id: the colour it would have yielded can.
TEST_F(VehicleTest, CreateRefusedReturnsMinusOneAndSendsNothing)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	for (const char *model : {"129", "165", "180", "181", "213", "237", "-1", "nil"})
	{
		SCOPED_TRACE(model);
		// Each of these models is refused, slot 1 stays empty, and nil is refused like an unknown
		// model.
		EXPECT_EQ(Lua(std::string("return createVehicle(") + model + ", 0, 0, 0, 0, 1, 7)"), "-1");
		EXPECT_EQ(Pool()->GetSlotState(1), 0);
	}
	EXPECT_EQ(Received(ann), CallList{});

	// Id 0 is never handed out, so MAX_VEHICLES - 1 vehicles take every id.
	FillPool(int(MAX_VEHICLES) - 1);
	EXPECT_EQ(Lua("return createVehicle(191, 0, 0, 0, 0, 1, 12)"), "-1") << "every id in use";
	EXPECT_EQ(Received(ann), CallList{});
	// With one colour missing, the call returns nothing at all, not even -1.
	EXPECT_EQ(Count("createVehicle(191, 0, 0, 0, 0, 1)"), "0");
}

TEST_F(VehicleTest, CreateReplacesColoursThatAreNoVehicleColours)
{
	StartWorld();
	const struct
	{
		const char *colors;
		int color1, color2;
	} cases[] = {
	    {"101, 128", 0, 128}, {"-1, 100", 255, 100}, {"127, 300", 0, 44}, {"0, 255", 0, 255}, {"228, 101", 228, 0},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.colors);
		// Each call answers with its new id, read back here. 101 in either slot and 127 in the
		// first become 0, while -1 and 300 are cut to the bytes 255 and 44. The spawn colours get
		// the same values.
		std::string id = Lua(std::string("return createVehicle(191, 0, 0, 0, 0, ") + c.colors + ")");
		const CVehicle *v = Pool()->Get(uint32_t(std::stoi(id)));
		ASSERT_NE(v, nullptr);
		EXPECT_EQ(int(v->color1), c.color1);
		EXPECT_EQ(int(v->color2), c.color2);
		EXPECT_EQ(int(v->spawnColor1), c.color1);
		EXPECT_EQ(int(v->spawnColor2), c.color2);
	}
}

TEST_F(VehicleTest, SettersStoreAndTellEveryPlayer)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	CTestPlayer bob = AddPlayer("Bob");
	Lua("createVehicle(191, 1, 2, 3, 4, 5, 6)");
	Received(ann);
	Received(bob);
	const char *kPosAndAngle = "local x, y, z = getVehiclePos(1) return x, y, z, getVehicleAngle(1)";

	const struct
	{
		const char *call;
		const char *yields;
		std::string sent;
		const char *read; // a chunk whose getters show what was stored
		const char *stored;
	} cases[] = {
	    {"setVehiclePos(1, 10.5, -20, 30)", "30",
	     Call(Calls::SetVehiclePos::kName,
	          [](RakNet::BitStream &s) {
		          s.Write(int32_t(1));
		          s.Write(10.5f);
		          s.Write(-20.0f);
		          s.Write(30.0f);
	          }),
	     "return getVehiclePos(1)", "10.5,-20,30"},
	    {"setVehicleAngle('1', 270.25)", "270.25",
	     Call(Calls::SetVehicleAngle::kName,
	          [](RakNet::BitStream &s) {
		          s.Write(int32_t(1));
		          s.Write(270.25f);
	          }),
	     "return getVehicleAngle(1)", "270.25"},
	    {"setVehicleHealth(1, 250.5)", "250.5",
	     Call(Calls::SetVehicleHealth::kName,
	          [](RakNet::BitStream &s) {
		          s.Write(int32_t(1));
		          s.Write(250.5f);
	          }),
	     "return getVehicleHealth(1)", "250.5"},
	    {"setVehicleColor(1, 200, 200)", "200",
	     Call(Calls::SetVehicleColor::kName,
	          [](RakNet::BitStream &s) {
		          s.Write(int32_t(1));
		          s.Write(uint8_t(255));
		          s.Write(uint8_t(200));
	          }),
	     "return getVehicleColor(1)", "-1,-56"},
	    {"setVehicleColor(1, 127, 300)", "300",
	     Call(Calls::SetVehicleColor::kName,
	          [](RakNet::BitStream &s) {
		          s.Write(int32_t(1));
		          s.Write(uint8_t(127));
		          s.Write(uint8_t(44));
	          }),
	     "return getVehicleColor(1)", "127,44"},
	    {"setVehicleLockedState(1, 300)", "300",
	     Call(Calls::ToggleVehicleLocked::kName,
	          [](RakNet::BitStream &s) {
		          s.Write(int32_t(1));
		          s.Write(uint8_t(44));
	          }),
	     "return getVehicleLockedState(1)", "44"},
	    {"setVehicleLockedState(1, -1)", "-1",
	     Call(Calls::ToggleVehicleLocked::kName,
	          [](RakNet::BitStream &s) {
		          s.Write(int32_t(1));
		          s.Write(uint8_t(255));
	          }),
	     "return getVehicleLockedState(1)", "255"},
	    {"setVehicleSpawnInfo(1, 100, 200, 300, 45)", "45",
	     Call(Calls::SetVehicleSpawnInfo::kName,
	          [](RakNet::BitStream &s) {
		          s.Write(int32_t(1));
		          s.Write(100.0f);
		          s.Write(200.0f);
		          s.Write(300.0f);
		          s.Write(45.0f);
	          }),
	     kPosAndAngle, "10.5,-20,30,270.25"},
	    {"setVehicleToRespawn(1)", "1",
	     Call(Calls::SetVehicleToRespawn::kName, [](RakNet::BitStream &s) { s.Write(int32_t(1)); }), kPosAndAngle,
	     "100,200,300,45"},
	    {"repairVehicle(1)", "1",
	     Call(Calls::RepairVehicle::kName, [](RakNet::BitStream &s) { s.WriteCompressed(uint32_t(1)); }),
	     "return getVehicleHealth(1)", "250.5"},
	    {"explodeVehicle(1)", "1",
	     Call(Calls::ExplodeVehicle::kName, [](RakNet::BitStream &s) { s.Write(int32_t(1)); }),
	     "return getVehicleHealth(1)", "250.5"},
	    {"setVehicleSpeed(1, 0.75)", "0.75",
	     Call(Calls::SetVehicleSpeed::kName,
	          [](RakNet::BitStream &s) {
		          s.Write(int32_t(1));
		          s.Write(0.75f);
	          }),
	     "return getVehicleSpeed(1)", "0"},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.call);
		// Each setter answers with its last argument, and both players get the same payload.
		EXPECT_EQ(Lua(std::string("return ") + c.call), c.yields);
		EXPECT_EQ(Received(ann), CallList{c.sent});
		EXPECT_EQ(Received(bob), CallList{c.sent});
		// Colours read back as signed bytes, so 255 and 200 show as -1 and -56. setVehicleColor
		// turns a first colour of 200 into 255 but keeps 127, unlike createVehicle.
		// setVehicleSpawnInfo stores only the spawn values, so the position read back is unchanged
		// until setVehicleToRespawn moves the vehicle there. repairVehicle, explodeVehicle and
		// setVehicleSpeed leave the stored health and speed as they were.
		EXPECT_EQ(Lua(c.read), c.stored);
	}
	const CVehicle *v = Pool()->Get(1);
	// The spawn values set by createVehicle survive every setter above.
	EXPECT_EQ(int(v->spawnColor1), 5) << "colours change the current ones only";
	EXPECT_EQ(int(v->spawnColor2), 6);
	EXPECT_EQ(float(v->spawnHealth), 1000.0f);
}

TEST_F(VehicleTest, GettersReadWhatTheDriverReported)
{
	StartWorld();
	Lua("createVehicle(191, 0, 0, 0, 0, 0, 0)");
	CVehicle *v = Pool()->Get(1);
	// These fields are written directly, as a driver's sync would leave them.
	v->speed = 12.5f;
	v->tireState[2] = 1;
	v->x = 7.0f;

	// setVehicleSpeed does not touch the stored speed.
	EXPECT_EQ(Lua("setVehicleSpeed(1, 99) return getVehicleSpeed(1)"), "12.5");
	// Tyres are numbered from 1, so tyre 3 reads tireState[2]. Setting a tyre from the script
	// leaves the stored state alone.
	EXPECT_EQ(Lua("return getVehicleTireState(1, 3), getVehicleTireState(1, 1)"), "1,0");
	EXPECT_EQ(Lua("setVehicleTireState(1, 3, 0) return getVehicleTireState(1, 3)"), "1");
	EXPECT_EQ(Lua("return getVehiclePos(1)"), "7,0,0");
	EXPECT_EQ(Lua("return getVehicleModel(1)"), "191");
}

TEST_F(VehicleTest, BadVehicleIdsChangeNothingAndSendNothing)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	FillPool(1);
	// Vehicle 1 is locked so that any write through a bad id would show in the final check.
	Pool()->Get(1)->locked = 1;

	// Outside the ids, -1 wrapping to 4294967295, a free slot, values that
	// read as 0, and an id whose low 16 bits would name vehicle 1.
	const struct
	{
		const char *id;
		const char *yields; // the id as the script gets it back
	} ids[] = {
	    {"0", "0"},     {"500", "500"},  {"-1", "-1"}, {"2", "2"},
	    {"nil", "nil"}, {"{}", "table"}, {"'x'", "x"}, {"65537", "65537"},
	};
	// Setters answer with their last argument, and the functions that take only an id answer with
	// the id itself. Getters give zeros, and the colour getter gives -1,-1. 65537 is not cut to 16
	// bits by these functions.
	for (const auto &id : ids)
	{
		SCOPED_TRACE(id.id);
		const std::string v = id.id;
		const struct
		{
			std::string call;
			std::string result;
		} cases[] = {
		    {"setVehiclePos(" + v + ", 1, 2, 3)", "3"},   {"setVehicleAngle(" + v + ", 9)", "9"},
		    {"setVehicleColor(" + v + ", 1, 2)", "2"},    {"setVehicleHealth(" + v + ", 9)", "9"},
		    {"setVehicleSpeed(" + v + ", 9)", "9"},       {"setVehicleSpawnInfo(" + v + ", 1, 2, 3, 4)", "4"},
		    {"setVehicleLockedState(" + v + ", 0)", "0"}, {"repairVehicle(" + v + ")", id.yields},
		    {"explodeVehicle(" + v + ")", id.yields},     {"setVehicleToRespawn(" + v + ")", id.yields},
		    {"getVehiclePos(" + v + ")", "0,0,0"},        {"getVehicleAngle(" + v + ")", "0"},
		    {"getVehicleColor(" + v + ")", "-1,-1"},      {"getVehicleHealth(" + v + ")", "0"},
		    {"getVehicleSpeed(" + v + ")", "0"},          {"getVehicleLockedState(" + v + ")", "0"},
		    {"getVehicleModel(" + v + ")", "0"},
		};
		for (const auto &c : cases)
			EXPECT_EQ(Lua("return " + c.call), c.result) << c.call;
		EXPECT_EQ(Received(ann), CallList{});
	}
	// Vehicle 1 kept its lock and position through every bad call.
	EXPECT_EQ(Lua("return getVehicleLockedState(1), getVehiclePos(1)"), "1,0,0,0");
	// Text ids go through Lua's number conversion, so the hex and padded forms both name vehicle
	// 1.
	EXPECT_EQ(Lua("return getVehicleModel('0x01'), getVehicleModel(' 1 ')"), "191,191");
}

TEST_F(VehicleTest, WrongArgumentCountsGiveTheirAnswers)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	FillPool(1);
	const struct
	{
		const char *call;
		const char *results;
	} cases[] = {
	    {"createVehicle(191, 0, 0, 0, 0, 1, 2, 3)", "0"},
	    {"destroyVehicle()", "0"},
	    {"destroyVehicle(1, 1)", "0"},
	    {"setVehiclePos(1, 2, 3)", "0"},
	    {"getVehiclePos()", "0"},
	    {"setVehicleAngle(1)", "0"},
	    {"getVehicleAngle(1, 1)", "0"},
	    {"setVehicleColor(1, 2)", "0"},
	    {"getVehicleColor()", "0"},
	    {"setVehicleHealth(1)", "0"},
	    {"getVehicleHealth()", "0"},
	    {"setVehicleSpeed(1)", "0"},
	    {"getVehicleSpeed()", "0"},
	    {"repairVehicle(1, 2)", "0"},
	    {"explodeVehicle()", "0"},
	    {"setVehicleToRespawn(1, 2)", "0"},
	    {"setVehicleSpawnInfo(1, 2, 3, 4)", "0"},
	    {"setVehicleLockedState(1)", "0"},
	    {"getVehicleLockedState()", "0"},
	    {"toggleVehicleLights(1)", "0"},
	    {"setVehicleTireState(1, 1)", "0"},
	    {"getVehicleTireState(1)", "0"},
	    {"getVehicleModel()", "0"},
	    {"setVehicleRespawnDelay()", "0"},
	    {"setVehicleRespawnDelay(1, 2)", "0"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(Count(c.call), c.results) << c.call;
	EXPECT_EQ(Received(ann), CallList{});
	EXPECT_EQ(Pool()->GetSlotState(1), 1);
	EXPECT_EQ(g_vehicleRespawnDelay, savedDelay);
	// The name lookups behave differently: on a wrong count they answer -1 and nil instead of
	// returning nothing.
	EXPECT_EQ(Lua("return getVehicleModelIDFromName(), getVehicleModelIDFromName('a', 'b')"), "-1,-1");
	EXPECT_EQ(Lua("return getVehicleNameFromModelID(), getVehicleNameFromModelID(130, 130)"), "nil,nil");
}

TEST_F(VehicleTest, DestroyTakesTheLowSixteenBitsOfASigned32BitId)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	const struct
	{
		const char *id;
		int destroyed; // 0 for none
	} cases[] = {
	    {"65537", 1},                            // low 16 bits 1
	    {"-65534", 2},                           // 0xFFFF0002
	    {"3.9", 3},                              // truncated
	    {"4294967297", 0},                       // beyond 32 bits signed
	    {"-1", 0},                               // 65535
	    {"0", 0},          {"500", 0}, {"5", 0}, // 5 is free
	};
	// Vehicles 1 to 4 exist. Each case destroys the vehicle named by its low 16 bits or sends
	// nothing: 65537 gives 1, -65534 is 0xFFFF0002 and gives 2, and 3.9 truncates to 3.
	FillPool(4);
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.id);
		// In every case the answer is the argument as given, whether or not a vehicle was
		// destroyed.
		EXPECT_EQ(Lua(std::string("return destroyVehicle(") + c.id + ")"), c.id);
		CallList expected;
		if (c.destroyed)
		{
			expected.push_back(Call(Calls::DestroyVehicle::kName,
			                        [&](RakNet::BitStream &s) { s.WriteCompressed(uint16_t(c.destroyed)); }));
			EXPECT_EQ(Pool()->GetSlotState(uint32_t(c.destroyed)), 0);
		}
		EXPECT_EQ(Received(ann), expected);
	}
	// Vehicle 4 is never named, so it survives.
	EXPECT_EQ(Pool()->GetSlotState(4), 1);
}

TEST_F(VehicleTest, TyresTakeTheVehicleAsAByteAndCheckTyreAndState)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	// 44 vehicles exist so that 300, whose low byte is 44, names one.
	FillPool(44);
	Pool()->Get(44)->tireState[3] = 1;
	auto tire = [](uint8_t vehicle, uint8_t tyre, uint8_t state) {
		// The tyre payload is three plain bytes: vehicle, tyre and state.
		return CallList{Call(Calls::SetVehicleTireState::kName, [=](RakNet::BitStream &s) {
			s.Write(vehicle);
			s.Write(tyre);
			s.Write(state);
		})};
	};
	const struct
	{
		const char *vehicle, *tyre, *state;
		CallList sent;
	} cases[] = {
	    {"1", "1", "1", tire(1, 1, 1)},
	    {"300", "4", "0", tire(44, 4, 0)}, // the low byte of 300
	    {"1", "260", "257", tire(1, 4, 1)},
	    {"1", "0", "1", {}},
	    {"1", "5", "1", {}},
	    {"1", "1", "2", {}},
	    {"1", "1", "-1", {}},
	    {"45", "1", "1", {}},
	    {"256", "1", "1", {}}, // byte 0
	};
	for (const auto &c : cases)
	{
		const std::string call = std::string("setVehicleTireState(") + c.vehicle + ", " + c.tyre + ", " + c.state + ")";
		SCOPED_TRACE(call);
		// The answer is the state argument in every case. Tyre 260 and state 257 become 4 and 1 by
		// their low bytes. Tyre 0 or 5, state 2 or -1 (byte 255), and vehicles 45 or 256 send
		// nothing.
		EXPECT_EQ(Lua("return " + call), c.state);
		EXPECT_EQ(Received(ann), c.sent);
	}
	// The earlier setter call with state 0 left vehicle 44's tyre 4 at 1, and tyre 3 reads index
	// 2, which is still 0.
	EXPECT_EQ(Lua("return getVehicleTireState(300, 4), getVehicleTireState(44, 3)"), "1,0");
	EXPECT_EQ(Lua("return getVehicleTireState(1, 0)"), "0") << "yields the tyre";
	EXPECT_EQ(Lua("return getVehicleTireState(1, 5)"), "5");
	// Vehicle 45 does not exist, so the answer is again the tyre number.
	EXPECT_EQ(Lua("return getVehicleTireState(45, 1)"), "1");
	EXPECT_EQ(Lua("return getVehicleTireState(556, 4)"), "1") << "the low byte of 556 is 44 too";
}

TEST_F(VehicleTest, LightsTakeTheVehicleAs16BitsAndSendOnAsOneBit)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	FillPool(2);
	auto lights = [](uint16_t vehicle, uint8_t on) {
		// Both values are compressed, and the vehicle goes out as 16 bits.
		return CallList{Call(Calls::ToggleVehicleLights::kName, [=](RakNet::BitStream &s) {
			s.WriteCompressed(vehicle);
			s.WriteCompressed(on);
		})};
	};
	const struct
	{
		const char *call;
		const char *yields;
		CallList sent;
	} cases[] = {
	    {"toggleVehicleLights(1, 1)", "1", lights(1, 1)},
	    {"toggleVehicleLights(2, 2)", "2", lights(2, 1)},
	    {"toggleVehicleLights(1, 256)", "256", lights(1, 0)},
	    {"toggleVehicleLights(1, 0)", "0", lights(1, 0)},
	    {"toggleVehicleLights(1, nil)", "nil", lights(1, 0)},
	    {"toggleVehicleLights(3, 1)", "1", {}},
	    {"toggleVehicleLights(0, 1)", "1", {}},
	    {"toggleVehicleLights(65537, 1)", "1", {}}, // -32768 as 16 bits
	    {"toggleVehicleLights(-65535, 1)", "1", {}},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.call);
		// The answer is the second argument as given, nil included. In these cases 2 goes out as
		// 1, while 256 and nil go out as 0. Ids 3, 0, 65537 and -65535 send nothing.
		EXPECT_EQ(Lua(std::string("return ") + c.call), c.yields);
		EXPECT_EQ(Received(ann), c.sent);
	}
}

TEST_F(VehicleTest, SetToRespawnHoldsOffTheIdleRespawnUntilTheNextUse)
{
	// The fake clock makes the timing exact: each later step of 5001 lies just past the 5000 delay
	// set below.
	g_fakeNow = 1000000;
	RakNet::SetTimeSource(FakeNow);
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	EXPECT_EQ(Count("setVehicleRespawnDelay(5000)"), "0");
	Lua("createVehicle(191, 1, 2, 3, 4, 0, 0) createVehicle(191, 1, 2, 3, 4, 0, 0)");
	Received(ann);
	const std::string respawned1 =
	    Call(Calls::RespawnRespawnVehicle::kName, [](RakNet::BitStream &s) { s.WriteCompressed(uint16_t(1)); });
	const std::string respawned2 =
	    Call(Calls::RespawnRespawnVehicle::kName, [](RakNet::BitStream &s) { s.WriteCompressed(uint16_t(2)); });
	// A driver's synchronisation: both used now, both moved.
	for (uint32_t id : {1u, 2u})
	{
		CVehicle *v = Pool()->Get(id);
		// Marking both vehicles used at the current time and moving them matches what a driver's
		// sync would leave.
		v->used = 1;
		v->lastUseTime = RakNet::GetTime();
		v->x = 50.0f;
		v->angle = 180.0f;
	}

	EXPECT_EQ(Lua("return setVehicleToRespawn(2)"), "2");
	EXPECT_EQ(Received(ann),
	          CallList{Call(Calls::SetVehicleToRespawn::kName, [](RakNet::BitStream &s) { s.Write(int32_t(2)); })});
	// Vehicle 2 is back at its spawn values.
	EXPECT_EQ(Lua("local x, y, z = getVehiclePos(2) return x, y, z, getVehicleAngle(2)"), "1,2,3,4");
	const CVehicle *v2 = Pool()->Get(2);
	// Its use time and used flag are cleared, which keeps the idle check from respawning it.
	EXPECT_EQ(uint32_t(v2->lastUseTime), 0u);
	EXPECT_EQ(int(v2->used), 0);

	g_fakeNow += 5001;
	// Only vehicle 1 still has a use older than the delay.
	Pool()->Process();
	EXPECT_EQ(Received(ann), CallList{respawned1}) << "only the vehicle left standing after its use";

	// A fresh use makes vehicle 2 due again once the delay passes.
	Pool()->Get(2)->used = 1;
	Pool()->Get(2)->lastUseTime = RakNet::GetTime();
	g_fakeNow += 5001;
	Pool()->Process();
	EXPECT_EQ(Received(ann), CallList{respawned2}) << "used again, it respawns when left again";
}

TEST_F(VehicleTest, RespawnDelayIsAnUnsigned32BitValue)
{
	StartWorld();
	const struct
	{
		const char *delay;
		uint32_t stored;
	} cases[] = {
	    {"60000", 60000u}, {"-1", 4294967295u}, {"'1000'", 1000u}, {"4294967296", 0u}, {"12.9", 12u},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.delay);
		// The setter returns nothing and keeps 32 unsigned bits: -1 wraps to 4294967295 and
		// 4294967296 to 0, text converts, and 12.9 truncates to 12.
		EXPECT_EQ(Count(std::string("setVehicleRespawnDelay(") + c.delay + ")"), "0");
		EXPECT_EQ(g_vehicleRespawnDelay, c.stored);
	}
}

TEST_F(VehicleTest, ModelIdFromNameFindsTheFirstNameThatContainsTheText)
{
	StartWorld();
	const struct
	{
		const char *name;
		const char *model;
	} cases[] = {
	    {"'MAVERICK'", "217"},
	    {"'maverick'", "217"},
	    {"'police mav'", "227"},
	    {"'sabre'", "205"},
	    {"'turbo'", "206"},
	    {"''", "130"},
	    {"'0'", "165"},
	    {"'xyz'", "-1"},
	    {"600", "191"},
	    {"'Cheetah (FBI)'", "236"},
	    {"'hotring'", "224"},
	    {"'a\\0zzz'", "130"},
	    {"'Landstalker and more'", "-1"},
	    {"string.rep('a', 200)", "-1"},
	    {"{}", "-1"},
	    {"nil", "-1"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(Lua(std::string("return getVehicleModelIDFromName(") + c.name + ")"), c.model) << c.name;
}

TEST_F(VehicleTest, NameFromModelIdUsesTheLowSixteenBits)
{
	StartWorld();
	const struct
	{
		const char *model;
		const char *name;
	} cases[] = {
	    {"130", "Landstalker"},
	    {"236", "Cheetah (FBI)"},
	    {"217", "Maverick"},
	    {"'191'", "PCJ 600"},
	    {"130 + 65536", "Landstalker"},
	    {"164.9", "Cuban Hermes"},
	    {"165", "nil"},
	    {"180", "nil"},
	    {"181", "nil"},
	    {"213", "nil"},
	    {"129", "nil"},
	    {"237", "nil"},
	    {"-65406", "Landstalker"}, // 0xFFFF0082
	    {"nil", "nil"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(Lua(std::string("return getVehicleNameFromModelID(") + c.model + ")"), c.name) << c.model;
	// Every model of the set has a real name, and looking that name up finds
	// this model or an earlier one whose name contains it.
	EXPECT_EQ(Lua("local missing = {[165] = true, [180] = true, [181] = true, [213] = true} "
	              "for m = 130, 236 do "
	              "  local n = getVehicleNameFromModelID(m) "
	              "  if (missing[m] == true) ~= (n == nil) or n == '00' or n == '' then return m end "
	              "  local f = n and getVehicleModelIDFromName(n) "
	              "  if n and (f > m or not getVehicleNameFromModelID(f):find(n, 1, true)) then return m end "
	              "end return 'ok'"),
	          "ok");
	// Because matching is by substring, 'Washington' stops at 147, the first model whose name
	// contains it.
	EXPECT_EQ(Lua("return getVehicleModelIDFromName('Washington')"), "147") << "FBI Washington comes first";
}
