// Spawn classes, their members and the weapon names from the script.
#include <string>

#include "FunctionsFixture.h"

// Exercises the script functions that fill the global spawn class table, and the weapon-name
// lookup, by reading each stored field back and comparing it with the arguments given. Every test
// starts with a running world and one joined player, Ann, whose received calls show that adding
// classes and members sends nothing. AddClass and AddMember build Lua source for the fixture's Lua
// runner. Class and Member then read the resulting records straight out of g_spawnClasses. The
// tests also pin down the order of the checks: a full table or a bad class id answers before any
// range check does.
class SpawnClassTest : public FunctionsTest
{
protected:
	// The base setup runs first, then the world starts, and only then can Ann join.
	void SetUp() override
	{
		FunctionsTest::SetUp();
		StartWorld();
		ann = std::make_unique<CTestPlayer>(AddPlayer("Ann"));
	}

	// A class call with a name, the given last coordinate and interior.
	static std::string AddClass(const std::string &name, const std::string &coord7 = "7",
	                            const std::string &interior = "3")
	{
		// The name is pasted in as Lua source, so callers quote text themselves and can pass
		// expressions such as string.rep or nil. The 300 lets the tests see the third parameter
		// cut to a byte.
		return "return addSpawnClass(" + name + ", 1, 2, 300, 1.5, -2, 3, 4, 5, 6, " + coord7 + ", " + interior + ")";
	}

	// A member call of class 0 (unless given) with the given weapons and x.
	static std::string AddMember(const std::string &weapons = "1, 2, 3", const std::string &x = "1",
	                             const std::string &classId = "0", const std::string &angle = "90")
	{
		std::string w[3];
		size_t at = 0;
		for (std::string &one : w)
		{
			// Each pass takes the text up to the next comma. Once no comma is left, the rest is
			// taken and at moves to the end. With "1, 2, 3" the pieces are "1", " 2" and " 3", and
			// Lua ignores the spaces.
			size_t comma = weapons.find(',', at);
			one = weapons.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
			at = comma == std::string::npos ? weapons.size() : comma + 1;
		}
		// The argument order is class, skin, x, y, z, angle, then weapon and ammo three times. The
		// last argument, which refusals hand back, is therefore the ammo 30.
		return "return addClassMember(" + classId + ", 7, " + x + ", 2, 3, " + angle + ", " + w[0] + ", 10, " + w[1] +
		       ", 20, " + w[2] + ", 30)";
	}

	// Ids index the table directly, so the tests pass only class ids 0 to 9 and member ids 0 to
	// 179, the sizes the refusal tests below reach.
	static const SpawnClassRecord &Class(unsigned int id) { return g_spawnClasses->classes[id]; }
	static const SpawnClassMember &Member(unsigned int classId, unsigned int m)
	{
		return g_spawnClasses->classes[classId].members[m];
	}

	std::unique_ptr<CTestPlayer> ann;
};

TEST_F(SpawnClassTest, AddSpawnClassStoresTheClassAndReturnsItsIndex)
{
	// The first free slot is 0, and a last coordinate of 10000.5 still counts as in range.
	EXPECT_EQ(Lua(AddClass("'Cops'", "10000.5", "18")), "0");
	const SpawnClassRecord &c = Class(0);
	EXPECT_EQ(c.used, 1);
	EXPECT_EQ(std::string(c.name), "Cops");
	EXPECT_EQ(c.param1, 1);
	EXPECT_EQ(c.param2, 2);
	EXPECT_EQ(c.param3, 44); // the byte of 300
	EXPECT_EQ(c.interior, 18);
	EXPECT_EQ(float(c.coord1), 1.5f);
	EXPECT_EQ(float(c.coord2), -2.0f);
	EXPECT_EQ(float(c.coord7), 10000.5f);

	// An empty name becomes one space; a long one is cut.
	EXPECT_EQ(Lua(AddClass("''")), "1");
	// An empty name is stored as a single space rather than left empty.
	EXPECT_EQ(std::string(Class(1).name), " ");
	EXPECT_EQ(Lua(AddClass("string.rep('n', 150)")), "2");
	// A 150-character name is cut to its first 99 characters, and a fresh class has no member in
	// use.
	EXPECT_EQ(std::string(Class(2).name), std::string(99, 'n'));
	EXPECT_EQ(Class(2).members[0].used, 0);
	// A number is accepted as a name and stored as its text.
	EXPECT_EQ(Lua(AddClass("12")), "3");
	EXPECT_EQ(std::string(Class(3).name), "12");

	// Classes reach players only with their download.
	EXPECT_EQ(Received(*ann), std::vector<std::string>{});
}

