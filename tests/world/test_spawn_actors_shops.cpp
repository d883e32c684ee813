// Static actors, weapon-shop offers and spawn classes: their wire layouts,
// slot rules and the checks that refuse bad values.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "world/Ammunation.h"
#include "world/SpawnClassPool.h"
#include "world/StaticActorPool.h"

namespace
{

// Pairs a field's measured offset with the offset the wire layout gives it, so one table can check
// a whole record and name the field that moved.
struct FieldOffset
{
	const char *field;
	size_t actual;
	size_t expected;
};

// Uses EXPECT rather than ASSERT, so every misplaced field in a record is reported in one run,
// each tagged with its name.
void ExpectOffsets(const std::vector<FieldOffset> &fields)
{
	for (const FieldOffset &f : fields)
		EXPECT_EQ(f.actual, f.expected) << f.field;
}

// Copies the object's bytes out with memcpy and tests every one, including bytes no field names.
// Used to show that Remove, or a refused Add, leaves a record blank.
template <class T> bool IsAllZero(const T &value)
{
	unsigned char bytes[sizeof(T)];
	std::memcpy(bytes, &value, sizeof(T));
	for (unsigned char b : bytes)
		if (b != 0)
			return false;
	return true;
}

// Reads four bytes as an unsigned 32-bit value, lowest byte first, whatever the host's byte order.
// For example, bytes 10 27 00 00 (hex) give 0x2710, which is 10000.
uint32_t ReadU32(const unsigned char *bytes)
{
	return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

} // namespace

TEST(SpawnActorShopLayout, RecordsMatchTheirWireLayout)
{
	// The offsets run with no gaps, so the record is packed: a one-byte skin, four 4-byte floats
	// at 1, 5, 9 and 13, two single bytes at 17 and 18, and the name from byte 19 to the end,
	// which is 40 bytes.
	EXPECT_EQ(sizeof(StaticActorRecord), 59u);
	ExpectOffsets({
	    {"skin", offsetof(StaticActorRecord, skin), 0},
	    {"x", offsetof(StaticActorRecord, x), 1},
	    {"y", offsetof(StaticActorRecord, y), 5},
	    {"z", offsetof(StaticActorRecord, z), 9},
	    {"angle", offsetof(StaticActorRecord, angle), 13},
	    {"animation", offsetof(StaticActorRecord, animation), 17},
	    {"blip", offsetof(StaticActorRecord, blip), 18},
	    {"name", offsetof(StaticActorRecord, name), 19},
	});

	// 180 bytes of 9-byte offers make 20 offers. The tests below index them as four shops of five.
	EXPECT_EQ(sizeof(ShopOffer), 9u);
	EXPECT_EQ(sizeof(CAmmunationData::offers), 180u);
	ExpectOffsets({
	    {"weapon", offsetof(ShopOffer, weapon), 0},
	    {"price", offsetof(ShopOffer, price), 1},
	    {"ammo", offsetof(ShopOffer, ammo), 5},
	});

	EXPECT_EQ(sizeof(SpawnClassMember), 35u);
	ExpectOffsets({
	    {"member used", offsetof(SpawnClassMember, used), 0},
	    {"classId", offsetof(SpawnClassMember, classId), 1},
	    {"member x", offsetof(SpawnClassMember, x), 2},
	    {"member y", offsetof(SpawnClassMember, y), 6},
	    {"member z", offsetof(SpawnClassMember, z), 10},
	    {"member angle", offsetof(SpawnClassMember, angle), 14},
	    {"member skin", offsetof(SpawnClassMember, skin), 18},
	    {"weapon1", offsetof(SpawnClassMember, weapon1), 20},
	    {"weapon2", offsetof(SpawnClassMember, weapon2), 21},
	    {"weapon3", offsetof(SpawnClassMember, weapon3), 22},
	    {"ammo1", offsetof(SpawnClassMember, ammo1), 23},
	    {"ammo2", offsetof(SpawnClassMember, ammo2), 27},
	    {"ammo3", offsetof(SpawnClassMember, ammo3), 31},
	});

	// Members start at byte 133. That leaves 6300 bytes for them, room for 180 members of 35
	// bytes. The name takes bytes 33 to 132, which is 100 bytes.
	EXPECT_EQ(sizeof(SpawnClassRecord), 6433u);
	ExpectOffsets({
	    {"class used", offsetof(SpawnClassRecord, used), 0},
	    {"coord1", offsetof(SpawnClassRecord, coord1), 1},
	    {"coord2", offsetof(SpawnClassRecord, coord2), 5},
	    {"coord3", offsetof(SpawnClassRecord, coord3), 9},
	    {"coord4", offsetof(SpawnClassRecord, coord4), 13},
	    {"coord5", offsetof(SpawnClassRecord, coord5), 17},
	    {"coord6", offsetof(SpawnClassRecord, coord6), 21},
	    {"coord7", offsetof(SpawnClassRecord, coord7), 25},
	    {"param1", offsetof(SpawnClassRecord, param1), 29},
	    {"param2", offsetof(SpawnClassRecord, param2), 30},
	    {"param3", offsetof(SpawnClassRecord, param3), 31},
	    {"interior", offsetof(SpawnClassRecord, interior), 32},
	    {"class name", offsetof(SpawnClassRecord, name), 33},
	    {"members", offsetof(SpawnClassRecord, members), 133},
	});
}

// --- Static actors -------------------------------------------------------

TEST(StaticActorPool, AddsToTheLowestFreeSlotUntilFull)
{
	std::unique_ptr<CStaticActorPool> pool(new CStaticActorPool);
	// Slots are handed out in order from 0, with skins counting up from 1 because skin 0 is
	// refused. Once every slot is taken, Add returns -1.
	for (unsigned int i = 0; i < MAX_STATIC_ACTORS; i++)
		ASSERT_EQ(pool->Add(uint8_t(1 + i), 1.0f, 2.0f, 3.0f, 90.0f, 1), int(i));
	EXPECT_EQ(pool->Add(7, 0.0f, 0.0f, 0.0f, 0.0f, 0), -1);

	// Freeing a slot in the middle makes it the lowest free one, so the next Add lands at 42 and
	// not past the end.
	EXPECT_EQ(pool->Remove(42), 1);
	EXPECT_EQ(pool->Add(9, -4.5f, 6.0f, 7.25f, 180.0f, 0), 42);
	// Add sets skin, position and angle from its arguments. Animation and name are not among the
	// arguments, so they stay as Remove left them: zero.
	StaticActorRecord actor = pool->records[42];
	EXPECT_EQ(actor.skin, 9);
	EXPECT_EQ(float(actor.x), -4.5f);
	EXPECT_EQ(float(actor.y), 6.0f);
	EXPECT_EQ(float(actor.z), 7.25f);
	EXPECT_EQ(float(actor.angle), 180.0f);
	EXPECT_EQ(actor.animation, 0);
	EXPECT_EQ(actor.blip, 0);
	EXPECT_STREQ(actor.name, "");
}

TEST(StaticActorPool, RemoveZeroFillsAndRefusesBadOrFreeIds)
{
	std::unique_ptr<CStaticActorPool> pool(new CStaticActorPool);
	ASSERT_EQ(pool->Add(50, 1.0f, 2.0f, 3.0f, 4.0f, 1), 0);
	// These fields are set directly, outside Add, so the check below shows that Remove clears
	// every byte and not only the ones Add wrote.
	pool->records[0].animation = 12;
	std::strcpy(pool->records[0].name, "Guard");

	EXPECT_EQ(pool->Remove(0), 1);
	EXPECT_TRUE(IsAllZero(pool->records[0]));

	const uint16_t refused[] = {0, 1, 99, 100, 65535};
	for (uint16_t id : refused)
		EXPECT_EQ(pool->Remove(id), 0) << id;
}

TEST(StaticActorPool, SkinZeroIsRefusedAndLeavesTheSlotFree)
{
	std::unique_ptr<CStaticActorPool> pool(new CStaticActorPool);
	// Skin 0 is refused with -1, and the slot stays all zero. Remove then finds nothing at 0, and
	// the next valid Add still gets slot 0.
	EXPECT_EQ(pool->Add(0, 1.0f, 2.0f, 3.0f, 4.0f, 1), -1);
	EXPECT_TRUE(IsAllZero(pool->records[0]));
	EXPECT_EQ(pool->Remove(0), 0);
	EXPECT_EQ(pool->Add(3, 0.0f, 0.0f, 0.0f, 0.0f, 0), 0);
}

TEST(StaticActorPool, AddKeepsTheNameOfASlotFreedBySkinZero)
{
	// A script that frees an actor by setting its skin to 0 leaves the name;
	// the next actor in that slot shows it.
	std::unique_ptr<CStaticActorPool> pool(new CStaticActorPool);
	ASSERT_EQ(pool->Add(20, 0.0f, 0.0f, 0.0f, 0.0f, 0), 0);
	std::strcpy(pool->records[0].name, "Vendor");
	// Setting the skin to 0 by hand frees the slot without the zero fill that Remove does. Add
	// then writes its own fields but not the name, so the old name remains.
	pool->records[0].skin = 0;
	EXPECT_EQ(pool->Add(21, 0.0f, 0.0f, 0.0f, 0.0f, 0), 0);
	EXPECT_STREQ(pool->records[0].name, "Vendor");
}

// --- Weapon shops --------------------------------------------------------

TEST(Ammunation, StartsWithTheBuiltInOffersInWireOrder)
{
	std::unique_ptr<CAmmunationData> shops(new CAmmunationData);
	// The first offer of shop one. Price and ammo are read through uint32_t casts because the
	// fields sit at odd offsets in a packed record.
	ShopOffer first = shops->offers[0][0];
	EXPECT_EQ(first.weapon, 17);
	EXPECT_EQ(uint32_t(first.ammo), 500u);
	EXPECT_EQ(uint32_t(first.price), 10000u);

	// Shop s, offer o at byte ((s - 1) x 5 + (o - 1)) x 9 of the table.
	struct Case
	{
		unsigned int shop, offer;
		uint8_t weapon;
		uint32_t price, ammo;
	};
	const Case cases[] = {
	    {1, 5, 31, 15000, 5000}, {2, 1, 2, 500, 1}, {3, 3, 14, 500, 1}, {4, 2, 26, 8500, 1200}, {4, 5, 21, 9300, 450},
	};
	// Copying the table to plain bytes checks the wire layout directly: each offer is found by
	// arithmetic, not by array indexing. For shop 4, offer 5, the offer starts at (3 x 5 + 4) x 9
	// = 171, the last nine bytes, with the price at 172 and the ammo at 176.
	unsigned char table[180];
	std::memcpy(table, shops->offers, sizeof(table));
	for (const Case &c : cases)
	{
		SCOPED_TRACE(testing::Message() << "shop " << c.shop << " offer " << c.offer);
		const unsigned char *offer = table + ((c.shop - 1) * 5 + (c.offer - 1)) * 9;
		EXPECT_EQ(offer[0], c.weapon);
		EXPECT_EQ(ReadU32(offer + 1), c.price);
		EXPECT_EQ(ReadU32(offer + 5), c.ammo);
	}
}

TEST(Ammunation, SetWeaponChecksShopOfferAndWeapon)
{
	struct Case
	{
		uint8_t shop, offer, weapon;
		int result;
	};
	// Shops run from 1 to 4 and offers from 1 to 5, so shops 0 and 5 and offers 0 and 6 are
	// refused. Of the weapons tried, 13, 16, 30, 35 and 255 are refused, and 0, 29 and 34 are
	// accepted.
	const Case cases[] = {
	    {0, 1, 20, 0}, {5, 1, 20, 0}, {1, 0, 20, 0},  {1, 6, 20, 0}, {1, 1, 13, 0}, {1, 1, 16, 0},
	    {1, 1, 30, 0}, {1, 1, 35, 0}, {1, 1, 255, 0}, {1, 1, 34, 1}, {4, 5, 29, 1}, {2, 3, 0, 1},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(testing::Message() << "shop " << int(c.shop) << " offer " << int(c.offer) << " weapon "
		                                << int(c.weapon));
		std::unique_ptr<CAmmunationData> shops(new CAmmunationData);
		// A second, untouched object serves as the reference: a refused call must leave all 180
		// bytes equal to the built-in table.
		CAmmunationData fresh;
		EXPECT_EQ(shops->SetWeapon(c.shop, c.offer, c.weapon, 777, 33), c.result);
		if (c.result == 0)
		{
			EXPECT_EQ(std::memcmp(shops->offers, fresh.offers, sizeof(fresh.offers)), 0);
			continue;
		}
		// Shop and offer are one-based in the call and zero-based in the array.
		ShopOffer stored = shops->offers[c.shop - 1][c.offer - 1];
		EXPECT_EQ(stored.weapon, c.weapon);
		EXPECT_EQ(uint32_t(stored.price), 777u);
		EXPECT_EQ(uint32_t(stored.ammo), 33u);
	}
}

TEST(Ammunation, SetWeaponCapsAmmunition)
{
	// Any ammo amount above 10000 is stored as 10000, up to the largest 32-bit value. Amounts up
	// to 10000 are stored unchanged.
	const uint32_t cases[][2] = {{9999, 9999}, {10000, 10000}, {10001, 10000}, {25000, 10000}, {0xFFFFFFFFu, 10000}};
	for (const auto &c : cases)
	{
		CAmmunationData shops;
		EXPECT_EQ(shops.SetWeapon(2, 4, 22, 100, c[0]), 1);
		// Shop 2, offer 4 sits at offers[1][3].
		ShopOffer stored = shops.offers[1][3];
		EXPECT_EQ(uint32_t(stored.ammo), c[1]) << c[0];
	}
}

// --- Spawn classes -------------------------------------------------------

namespace
{

// A value for the range check, and whether AddClass and AddMember must accept it.
struct RangeCase
{
	const char *label;
	float value;
	bool passes;
};

// The accepted magnitude lies between 10000.9 and 10001. NaN and both infinities are refused, as
// well as values beyond the range.
const RangeCase kRangeCases[] = {
    {"0", 0.0f, true},
    {"10000", 10000.0f, true},
    {"10000.9", 10000.9f, true},
    {"-10000.9", -10000.9f, true},
    {"10001", 10001.0f, false},
    {"-10001", -10001.0f, false},
    {"20000", 20000.0f, false},
    {"3e9", 3e9f, false},
    {"NaN", std::numeric_limits<float>::quiet_NaN(), false},
    {"+inf", std::numeric_limits<float>::infinity(), false},
    {"-inf", -std::numeric_limits<float>::infinity(), false},
};

// Puts value at position `at` of the seven class coordinates.
int AddClassWith(CSpawnClassPool &pool, unsigned int at, float value)
{
	// Only the chosen coordinate differs from small in-range values, so a refusal can be laid on
	// that coordinate alone.
	float c[7] = {1, 2, 3, 4, 5, 6, 7};
	c[at] = value;
	return pool.AddClass("Cops", 1, 2, 3, c[0], c[1], c[2], c[3], c[4], c[5], c[6], 4);
}

// Puts value at position `at` of x, y, z, angle.
int AddMemberWith(CSpawnClassPool &pool, unsigned int at, float value)
{
	// As above, for a member of class 0 with skin 100 and three weapon-and-ammo pairs. Only the
	// chosen field of x, y, z and angle varies.
	float c[4] = {1, 2, 3, 4};
	c[at] = value;
	return pool.AddMember(0, 100, c[0], c[1], c[2], c[3], 1, 10, 2, 20, 3, 30);
}

} // namespace

TEST(SpawnClassPool, RangeTestRefusesEveryCheckedValue)
{
	std::unique_ptr<CSpawnClassPool> pool(new CSpawnClassPool);
	for (const RangeCase &c : kRangeCases)
	{
		SCOPED_TRACE(c.label);
		for (unsigned int at = 0; at < 7; at++)
		{
			// A passing add takes class 0, the lowest free one. Clearing used frees it again, so
			// every call tries the same slot.
			int result = AddClassWith(*pool, at, c.value);
			if (c.passes)
			{
				EXPECT_EQ(result, 0) << "coord" << at + 1;
				pool->classes[0].used = 0;
			}
			else
				EXPECT_EQ(result, -1) << "coord" << at + 1;
			// This runs after both outcomes, so a refused add must never mark class 0 used.
			EXPECT_EQ(pool->classes[0].used, 0);
		}
		for (unsigned int at = 0; at < 4; at++)
		{
			int result = AddMemberWith(*pool, at, c.value);
			if (c.passes)
			{
				EXPECT_EQ(result, 0) << "member field " << at;
				// The same reset for member 0, so each member check also starts from a free slot.
				pool->classes[0].members[0].used = 0;
			}
			else
				EXPECT_EQ(result, -1) << "member field " << at;
			EXPECT_EQ(pool->classes[0].members[0].used, 0);
		}
	}
}

TEST(SpawnClassPool, AddClassStoresTheFieldsInTheLowestFreeClass)
{
	std::unique_ptr<CSpawnClassPool> pool(new CSpawnClassPool);
	for (unsigned int i = 0; i < MAX_SPAWN_CLASSES; i++)
		ASSERT_EQ(pool->AddClass("Class", 9, 8, 7, 1.5f, -2.5f, 3, 4, 5, 6, 10000.5f, uint8_t(i)), int(i));
	// A snapshot of the last class. A refused add on a full pool must leave it byte for byte the
	// same.
	SpawnClassRecord before = pool->classes[9];
	EXPECT_EQ(pool->AddClass("Extra", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), -1);
	EXPECT_EQ(std::memcmp(&before, &pool->classes[9], sizeof(before)), 0);

	// Class 3 is told apart by its interior, which the loop set to the index. coord7 holds
	// 10000.5, inside the range.
	SpawnClassRecord stored = pool->classes[3];
	EXPECT_EQ(stored.used, 1);
	EXPECT_EQ(stored.param1, 9);
	EXPECT_EQ(stored.param2, 8);
	EXPECT_EQ(stored.param3, 7);
	EXPECT_EQ(float(stored.coord1), 1.5f);
	EXPECT_EQ(float(stored.coord2), -2.5f);
	EXPECT_EQ(float(stored.coord7), 10000.5f);
	EXPECT_EQ(stored.interior, 3);
	EXPECT_STREQ(stored.name, "Class");
}

TEST(SpawnClassPool, NamesAreCutAt99CharactersAndNeverReachTheMembers)
{
	struct Case
	{
		size_t length;
		size_t stored;
	};
	const Case cases[] = {{0, 1}, {1, 1}, {99, 99}, {100, 99}, {250, 99}};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.length);
		std::unique_ptr<CSpawnClassPool> pool(new CSpawnClassPool);
		// A member added before its class must survive the class's name.
		ASSERT_EQ(pool->AddMember(0, 77, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10), 0);
		SpawnClassMember member = pool->classes[0].members[0];

