// Objects from the script: what each function stores, what it answers and
// exactly which calls reach which players.
#include "FunctionsFixture.h"

namespace
{

// The field order matches the order in which Creation writes the payload: model, position,
// rotation, interior.
struct CObjectPlacement
{
	uint32_t model;
	float x, y, z, rotX, rotY, rotZ;
	// The interior is a byte: a script value of 300 arrives as 44.
	uint8_t interior;
};

// A case of a function that changes a used object: the chunk, what it
// yields, the call it sends, and a chunk that reads the change back.
struct CChangeCase
{
	const char *chunk;
	const char *result;
	std::string call;
	// A chunk run after the message check. Its joined result must equal expected.
	const char *readBack;
	const char *expected;
};

} // namespace

// Each test starts the world and adds its own players. Helpers build the expected payloads and
// fill pools directly.
class ObjectTest : public FunctionsTest
{
protected:
	// The model is a compressed 32-bit value, followed by six plain floats and a compressed
	// interior byte.
	static std::string Creation(const char *name, const CObjectPlacement &p)
	{
		return Call(name, [&](RakNet::BitStream &s) {
			s.WriteCompressed(p.model);
			s.Write(p.x);
			s.Write(p.y);
			s.Write(p.z);
			s.Write(p.rotX);
			s.Write(p.rotY);
			s.Write(p.rotZ);
			s.WriteCompressed(p.interior);
		});
	}

	// cu16 id, then the floats: the payload of the setters and movers.
	static std::string IdFloats(const char *name, uint16_t id, std::vector<float> values)
	{
		// The floats are written in vector order, so each case's list fixes the order on the wire.
		return Call(name, [&](RakNet::BitStream &s) {
			s.WriteCompressed(id);
			for (float v : values)
				s.Write(v);
		});
	}

	// The interior payload: a compressed id, then a compressed byte.
	static std::string IdInterior(const char *name, uint16_t id, uint8_t interior)
	{
		return Call(name, [&](RakNet::BitStream &s) {
			s.WriteCompressed(id);
			s.WriteCompressed(interior);
		});
	}

	static std::string IdOnly(const char *name, uint16_t id)
	{
		// The payload of destroy and stop: only the compressed id.
		return Call(name, [&](RakNet::BitStream &s) { s.WriteCompressed(id); });
	}

	// Fills global slots 0 to count-1 straight in the pool.
	static void FillGlobal(unsigned int count)
	{
		// Models start at 100, so every filled slot has a nonzero model. The tests expect no
		// message from these direct additions.
		for (unsigned int i = 0; i < count; i++)
			g_globalObjects->Add(int32_t(100 + i), 0, 0, 0, 0, 0, 0, 0);
	}

	static void FillLocal(uint8_t player, unsigned int count)
	{
		// The same for one player's row: slot i gets model 100 + i, and nothing is sent.
		for (unsigned int i = 0; i < count; i++)
			g_localObjects->Add(player, int32_t(100 + i), 0, 0, 0, 0, 0, 0, 0);
	}
};

TEST_F(ObjectTest, CreateGlobalObjectTellsEveryoneAndReadsBack)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	CTestPlayer bob = AddPlayer("Bob");

	// The last argument, 300, is stored and sent as interior 44. The creator returns slot 0.
	EXPECT_EQ(Lua("return createGlobalObject(1500, 1, 2.5, -3, 0.5, 0.25, -1, 300)"), "0");
	const std::string created = Creation("CreateGlobalObject", {1500, 1, 2.5f, -3, 0.5f, 0.25f, -1, 44});
	EXPECT_EQ(Received(ann), CallList{created});
	EXPECT_EQ(Received(bob), CallList{created});

	EXPECT_EQ(Lua("return getGlobalObjectModel(0)"), "1500");
	EXPECT_EQ(Lua("return getGlobalObjectPos(0)"), "1,2.5,-3");
	EXPECT_EQ(Lua("return getGlobalObjectRotation(0)"), "0.5,0.25,-1");
	EXPECT_EQ(Lua("return getGlobalObjectInterior(0)"), "44");
	// Numerals in texts are numbers; the next creation takes the next slot.
	EXPECT_EQ(Lua("return createGlobalObject('0x10', '1', 0, 0, 0, 0, 0, 0)"), "1");
	// The text '0x10' reads as model 16, and only ann's side is checked here.
	EXPECT_EQ(Received(ann), CallList{Creation("CreateGlobalObject", {16, 1, 0, 0, 0, 0, 0, 0})});
}