TEST_F(SpawnClassTest, InteriorFilter)
{
	// The interior is reduced to its low byte before it is checked. 270 becomes 14 and is kept,
	// and 256 becomes 0. 13 and 19 fit in a byte yet are stored as 0.
	struct
	{
		const char *interior;
		uint8_t stored;
	} cases[] = {{"18", 18}, {"12", 12}, {"13", 0}, {"19", 0}, {"256", 0}, {"270", 14}};
	// Every case here is accepted, even when its interior is replaced, so index follows the slot
	// each call should take.
	unsigned int index = 0;
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.interior);
		EXPECT_EQ(Lua(AddClass("'c'", "7", c.interior)), std::to_string(index));
		EXPECT_EQ(Class(index).interior, c.stored);
		index++;
	}
}

TEST_F(SpawnClassTest, AddSpawnClassWithACoordinateOutOfRangeReturnsMinusOne)
{
	// A coordinate out of range stores nothing, and the answer is -1,
	// not the last argument, which is usually 0, a valid index.
	for (const char *coord : {"20000", "-10001", "0/0", "1e39"})
	{
		// Whatever the interior, an out-of-range coordinate gives -1. 20000 and -10001 are too
		// far, 0/0 is NaN, and 1e39 overflows a float.
		for (const char *interior : {"0", "5"})
		{
			SCOPED_TRACE(std::string(coord) + " " + interior);
			EXPECT_EQ(Lua(AddClass("'bad'", coord, interior)), "-1");
			EXPECT_EQ(Class(0).used, 0);
		}
	}
	// The first coordinate is checked like the last one, and select shows that -1 is the only
	// value returned.
	EXPECT_EQ(Lua("return addSpawnClass('bad', 1, 2, 3, 20000, 0, 0, 0, 0, 0, 0, 0)"), "-1");
	EXPECT_EQ(Lua("return addSpawnClass('bad', 1, 2, 3, 20000, 0, 0, 0, 0, 0, 0, 4)"), "-1");
	EXPECT_EQ(Lua("return select('#', addSpawnClass('bad', 1, 2, 3, 20000, 0, 0, 0, 0, 0, 0, 4))"), "1");
	EXPECT_EQ(Class(0).used, 0);
	// The slot stays free for the next class.
	EXPECT_EQ(Lua(AddClass("'good'")), "0");
	// With every class used, the full pool's answer comes first.
	EXPECT_EQ(Lua("for i = 1, 9 do addSpawnClass('c', 1, 2, 3, 1, 2, 3, 4, 5, 6, 7, 0) end "
	              "return addSpawnClass('bad', 1, 2, 3, 20000, 2, 3, 4, 5, 6, 7, 'last')"),
	          "last");
}

TEST_F(SpawnClassTest, AddSpawnClassRefusesOtherwiseWithItsLastArgument)
{
	// A name that is no text makes no class either.
	for (const char *name : {"nil", "{}", "false"})
	{
		SCOPED_TRACE(name);
		// A name that is not text makes the call answer with its last argument, here the interior
		// 5, and store nothing.
		EXPECT_EQ(Lua(AddClass(name, "7", "5")), "5");
		EXPECT_EQ(Class(0).used, 0);
	}
	// Too few arguments also answer with the last one given. Even with none, exactly one value
	// comes back.
	EXPECT_EQ(Lua("return addSpawnClass('short', 1, 2, 3)"), "3");
	EXPECT_EQ(Lua("return select('#', addSpawnClass())"), "1");

	EXPECT_EQ(Lua(AddClass("'good'")), "0");
	// Slot 0 plus nine more fill all ten classes. The eleventh call answers 'last', and class 9
	// keeps the name c.
	EXPECT_EQ(Lua("for i = 1, 9 do addSpawnClass('c', 1, 2, 3, 1, 2, 3, 4, 5, 6, 7, 0) end "
	              "return addSpawnClass('eleventh', 1, 2, 3, 1, 2, 3, 4, 5, 6, 7, 'last')"),
	          "last");
	EXPECT_EQ(std::string(Class(9).name), "c");
}

