// Static actors from the script: what each function answers, what it keeps
// in the pool and what every player is told.
#include <cmath>
#include <cstring>

#include "FunctionsFixture.h"
#include "game/calls/Calls.h"

namespace
{

StaticActorRecord MakeRecord(uint8_t skin, float x, float y, float z, float angle, uint8_t blip, const char *name = "")
{
	StaticActorRecord r;
	std::memset(&r, 0, sizeof(r));
	r.skin = skin;
	r.x = x;
	r.y = y;
	r.z = z;
	r.angle = angle;
	r.blip = blip;
	std::strncpy(r.name, name, MAX_STATIC_ACTOR_NAME);
	return r;
}

} // namespace

// ActorTest begins every test with the base fixture's setup and then StartWithPlayers, in that
// order, so the world and its players exist before any script call; ReceivedByAll then compares
// what all of them got.
class ActorTest : public TwoPlayersTest
{
protected:
	void SetUp() override
	{
		TwoPlayersTest::SetUp();
		StartWithPlayers();
	}

	// The expected CreateStaticActor call carries the record's raw bytes at its full size, so
	// padding and every name byte must match the pool's copy, not just the visible fields.
	static std::string Created(const StaticActorRecord &r)
	{
		return Call(Calls::CreateStaticActor::kName,
		            [&](RakNet::BitStream &s) { s.Write(reinterpret_cast<const char *>(&r), sizeof(r)); });
	}

	// A call of cu16 actor and a cu8 value.
	static std::string ActorByte(const char *call, uint16_t actor, uint8_t value)
	{
		// Both values go compressed, which is the wire form shared by the skin, animation and blip
		// setters.
		return Call(call, [=](RakNet::BitStream &s) {
			s.WriteCompressed(actor);
			s.WriteCompressed(value);
		});
	}

	// Actor 0 with skin 100 at (1, 2, 3) facing 90, nothing pending.
	void CreateFirst()
	{
		// Asserting id "0" also checks that the pool starts empty; ReceivedByAll drains the
		// creation call so each later check sees only its own sends.
		ASSERT_EQ(Lua("return createStaticActor(100, 1, 2, 3, 90, true)"), "0");
		ReceivedByAll();
	}

	// Reads the pool's record directly with no bounds check, so the id must be inside the pool.
	static const StaticActorRecord &Record(unsigned int id) { return g_staticActors->records[id]; }
};

TEST_F(ActorTest, CreateSendsTheWholeRecordAndStoresBlipAsFlag)
{
	struct
	{
		const char *blip;
		uint8_t stored;
	} cases[] = {{"0", 1}, {"1", 1}, {"'no'", 1}, {"nil", 0}, {"false", 0}};
	int id = 0;
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.blip);
		// The coordinates are exact in float, so the stored record and the expected one compare
		// byte for byte.
		std::string chunk = std::string("return createStaticActor(100, 1.5, -2.5, 3.25, 90, ") + c.blip + ")";
		EXPECT_EQ(Lua(chunk), std::to_string(id));
		EXPECT_EQ(Record(id).blip, c.stored);
		EXPECT_EQ(Record(id).animation, 0);
		const StaticActorRecord expected = MakeRecord(100, 1.5f, -2.5f, 3.25f, 90, c.stored);
		EXPECT_EQ(ReceivedByAll(), std::vector<std::string>{Created(expected)});
		// Each create takes the next free slot, so the ids run 0, 1, 2 in case order.
		id++;
	}
}