TEST_F(ObjectTest, GlobalCreatorTakesTheLowestFreeSlotAndRefusesWhenFull)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	// Slots 0 to 19 are used.
	FillGlobal(20);

	// The destroy frees slot 12. The creator takes the lowest free slot, so it returns 12, not 20.
	EXPECT_EQ(Lua("return destroyGlobalObject(12)"), "12");
	EXPECT_EQ(Received(ann), CallList{IdOnly("DestroyGlobalObject", 12)});
	EXPECT_EQ(Lua("return getGlobalObjectModel(12)"), "0");
	EXPECT_EQ(Lua("return createGlobalObject(7, 0, 0, 0, 0, 0, 0, 0)"), "12");
	// Drains the creation message.
	Received(ann);

	// With slot 12 retaken, slots 0 to 19 are used, so this fills the pool exactly.
	FillGlobal(MAX_GLOBAL_OBJECTS - 20);
	ASSERT_EQ(g_globalObjects->GetFreeSlot(), -1);
	EXPECT_EQ(Lua("return createGlobalObject(7, 0, 0, 0, 0, 0, 0, 0)"), "-1");
	EXPECT_EQ(Received(ann), CallList{});
}

TEST_F(ObjectTest, CreatorsRefuseModelZeroAndLeaveTheSlotUntouched)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	CTestPlayer bob = AddPlayer("Bob");
	// Slots 0 to 4 are global and 0 to 2 belong to ann, so a successful creation would take global
	// 5 and local 3.
	FillGlobal(5);
	FillLocal(ann.id, 3);

	// 2^32 keeps only its low 32 bits: model 0 too.
	for (const char *model : {"0", "4294967296", "nil"})
	{
		// A nil model is refused along with the two zero models.
		SCOPED_TRACE(model);
		EXPECT_EQ(Lua(std::string("return createGlobalObject(") + model + ", 1, 2, 3, 4, 5, 6, 7)"), "-1");
		EXPECT_EQ(Lua("return createLocalObject(" + std::to_string(ann.id) + ", " + model + ", 1, 2, 3, 4, 5, 6, 7)"),
		          "-1");
		EXPECT_EQ(Received(ann), CallList{});
		EXPECT_EQ(Received(bob), CallList{});
	}
	// The refused calls left slots 5 and 3 at zero positions instead of the 1, 2, 3 they passed.
	EXPECT_EQ(Lua("return getGlobalObjectPos(5)"), "0,0,0");
	EXPECT_EQ(Lua("return getLocalObjectPos(" + std::to_string(ann.id) + ", 3)"), "0,0,0");
	// The same slots are still the next free ones.
	EXPECT_EQ(Lua("return createGlobalObject(9, 0, 0, 0, 0, 0, 0, 0)"), "5");
	EXPECT_EQ(Lua("return createLocalObject(" + std::to_string(ann.id) + ", 9, 0, 0, 0, 0, 0, 0, 0)"), "3");
}

TEST_F(ObjectTest, ModelMinusOneIsAllBitsSetAndCountsAsUsed)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");

	// -1 becomes all 32 bits set, which is nonzero, so it passes the model-zero check.
	EXPECT_EQ(Lua("return createGlobalObject(-1, 0, 0, 0, 0, 0, 0, 0)"), "0");
	EXPECT_EQ(Received(ann), CallList{Creation("CreateGlobalObject", {0xFFFFFFFFu, 0, 0, 0, 0, 0, 0, 0})});
	EXPECT_EQ(Lua("return getGlobalObjectModel(0)"), "4294967295");
	// Slot 0 counts as used, so the next creation lands in slot 1.
	EXPECT_EQ(Lua("return createGlobalObject(5, 0, 0, 0, 0, 0, 0, 0)"), "1");
}