TEST_F(SpawnClassTest, AddClassMemberStoresTheMemberAndReturnsItsIndex)
{
	// The class itself need not exist.
	EXPECT_EQ(Lua("return addClassMember(256, 70000, 1.5, -2, 3, 10000.9, 26, 100, 27, 200, 28, 4294967295)"), "0");
	// A class id of 256 is stored as class 0, its low byte. The skin keeps its low 16 bits, so
	// 70000 becomes 4464, while the ammo keeps all 32 bits.
	const SpawnClassMember m = Member(0, 0);
	EXPECT_EQ(m.used, 1);
	EXPECT_EQ(m.classId, 0);
	EXPECT_EQ(int(m.skin), 70000 & 0xFFFF);
	EXPECT_EQ(float(m.x), 1.5f);
	EXPECT_EQ(float(m.y), -2.0f);
	EXPECT_EQ(float(m.z), 3.0f);
	EXPECT_EQ(float(m.angle), 10000.9f);
	EXPECT_EQ(m.weapon1, 26);
	EXPECT_EQ(m.weapon2, 27);
	EXPECT_EQ(m.weapon3, 28);
	EXPECT_EQ(uint32_t(m.ammo1), 100u);
	EXPECT_EQ(uint32_t(m.ammo2), 200u);
	EXPECT_EQ(uint32_t(m.ammo3), 4294967295u);
	// Adding a member does not mark its class used.
	EXPECT_EQ(Class(0).used, 0);

	// A skin of -1 keeps its low 16 bits, 65535, and class 9 is accepted.
	EXPECT_EQ(Lua("return addClassMember(9, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)"), "0");
	EXPECT_EQ(int(Member(9, 0).skin), 65535);
	// Class 0 already holds the member added with id 256, so the next one takes index 1.
	EXPECT_EQ(Lua(AddMember()), "1");
	EXPECT_EQ(Received(*ann), std::vector<std::string>{});
}

TEST_F(SpawnClassTest, MemberWeaponFilter)
{
	// The three weapon slots are not filtered alike. 40 is cleared in the first slot but kept in
	// the second, and 200 stays in the third. 35 is cleared in every slot, and the lists mixing 13
	// and 16 come back all 0. 292 is cut to its low byte, 36.
	struct
	{
		const char *weapons;
		uint8_t first, second, third;
	} cases[] = {
	    {"40, 40, 200", 0, 40, 200}, {"36, 36, 36", 36, 36, 36}, {"35, 35, 35", 0, 0, 0},
	    {"13, 16, 13", 0, 0, 0},     {"16, 13, 16", 0, 0, 0},    {"12, 34, 292", 12, 34, 36},
	};
	unsigned int index = 0;
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.weapons);
		EXPECT_EQ(Lua(AddMember(c.weapons)), std::to_string(index));
		EXPECT_EQ(Member(0, index).weapon1, c.first);
		EXPECT_EQ(Member(0, index).weapon2, c.second);
		EXPECT_EQ(Member(0, index).weapon3, c.third);
		index++;
	}
}