TEST_F(ActorTest, CreateRefusesSkinZeroAFullPoolAndAWrongCount)
{
	// An actor of skin 0 would not hold its slot: refused, not reported as made.
	EXPECT_EQ(Lua("return createStaticActor(0, 1, 2, 3, 4, true)"), "-1");
	EXPECT_EQ(Lua("return createStaticActor(256, 1, 2, 3, 4, true)"), "-1"); // its byte is 0
	EXPECT_EQ(ReceivedByAll(), std::vector<std::string>{});
	// The refusals above took no slot, so this create still gets slot 0.
	EXPECT_EQ(Lua("return createStaticActor(7, 1, 2, 3, 4, true)"), "0");
	ReceivedByAll();

	// Five arguments are a wrong count and are refused like skin 0.
	EXPECT_EQ(Lua("return createStaticActor(7, 1, 2, 3, 4)"), "-1");
	// Slots 1 to 99 fill here; skin 7 in slot 99 shows that the last slot was taken.
	EXPECT_EQ(Lua("for i = 1, 99 do createStaticActor(7, 1, 2, 3, 4, true) end "
	              "return getStaticActorSkin(99)"),
	          "7");
	// Each of the 99 creates sends one call.
	EXPECT_EQ(ReceivedByAll().size(), 99u);
	// With every slot used, a create is refused and sends nothing.
	EXPECT_EQ(Lua("return createStaticActor(7, 1, 2, 3, 4, true)"), "-1");
	EXPECT_EQ(ReceivedByAll(), std::vector<std::string>{});

	// A freed slot is the next one taken.
	EXPECT_EQ(Lua("destroyStaticActor(42) return createStaticActor(9, 0, 0, 0, 0, false)"), "42");
}

TEST_F(ActorTest, DestroySendsOnlyForAUsedActorAndAlwaysYields)
{
	CreateFirst();
	EXPECT_EQ(Lua("return destroyStaticActor(0)"), "0");
	EXPECT_EQ(ReceivedByAll(),
	          std::vector<std::string>{Call(Calls::DestroyStaticActor::kName,
	                                        [](RakNet::BitStream &s) { s.WriteCompressed(uint16_t(0)); })});
	// Skin 0 is what marks the slot as free after the destroy.
	EXPECT_EQ(Record(0).skin, 0);
	// A freed actor, an id past the pool and 65536 all send nothing, but the id is still returned.
	for (const char *id : {"0", "100", "65536"})
	{
		SCOPED_TRACE(id);
		EXPECT_EQ(Lua(std::string("return destroyStaticActor(") + id + ")"), id);
		EXPECT_EQ(ReceivedByAll(), std::vector<std::string>{});
	}
	// With no argument the call returns no value at all.
	EXPECT_EQ(Lua("return select('#', destroyStaticActor())"), "0");
}

TEST_F(ActorTest, SetPosTestsEachCoordinateRange)
{
	CreateFirst();
	struct
	{
		const char *args;
		bool accepted;
	} cases[] = {
	    {"10000.9, -10000.9, 0", true}, {"10001, 0, 0", false}, {"0, -10001, 0", false},
	    {"0, 0, 0/0", false},           {"0, 0, 1e300", false}, {"'12', 5, -7.5", true},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.args);
		// The copy lets a refused case prove that no byte of the record changed.
		const StaticActorRecord before = Record(0);
		// Accepted or refused, the setter returns exactly one value.
		EXPECT_EQ(Lua(std::string("return select('#', setStaticActorPos(0, ") + c.args + "))"), "1");
		std::vector<std::string> got = ReceivedByAll();
		if (!c.accepted)
		{
			EXPECT_EQ(got, std::vector<std::string>{});
			EXPECT_EQ(std::memcmp(&before, &Record(0), sizeof(before)), 0);
			continue;
		}
		// The expected payload is read back from the record, because a value such as 10000.9 is
		// kept as the nearest float; the send must match what was stored.
		const float x = Record(0).x, y = Record(0).y, z = Record(0).z;
		EXPECT_EQ(got, std::vector<std::string>{Call(Calls::SetStaticActorPos::kName, [=](RakNet::BitStream &s) {
			          s.WriteCompressed(uint16_t(0));
			          s.Write(x);
			          s.Write(y);
			          s.Write(z);
		          })});
	}
	// The last accepted case, ('12', 5, -7.5), is the position that stays.
	EXPECT_EQ(Lua("return getStaticActorPos(0)"), "12,5,-7.5");
	// Actor 5 was never made, so the call returns its last argument and sends nothing.
	EXPECT_EQ(Lua("return setStaticActorPos(5, 1, 2, 3)"), "3"); // no such actor
	EXPECT_EQ(ReceivedByAll(), std::vector<std::string>{});
}