TEST_F(ObjectTest, GlobalChangesOfAUsedObjectReachEveryone)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	CTestPlayer bob = AddPlayer("Bob");
	// Slots 0 to 7 are used.
	FillGlobal(8);

	// The cases run in order on the same pool: object 3 changes three times, then object 7 is
	// moved, turned and destroyed. The id '3' given as text is accepted, and interior 257 is sent
	// and stored as 1.
	const CChangeCase cases[] = {
	    {"return setGlobalObjectPos(3, 1, 2, 3)", "3", IdFloats("SetGlobalObjectPos", 3, {1, 2, 3}),
	     "return getGlobalObjectPos(3)", "1,2,3"},
	    {"return setGlobalObjectRotation('3', 0.5, 90, -180)", "-180",
	     IdFloats("SetGlobalObjectRotation", 3, {0.5f, 90, -180}), "return getGlobalObjectRotation(3)", "0.5,90,-180"},
	    {"return setGlobalObjectInterior(3, 257)", "257", IdInterior("SetGlobalObjectInterior", 3, 1),
	     "return getGlobalObjectInterior(3)", "1"},
	    // A movement stores its target at once; the speed only travels.
	    {"return moveGlobalObject(7, 10, 20, 30, 2.5)", "2.5", IdFloats("MoveGlobalObject", 7, {10, 20, 30, 2.5f}),
	     "return getGlobalObjectPos(7)", "10,20,30"},
	    {"return moveGlobalObjectAngles(7, 45, 0, 270, 0.25)", "0.25",
	     IdFloats("MoveGlobalObjectAngles", 7, {45, 0, 270, 0.25f}), "return getGlobalObjectRotation(7)", "45,0,270"},
	    {"return destroyGlobalObject(7)", "7", IdOnly("DestroyGlobalObject", 7),
	     "return getGlobalObjectModel(7), getGlobalObjectPos(7)", "0,0,0,0"},
	};
	for (const CChangeCase &c : cases)
	{
		SCOPED_TRACE(c.chunk);
		EXPECT_EQ(Lua(c.chunk), c.result);
		EXPECT_EQ(Received(ann), CallList{c.call});
		EXPECT_EQ(Received(bob), CallList{c.call});
		// The read-back runs after the message checks, so a getter sends nothing in between.
		EXPECT_EQ(Lua(c.readBack), c.expected);
	}
}

TEST_F(ObjectTest, GlobalChangesOfAFreeOrBadIdSendNothing)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	FillGlobal(5);
	// Remove returns 1 for a used slot.
	ASSERT_EQ(g_globalObjects->Remove(2), 1);

	// 2 is free, 1000 past the end, -1 and 40000 fail as unsigned 16-bit ids.
	for (const char *id : {"2", "1000", "-1", "40000"})
	{
		SCOPED_TRACE(id);
		const std::string i = id;
		// Each call returns its last argument even though nothing happened. The destroy call
		// returns the id text unchanged.
		EXPECT_EQ(Lua("return setGlobalObjectPos(" + i + ", 1, 2, 3)"), "3");
		EXPECT_EQ(Lua("return setGlobalObjectRotation(" + i + ", 1, 2, 3)"), "3");
		EXPECT_EQ(Lua("return setGlobalObjectInterior(" + i + ", 4)"), "4");
		EXPECT_EQ(Lua("return moveGlobalObject(" + i + ", 1, 2, 3, 2.5)"), "2.5");
		EXPECT_EQ(Lua("return moveGlobalObjectAngles(" + i + ", 1, 2, 3, 2.5)"), "2.5");
		EXPECT_EQ(Lua("return destroyGlobalObject(" + i + ")"), i);
		// None of the six calls may send anything for any of these ids.
		EXPECT_EQ(Received(ann), CallList{});
	}
	// Slot 2 stays free, with a zero position.
	EXPECT_EQ(Lua("return getGlobalObjectPos(2)"), "0,0,0");
}