TEST_F(SpawnClassTest, AddClassMemberWithAValueOutOfRangeReturnsMinusOne)
{
	// A position or angle out of range stores nothing, and the answer is -1,
	// not the last argument, which is usually 0.
	struct
	{
		const char *x;
		const char *angle;
	} outOfRange[] = {{"10001", "0"}, {"-10001", "0"}, {"0", "10001"}, {"0/0", "0"}, {"0", "-1e39"}};
	for (const auto &c : outOfRange)
	{
		SCOPED_TRACE(std::string(c.x) + " " + c.angle);
		// Each of these values gives -1 and leaves member 0 free: x of 10001 in either direction,
		// an angle of 10001, NaN, and -1e39, which overflows a float.
		EXPECT_EQ(Lua(AddMember("1, 2, 3", c.x, "0", c.angle)), "-1");
		EXPECT_EQ(Member(0, 0).used, 0);
	}
	// A z of 3e9 is refused the same way, with one value only.
	EXPECT_EQ(Lua("return addClassMember(0, 7, 1, 2, 3e9, 0, 0, 0, 0, 0, 0, 0)"), "-1");
	EXPECT_EQ(Lua("return select('#', addClassMember(0, 7, 1, 2, 3e9, 0, 0, 0, 0, 0, 0, 0))"), "1");
	EXPECT_EQ(Member(0, 0).used, 0);
	// The slot stays free for the next member.
	EXPECT_EQ(Lua(AddMember()), "0");
	// A class above 9 or a full class answers first, with the last argument.
	EXPECT_EQ(Lua("return addClassMember(10, 7, 20000, 2, 3, 4, 1, 1, 1, 1, 1, 'ammo3')"), "ammo3");
	// 180 members fill class 6, so the 181st answers with its last argument before its x of 20000
	// is looked at. Class 10 in the line above answers the same way.
	EXPECT_EQ(Lua("for i = 1, 180 do addClassMember(6, 7, 1, 2, 3, 4, 1, 1, 1, 1, 1, 1) end "
	              "return addClassMember(6, 7, 20000, 2, 3, 4, 1, 1, 1, 1, 1, 'ammo3')"),
	          "ammo3");
}

TEST_F(SpawnClassTest, AddClassMemberRefusesOtherwiseWithItsLastArgument)
{
	for (const char *classId : {"10", "266", "-1"})
	{
		SCOPED_TRACE(classId);
		// Class 10, class 266 (whose low byte is 10) and class -1 are refused with the last
		// argument, the ammo 30, even though 256 was accepted as 0.
		EXPECT_EQ(Lua(AddMember("1, 2, 3", "1", classId)), "30");
	}
	// Too few arguments answer with the last one given, here 3.
	EXPECT_EQ(Lua("return addClassMember(0, 7, 1, 2, 3)"), "3");

	EXPECT_EQ(Lua("for i = 1, 180 do addClassMember(4, 7, 1, 2, 3, 4, 1, 1, 1, 1, 1, 1) end "
	              "return addClassMember(4, 7, 1, 2, 3, 4, 1, 1, 1, 1, 1, 'ammo3')"),
	          "ammo3");
	// Members take indexes 0 to 179. With class 4 full, class 5 still hands out its own index 0.
	EXPECT_EQ(Member(4, 179).used, 1);
	EXPECT_EQ(Lua(AddMember("1, 2, 3", "1", "5")), "0");
}

TEST_F(SpawnClassTest, WeaponNames)
{
	struct
	{
		const char *weapon;
		const char *name;
	} cases[] = {
	    {"0", "Punch/Kick"},
	    {"1", "Brass Knuckles"},
	    {"257", "Brass Knuckles"},
	    {"12", "Grenades"},
	    {"13", ""},
	    {"14", "Tear Gas"},
	    {"16", ""},
	    {"34", ""},
	    {"35", "Helicopter Gun"},
	    {"36", "Camera"},
	    {"37", ""},
	    {"39", "Collision"},
	    {"41", "Splat"},
	    {"43", "Drowned"},
	    {"44", ""},
	    {"49", ""},
	    {"50", "Splat"},
	    {"51", "Explosion"},
	    {"52", ""},
	    {"255", ""},
	    {"-1", ""},
	    {"'17'", "Colt 45"},
	    {"33.9", "Minigun"},
	};
	// The id is reduced to a byte, so 257 names the same weapon as 1, and -1 becomes 255, which
	// has no name. Text ids are converted, and 33.9 is truncated to 33.
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.weapon);
		EXPECT_EQ(Lua(std::string("return '[' .. getWeaponName(") + c.weapon + ") .. ']'"),
		          std::string("[") + c.name + "]");
	}
	// With no argument, or with two, the answer is the number 255 rather than a name.
	EXPECT_EQ(Lua("return getWeaponName(), type(getWeaponName())"), "255,number");
	EXPECT_EQ(Lua("return getWeaponName(1, 2)"), "255");
}