TEST_F(ActorTest, AngleYieldsInEveryCaseAndChangesOnlyWithTwoArguments)
{
	CreateFirst();
	EXPECT_EQ(Lua("return setStaticActorAngle(0, 45.5)"), "45.5");
	EXPECT_EQ(ReceivedByAll(),
	          std::vector<std::string>{Call(Calls::SetStaticActorAngle::kName, [](RakNet::BitStream &s) {
		          s.WriteCompressed(uint16_t(0));
		          s.Write(45.5f);
	          })});
	// With a third argument that argument is returned and nothing changes or is sent.
	EXPECT_EQ(Lua("return setStaticActorAngle(0, 10, 'third')"), "third");
	EXPECT_EQ(Lua("return setStaticActorAngle(3, 10)"), "10");
	EXPECT_EQ(ReceivedByAll(), std::vector<std::string>{});
	// Only the first call, with exactly two arguments, changed the angle.
	EXPECT_EQ(Lua("return getStaticActorAngle(0)"), "45.5");
}

TEST_F(ActorTest, SkinAndAnimationFilters)
{
	CreateFirst();
	struct
	{
		const char *function;
		const char *rpc;
		int value;
		uint8_t stored;
	} cases[] = {
	    {"setStaticActorAnimation", Calls::SetStaticActorAnimation::kName, 35, 35},
	    {"setStaticActorAnimation", Calls::SetStaticActorAnimation::kName, 28, 0},
	    {"setStaticActorAnimation", Calls::SetStaticActorAnimation::kName, 36, 0},
	    {"setStaticActorAnimation", Calls::SetStaticActorAnimation::kName, 291, 35}, // byte of 291
	    {"setStaticActorSkin", Calls::SetStaticActorSkin::kName, 172, 172},
	    {"setStaticActorSkin", Calls::SetStaticActorSkin::kName, 300, 44},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.value));
		std::string call = std::string(c.function) + "(0, " + std::to_string(c.value) + ")";
		// Every setter returns the number it was given, whatever byte it sent.
		EXPECT_EQ(Lua("return " + call), std::to_string(c.value));
		EXPECT_EQ(ReceivedByAll(), std::vector<std::string>{ActorByte(c.rpc, 0, c.stored)});
	}
	// The values that stay are the last nonzero byte of each kind: skin 44 and animation 35.
	EXPECT_EQ(Lua("return getStaticActorSkin(0), getStaticActorAnimation(0)"), "44,35");
}

TEST_F(ActorTest, AnUnwearableSkinFreesTheSlotAndTheNextCreateReusesItWithItsName)
{
	for (int skin : {200, 8})
	{
		SCOPED_TRACE(skin);
		ASSERT_EQ(Lua("return createStaticActor(100, 1, 2, 3, 90, false)"), "0");
		ASSERT_EQ(Lua("return setStaticActorName(0, 'Guard')"), "Guard");
		ReceivedByAll();

		// Skins 200 and 8 send skin 0 and free the slot, though the call still returns the skin it
		// was given.
		EXPECT_EQ(Lua("return setStaticActorSkin(0, " + std::to_string(skin) + ")"), std::to_string(skin));
		EXPECT_EQ(ReceivedByAll(), std::vector<std::string>{ActorByte(Calls::SetStaticActorSkin::kName, 0, 0)});
		EXPECT_EQ(Lua("return getStaticActorSkin(0), getStaticActorAnimation(0), getStaticActorAngle(0), "
		              "getStaticActorName(0)"),
		          "0,0,0,nil");
		EXPECT_EQ(Lua("return getStaticActorPos(0)"), "0,0,0");
		// The slot is already free, so this destroy sends nothing.
		Lua("destroyStaticActor(0)");
		EXPECT_EQ(ReceivedByAll(), std::vector<std::string>{});

		EXPECT_EQ(Lua("return createStaticActor(50, 4, 5, 6, 7, true)"), "0");
		// The getter reported nil, but the name bytes stayed in the record, so the next create in
		// slot 0 sends "Guard" inside its record.
		EXPECT_EQ(ReceivedByAll(), std::vector<std::string>{Created(MakeRecord(50, 4, 5, 6, 7, 1, "Guard"))});
		EXPECT_EQ(Lua("return getStaticActorName(0)"), "Guard");
		// Freeing and draining again lets the second pass start with slot 0 free.
		Lua("destroyStaticActor(0)");
		ReceivedByAll();
	}
}