TEST_F(ObjectTest, StopGlobalObjectIsSentWhetherOrNotTheObjectExists)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	CTestPlayer bob = AddPlayer("Bob");

	// Nothing was ever created, yet both players are sent the stop call.
	EXPECT_EQ(Lua("return stopGlobalObject(7)"), "7");
	EXPECT_EQ(Received(ann), CallList{IdOnly("StopGlobalObject", 7)});
	EXPECT_EQ(Received(bob), CallList{IdOnly("StopGlobalObject", 7)});
	// -1 goes out as the 16-bit id 65535, while the script gets -1 back.
	EXPECT_EQ(Lua("return stopGlobalObject(-1)"), "-1");
	EXPECT_EQ(Received(ann), CallList{IdOnly("StopGlobalObject", 65535)});
}

TEST_F(ObjectTest, GettersOfBadIdsReturnZeros)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	// Used slots with nonzero fields, so the zeros below can only come from rejecting the ids.
	g_globalObjects->Add(5, 1, 2, 3, 4, 5, 6, 7);
	g_localObjects->Add(ann.id, 5, 1, 2, 3, 4, 5, 6, 7);
	// The chunks hard-code player 0.
	ASSERT_EQ(ann.id, 0);

	const char *const chunks[] = {
	    "return getGlobalObjectModel(1000), getGlobalObjectInterior(1000)",
	    "return getGlobalObjectModel(-1), getGlobalObjectInterior(65536)",
	    "return getGlobalObjectPos(1000), getGlobalObjectRotation(-1)",
	    "return getLocalObjectModel(0, 100), getLocalObjectInterior(0, -1)",
	    // 256 as a 16-bit value is no player id, not player 0.
	    "return getLocalObjectModel(256, 0), getLocalObjectInterior(-1, 0)",
	    "return getLocalObjectPos(256, 0), getLocalObjectRotation(100, 0)",
	    "return getLocalObjectPos(3, 0), getLocalObjectRotation(3, 100)",
	};
	for (const char *chunk : chunks)
	{
		SCOPED_TRACE(chunk);
		const std::string result = Lua(chunk);
		// The result may hold only zeros and commas.
		EXPECT_EQ(result.find_first_not_of("0,"), std::string::npos) << result;
		// Rules out an empty result, which would pass the find check trivially.
		EXPECT_FALSE(result.empty());
	}
	// The valid slots still read their own values, so the zeros above come from the ids alone.
	EXPECT_EQ(Lua("return getLocalObjectModel(0, 0), getLocalObjectPos(0, 0)"), "5,1,2,3");
}

TEST_F(ObjectTest, WrongArgumentCountsGiveNoResultAndSendNothing)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	// One used object in each pool, so a call with a wrong count would have a real target.
	FillGlobal(1);
	FillLocal(ann.id, 1);

	const char *const chunks[] = {
	    "return createGlobalObject(5, 0, 0, 0, 0, 0, 0)",
	    "return createGlobalObject(5, 0, 0, 0, 0, 0, 0, 0, 0)",
	    "return createLocalObject(0, 5, 0, 0, 0, 0, 0, 0)",
	    "return destroyGlobalObject()",
	    "return destroyGlobalObject(0, 0)",
	    "return setGlobalObjectPos(0, 1, 2)",
	    "return setGlobalObjectRotation(0, 1, 2, 3, 4)",
	    "return setGlobalObjectInterior(0)",
	    "return moveGlobalObject(0, 1, 2, 3)",
	    "return moveGlobalObjectAngles(0, 1, 2, 3)",
	    "return stopGlobalObject()",
	    "return getGlobalObjectModel()",
	    "return getGlobalObjectInterior(0, 0)",
	    "return getGlobalObjectPos()",
	    "return getGlobalObjectRotation(0, 0)",
	    "return destroyLocalObject(0)",
	    "return setLocalObjectPos(0, 0, 1, 2)",
	    "return setLocalObjectRotation(0, 0, 1, 2)",
	    "return setLocalObjectInterior(0, 0)",
	    "return getLocalObjectModel(0)",
	    "return getLocalObjectInterior(0, 0, 0)",
	    "return getLocalObjectPos(0)",
	    "return getLocalObjectRotation(0, 0, 0)",
	};
	for (const char *chunk : chunks)
		EXPECT_EQ(Lua(chunk), "") << chunk;
	EXPECT_EQ(Received(ann), CallList{});
	// Both objects kept their model 100.
	EXPECT_EQ(Lua("return getGlobalObjectModel(0), getLocalObjectModel(0, 0)"), "100,100");
}