		std::string name(c.length, 'n');
		ASSERT_EQ(pool->AddClass(name.c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
		// An empty name is stored as a single space. Other names keep at most 99 characters, and
		// byte 100 holds the terminator. The memcmp then checks that member 0, which follows the
		// name at byte 133, is untouched.
		std::string expected = c.length == 0 ? " " : name.substr(0, c.stored);
		EXPECT_EQ(std::string(pool->classes[0].name), expected);
		EXPECT_EQ(pool->classes[0].name[MAX_SPAWN_CLASS_NAME], '\0');
		EXPECT_EQ(std::memcmp(&member, &pool->classes[0].members[0], sizeof(member)), 0);
	}
}

TEST(SpawnClassPool, AddMemberFillsTheLowestFreeMemberOfAnyClass)
{
	std::unique_ptr<CSpawnClassPool> pool(new CSpawnClassPool);
	// The class itself need not exist.
	EXPECT_EQ(pool->AddMember(7, 0x1234, 1.0f, 2.0f, 3.0f, 90.0f, 24, 100, 31, 200, 40, 300), 0);
	EXPECT_EQ(pool->classes[7].used, 0);
	SpawnClassMember m = pool->classes[7].members[0];
	EXPECT_EQ(m.used, 1);
	EXPECT_EQ(m.classId, 7);
	EXPECT_EQ(float(m.x), 1.0f);
	EXPECT_EQ(float(m.y), 2.0f);
	EXPECT_EQ(float(m.z), 3.0f);
	EXPECT_EQ(float(m.angle), 90.0f);
	// 0x1234 needs more than one byte. The two-byte skin field at offset 18 keeps it whole.
	EXPECT_EQ(int(m.skin), 0x1234);
	EXPECT_EQ(m.weapon1, 24);
	EXPECT_EQ(uint32_t(m.ammo1), 100u);
	EXPECT_EQ(m.weapon2, 31);
	EXPECT_EQ(uint32_t(m.ammo2), 200u);
	EXPECT_EQ(m.weapon3, 40);
	EXPECT_EQ(uint32_t(m.ammo3), 300u);

	// Members 1 onward fill in order. When the class is full, FindFreeMember and AddMember both
	// give -1, while class 8 keeps its own members and starts at 0.
	for (unsigned int i = 1; i < MAX_CLASS_MEMBERS; i++)
		ASSERT_EQ(pool->AddMember(7, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), int(i));
	EXPECT_EQ(pool->FindFreeMember(7), -1);
	EXPECT_EQ(pool->AddMember(7, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), -1);
	EXPECT_EQ(pool->AddMember(8, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);

	// Class ids past the last class, 10 and 255, are refused by both calls.
	const uint8_t badClasses[] = {10, 255};
	for (uint8_t c : badClasses)
	{
		EXPECT_EQ(pool->FindFreeMember(c), -1);
		EXPECT_EQ(pool->AddMember(c, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), -1);
	}
}