TEST_F(ActorTest, NameOfAtMost39Characters)
{
	CreateFirst();
	const std::string name39(39, 'n');
	struct
	{
		std::string arg;
		const char *sent; // null: refused
	} cases[] = {
	    {"'" + name39 + "'", name39.c_str()},
	    {"''", ""},
	    {"12", "12"},
	    {"'" + name39 + "x'", nullptr},
	    // A value that is no text is no name: the one kept stays.
	    {"nil", nullptr},
	    {"{}", nullptr},
	    {"false", nullptr},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.arg);
		const std::string before = Lua("return getStaticActorName(0)");
		// select('#') counts the values returned: 1 when the name is taken, 0 when it is refused.
		std::string result = Lua("return select('#', setStaticActorName(0, " + c.arg + "))");
		std::vector<std::string> got = ReceivedByAll();
		if (!c.sent)
		{
			EXPECT_EQ(result, "0");
			EXPECT_EQ(got, std::vector<std::string>{});
			EXPECT_EQ(Lua("return getStaticActorName(0)"), before);
			continue;
		}
		EXPECT_EQ(result, "1");
		const std::string sent = c.sent;
		EXPECT_EQ(got, std::vector<std::string>{Call(Calls::SetStaticActorName::kName, [&](RakNet::BitStream &s) {
			          s.WriteCompressed(uint16_t(0));
			          // The name goes out as a compressed length byte followed by its characters,
			          // with no terminator.
			          s.WriteCompressed(uint8_t(sent.size()));
			          s.Write(sent.data(), unsigned(sent.size()));
		          })});
		EXPECT_EQ(Lua("return getStaticActorName(0)"), sent);
	}
	// A short name after a long one leaves no tail behind.
	Lua("setStaticActorName(0, 'abcdef') setStaticActorName(0, 'xy')");
	// Comparing 8 bytes shows that the setter cleared the old tail of "abcdef" instead of writing
	// over just its start.
	EXPECT_EQ(std::memcmp(Record(0).name, "xy\0\0\0\0\0", 8), 0);
}

TEST_F(ActorTest, BlipIsStoredAsGiven)
{
	CreateFirst();
	// Unlike create, which stores 1 for any true blip, the toggle keeps the byte 2 as given.
	EXPECT_EQ(Lua("return toggleStaticActorBlip(0, 2)"), "2");
	EXPECT_EQ(ReceivedByAll(), std::vector<std::string>{ActorByte(Calls::ToggleStaticActorBlip::kName, 0, 2)});
	EXPECT_EQ(Record(0).blip, 2);
}

TEST_F(ActorTest, RefusedCallsAnswerAsTheirFunctionSays)
{
	CreateFirst();
	// Setters that fail the actor check give no result.
	for (const char *chunk :
	     {"return select('#', setStaticActorSkin(1, 10))", "return select('#', setStaticActorAnimation(1, 10))",
	      "return select('#', setStaticActorName(1, 'x'))", "return select('#', toggleStaticActorBlip(100, 1))",
	      "return select('#', setStaticActorSkin(0))"})
	{
		SCOPED_TRACE(chunk);
		EXPECT_EQ(Lua(chunk), "0");
	}
	EXPECT_EQ(ReceivedByAll(), std::vector<std::string>{});
	// Getters of no actor or with a wrong count give their defaults.
	EXPECT_EQ(Lua("return getStaticActorPos()"), "0,0,0");
	EXPECT_EQ(Lua("return getStaticActorPos(0, 1)"), "0,0,0");
	EXPECT_EQ(Lua("return getStaticActorAngle(), getStaticActorSkin(), getStaticActorAnimation()"), "0,0,0");
	EXPECT_EQ(Lua("return getStaticActorSkin(65536)"), "0"); // 16-bit: -32768, no actor
	EXPECT_EQ(Lua("return getStaticActorName(), getStaticActorName(1)"), "nil,nil");
	// The text '0' is converted to actor id 0, so the real skin and position come back.
	EXPECT_EQ(Lua("return getStaticActorSkin('0'), getStaticActorPos(0)"), "100,1,2,3");
}