TEST_F(ObjectTest, CreateLocalObjectTellsOnlyThatPlayer)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	CTestPlayer bob = AddPlayer("Bob");
	const std::string b = std::to_string(bob.id);

	// Interior 300 is sent and stored as 44.
	EXPECT_EQ(Lua("return createLocalObject(" + b + ", 1500, 1, 2, 3, 0.5, 0.25, -1, 300)"), "0");
	EXPECT_EQ(Received(bob), CallList{Creation("CreateLocalObject", {1500, 1, 2, 3, 0.5f, 0.25f, -1, 44})});
	EXPECT_EQ(Received(ann), CallList{});
	EXPECT_EQ(Lua("return getLocalObjectModel(" + b + ", 0), getLocalObjectInterior(" + b + ", 0)"), "1500,44");
	EXPECT_EQ(Lua("return getLocalObjectPos(" + b + ", 0)"), "1,2,3");
	EXPECT_EQ(Lua("return getLocalObjectRotation(" + b + ", 0)"), "0.5,0.25,-1");
	// Ann's row stays empty.
	EXPECT_EQ(Lua("return getLocalObjectModel(" + std::to_string(ann.id) + ", 0)"), "0");
}

TEST_F(ObjectTest, LocalCreatorRefusesBadPlayersAndAFullRow)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	CTestPlayer bob = AddPlayer("Bob");
	ASSERT_EQ(ann.id, 0);

	// 5 is connected to nobody; 256 is not player 0; -1 is 65535.
	for (const char *player : {"5", "256", "-1", "100"})
	{
		SCOPED_TRACE(player);
		EXPECT_EQ(Lua(std::string("return createLocalObject(") + player + ", 7, 0, 0, 0, 0, 0, 0, 0)"), "-1");
	}
	EXPECT_EQ(Received(ann), CallList{});
	// None of the refusals took a slot from player 0's row.
	EXPECT_EQ(g_localObjects->GetFreeSlot(0), 0);

	// Fills slots 0 to 98, leaving only slot 99.
	FillLocal(ann.id, MAX_LOCAL_OBJECTS - 1);
	EXPECT_EQ(Lua("return createLocalObject(0, 7, 0, 0, 0, 0, 0, 0, 0)"), "99");
	Received(ann);
	// The row is now full.
	EXPECT_EQ(Lua("return createLocalObject(0, 7, 0, 0, 0, 0, 0, 0, 0)"), "-1");
	EXPECT_EQ(Received(ann), CallList{});
	// Bob's row is separate, so his first object still gets slot 0.
	EXPECT_EQ(Lua("return createLocalObject(" + std::to_string(bob.id) + ", 7, 0, 0, 0, 0, 0, 0, 0)"), "0");
}

TEST_F(ObjectTest, LocalChangesOfAUsedObjectReachOnlyItsPlayer)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	CTestPlayer bob = AddPlayer("Bob");
	// The chunks hard-code player 1. The text '0x01' in one case also reads as player 1.
	ASSERT_EQ(bob.id, 1);
	// Bob's slots 0 to 3 are used.
	FillLocal(bob.id, 4);

	const CChangeCase cases[] = {
	    {"return setLocalObjectPos(1, 3, 1, 2, 3)", "3", IdFloats("SetLocalObjectPos", 3, {1, 2, 3}),
	     "return getLocalObjectPos(1, 3)", "1,2,3"},
	    {"return setLocalObjectRotation(1, '3', 0.5, 90, -180)", "-180",
	     IdFloats("SetLocalObjectRotation", 3, {0.5f, 90, -180}), "return getLocalObjectRotation(1, 3)", "0.5,90,-180"},
	    {"return setLocalObjectInterior('0x01', 3, 257)", "257", IdInterior("SetLocalObjectInterior", 3, 1),
	     "return getLocalObjectInterior(1, 3)", "1"},
	    {"return destroyLocalObject(1, 3)", "3", IdOnly("DestroyLocalObject", 3),
	     "return getLocalObjectModel(1, 3), getLocalObjectPos(1, 3)", "0,0,0,0"},
	};
	for (const CChangeCase &c : cases)
	{
		SCOPED_TRACE(c.chunk);
		EXPECT_EQ(Lua(c.chunk), c.result);
		EXPECT_EQ(Received(bob), CallList{c.call});
		EXPECT_EQ(Received(ann), CallList{});
		EXPECT_EQ(Lua(c.readBack), c.expected);
	}
}

TEST_F(ObjectTest, LocalChangesWithABadPlayerOrObjectSendNothing)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	ASSERT_EQ(ann.id, 0);
	FillLocal(ann.id, 3);
	// Frees ann's slot 1.
	ASSERT_EQ(g_localObjects->Remove(0, 1), 1);
	// A row left filled under an id that nobody holds.
	g_localObjects->records[5 * MAX_LOCAL_OBJECTS].model = 9;

	// Player 256 is not player 0; player 5 is not present; object 1 is free,
	// 100 past the row, -1 is 65535.
	const char *const targets[][2] = {{"256", "0"}, {"-1", "0"}, {"5", "0"}, {"0", "1"}, {"0", "100"}, {"0", "-1"}};
	for (const auto &t : targets)
	{
		// The player and the object ids, spliced into every chunk.
		const std::string args = std::string(t[0]) + ", " + t[1];
		SCOPED_TRACE(args);
		EXPECT_EQ(Lua("return setLocalObjectPos(" + args + ", 1, 2, 3)"), "3");
		EXPECT_EQ(Lua("return setLocalObjectRotation(" + args + ", 1, 2, 3)"), "3");
		EXPECT_EQ(Lua("return setLocalObjectInterior(" + args + ", 4)"), "4");
		// A destroy returns its object id argument.
		EXPECT_EQ(Lua("return destroyLocalObject(" + args + ")"), t[1]);
		EXPECT_EQ(Received(ann), CallList{});
	}
	// Ann's slot 0 kept model 100 and a zero position, even though calls named player 256 and -1.
	EXPECT_EQ(Lua("return getLocalObjectModel(0, 0), getLocalObjectPos(0, 0)"), "100,0,0,0");
	// The getter reads row 5 without refusing the absent player, so it returns the 9 written
	// directly. The setters above, which do refuse, left it alone.
	EXPECT_EQ(Lua("return getLocalObjectModel(5, 0)"), "9");
}

TEST_F(ObjectTest, ALeavingPlayersObjectsAreGone)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	CTestPlayer bob = AddPlayer("Bob");
	const std::string b = std::to_string(bob.id);
	EXPECT_EQ(Lua("return createLocalObject(" + b + ", 7, 1, 2, 3, 0, 0, 0, 0)"), "0");

	// Removes bob with reason 0.
	g_netGame->playerPool->Delete(bob.id, 0);
	// Bob's row was cleared when he left.
	EXPECT_EQ(Lua("return getLocalObjectModel(" + b + ", 0), getLocalObjectPos(" + b + ", 0)"), "0,0,0,0");
	// Bob is absent now, so the creator refuses.
	EXPECT_EQ(Lua("return createLocalObject(" + b + ", 7, 1, 2, 3, 0, 0, 0, 0)"), "-1");
	// Drains ann's messages.
	Received(ann);
}
