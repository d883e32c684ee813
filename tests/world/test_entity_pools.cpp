// The object, pickup, marker and icon pools: record layouts that go onto the
// wire raw, capacities, lowest-slot reuse, zero-fill on remove, the pickup
// limits, the marker kind checks and the per-player rows.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "game/netgame.h"
#include "world/IconPools.h"
#include "world/MarkerPool.h"
#include "world/ObjectPools.h"
#include "world/PickupPools.h"
#include "world/PlayerPool.h"

namespace
{

// Raw record memory as a byte vector, so two records compare byte for byte and gtest prints every
// differing byte.
typedef std::vector<unsigned char> Bytes;

// Raw bytes of count records, as the download would send them.
template <class Record> Bytes RecordBytes(const Record *records, size_t count = 1)
{
	// Views count consecutive records as bytes; the caller keeps count within the array it points
	// into, or the copy reads past it.
	const unsigned char *p = reinterpret_cast<const unsigned char *>(records);
	// Copies sizeof(Record) * count bytes, so a field a call should not have written still shows
	// up as a difference.
	return Bytes(p, p + sizeof(Record) * count);
}

// True for an empty vector as well; callers use it on records and rows that always have at least
// one byte.
bool AllZero(const Bytes &bytes)
{
	for (unsigned char b : bytes)
		if (b)
			return false;
	return true;
}

// ---------------------------------------------------------------------------
// Layouts.

struct FieldCase
{
	// Label streamed on failure so the mismatching field is named.
	const char *field;
	// Offset measured by offsetof on the compiled struct.
	size_t offset;
	// Offset the wire layout puts the field at.
	size_t expected;
};

TEST(EntityPoolRecords, SizesAndOffsetsMatchTheWireLayout)
{
	// 29 bytes is a 4-byte model, six 4-byte floats and a 1-byte interior (4 + 24 + 1), so none of
	// these records may carry padding; the other three sizes are likewise the plain sums of their
	// fields.
	EXPECT_EQ(sizeof(ObjectRecord), 29u);
	EXPECT_EQ(sizeof(PickupRecord), 22u);
	EXPECT_EQ(sizeof(MarkerRecord), 20u);
	EXPECT_EQ(sizeof(IconRecord), 21u);

	// Each entry pairs a field's real offset with its wire offset; together with the sizes above
	// this pins every byte of the four records.
	const FieldCase cases[] = {
	    {"ObjectRecord.model", offsetof(ObjectRecord, model), 0},
	    {"ObjectRecord.x", offsetof(ObjectRecord, x), 4},
	    {"ObjectRecord.y", offsetof(ObjectRecord, y), 8},
	    {"ObjectRecord.z", offsetof(ObjectRecord, z), 12},
	    {"ObjectRecord.rotX", offsetof(ObjectRecord, rotX), 16},
	    {"ObjectRecord.rotY", offsetof(ObjectRecord, rotY), 20},
	    {"ObjectRecord.rotZ", offsetof(ObjectRecord, rotZ), 24},
	    {"ObjectRecord.interior", offsetof(ObjectRecord, interior), 28},
	    {"PickupRecord.kind", offsetof(PickupRecord, kind), 0},
	    {"PickupRecord.type", offsetof(PickupRecord, type), 1},
	    {"PickupRecord.model", offsetof(PickupRecord, model), 2},
	    {"PickupRecord.amount", offsetof(PickupRecord, amount), 6},
	    {"PickupRecord.x", offsetof(PickupRecord, x), 10},
	    {"PickupRecord.y", offsetof(PickupRecord, y), 14},
	    {"PickupRecord.z", offsetof(PickupRecord, z), 18},
	    {"MarkerRecord.type", offsetof(MarkerRecord, type), 0},
	    {"MarkerRecord.red", offsetof(MarkerRecord, red), 1},
	    {"MarkerRecord.green", offsetof(MarkerRecord, green), 2},
	    {"MarkerRecord.blue", offsetof(MarkerRecord, blue), 3},
	    {"MarkerRecord.x", offsetof(MarkerRecord, x), 4},
	    {"MarkerRecord.y", offsetof(MarkerRecord, y), 8},
	    {"MarkerRecord.z", offsetof(MarkerRecord, z), 12},
	    {"MarkerRecord.radius", offsetof(MarkerRecord, radius), 16},
	    {"IconRecord.used", offsetof(IconRecord, used), 0},
	    {"IconRecord.flag", offsetof(IconRecord, flag), 1},
	    {"IconRecord.size", offsetof(IconRecord, size), 2},
	    {"IconRecord.kind", offsetof(IconRecord, kind), 3},
	    {"IconRecord.x", offsetof(IconRecord, x), 4},
	    {"IconRecord.y", offsetof(IconRecord, y), 8},
	    {"IconRecord.z", offsetof(IconRecord, z), 12},
	    {"IconRecord.red", offsetof(IconRecord, red), 16},
	    {"IconRecord.green", offsetof(IconRecord, green), 17},
	    {"IconRecord.blue", offsetof(IconRecord, blue), 18},
	    {"IconRecord.alpha", offsetof(IconRecord, alpha), 19},
	    {"IconRecord.flashing", offsetof(IconRecord, flashing), 20},
	};
	// The loop checks all entries, so one run reports every moved field rather than stopping at
	// the first.
	for (const FieldCase &c : cases)
		EXPECT_EQ(c.offset, c.expected) << c.field;
}

// The bytes of a weapon pickup as the download sends them: little-endian
// integers and IEEE floats at the offsets above.
TEST(EntityPoolRecords, PickupBytesAreLittleEndian)
{
	// A pool of its own, with no network game, since a global pickup is added without asking about
	// players.
	std::unique_ptr<CGlobalPickupPool> pool(new CGlobalPickupPool);
	// The first add takes slot 0 and reports 1; the ammunition 0x01020304 sits under the cap, so
	// it is stored unchanged and its byte order is visible.
	ASSERT_EQ(pool->AddWeapon(31, 0x01020304, 1.0f, -2.0f, 0.5f), 1);
	// Byte 0 is the kind and byte 1 the type, 3 as for every weapon pickup below; model 31 is 1F
	// 00 00 00 written as decimal 31, the amount 0x01020304 is 04 03 02 01, and the floats 1.0,
	// -2.0 and 0.5 are 0x3F800000, 0xC0000000 and 0x3F000000 stored low byte first.
	const Bytes expected = {2, 3, 31, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0, 0, 0, 0, 0x3F};
	EXPECT_EQ(RecordBytes(pool->Get(0)), expected);
}

// ---------------------------------------------------------------------------
// Pools that need the player pool: a network game that is never started, with
// the test marking players present.

class EntityPoolTest : public ::testing::Test
{
protected:
	// Each test gets a network game that is built but never initialised, plus a fresh set of
	// pools, so no state carries over between tests.
	void SetUp() override
	{
		// Created first because the local pools check player presence through g_netGame's player
		// pool.
		g_netGame = new CNetGame;
		objects.reset(new CGlobalObjectPool);
		localObjects.reset(new CLocalObjectPool);
		pickups.reset(new CGlobalPickupPool);
		localPickups.reset(new CLocalPickupPool);
		markers.reset(new CGlobalMarkerPool);
		icons.reset(new CGlobalIconPool);
		localIcons.reset(new CLocalIconPool);
	}

	void TearDown() override
	{
		// SetPresent sets flags without creating players, so they are cleared before the game and
		// its pool are deleted; the pool then goes away with no slot marked present that New never
		// filled.
		std::memset(g_netGame->playerPool->present, 0, sizeof(g_netGame->playerPool->present));
		delete g_netGame;
		g_netGame = nullptr;
	}

	// Writes the presence flag directly, with no call to New, so only the presence check the pools
	// make changes; id has to lie inside the present array.
	void SetPresent(unsigned int id, bool present) { g_netGame->playerPool->present[id] = present ? 1 : 0; }

	// The pools are owned by the fixture and replaced in every SetUp, so each starts all zero.
	std::unique_ptr<CGlobalObjectPool> objects;
	std::unique_ptr<CLocalObjectPool> localObjects;
	std::unique_ptr<CGlobalPickupPool> pickups;
	std::unique_ptr<CLocalPickupPool> localPickups;
	std::unique_ptr<CGlobalMarkerPool> markers;
	std::unique_ptr<CGlobalIconPool> icons;
	std::unique_ptr<CLocalIconPool> localIcons;
};

// One global pool seen through the operations every pool has.
struct GlobalPoolCase
{
	// Printed through SCOPED_TRACE so a failure names its pool.
	const char *name;
	// Number of slots; ids 0 to capacity - 1 are valid.
	unsigned int capacity;
	// Reports whether the add took a slot, so pools whose Add returns nothing fit the same shape.
	std::function<int()> add; // 1 or 0
	// 1 when a used slot was freed, 0 when the id was refused.
	std::function<int(unsigned int)> remove;
	// Lowest free slot, or -1 when the pool is full.
	std::function<int()> freeSlot;
	// Every record of the pool, used to prove that a refused call changed nothing.
	std::function<Bytes()> bytes;              // the whole pool
	// One record, used for the zero-fill check after a removal.
	std::function<Bytes(unsigned int)> record; // one record
};

// The lambdas capture the pools by reference, so the returned cases are only valid while the
// fixture's pools live; the tests use them inside one loop.
std::vector<GlobalPoolCase> GlobalPools(CGlobalObjectPool &objects, CGlobalPickupPool &pickups,
                                        CGlobalMarkerPool &markers, CGlobalIconPool &icons)
{
	// Markers alternate kinds: checkpoints and coronas share the slots.
	auto markerAdd = [&markers]() {
		// The slot the add is about to take decides the kind: slot 0 gets a checkpoint, slot 1 a
		// corona, slot 2 a checkpoint, and so on.
		int slot = markers.GetFreeSlot();
		// Both adds report 1 or 0, which is what the case table expects.
		return slot % 2 ? markers.AddCorona(1, 2, 3, 4, 5, 6) : markers.AddCheckpoint(1, 2, 3, 4);
	};
	auto markerRemove = [&markers](unsigned int id) {
		// Bitwise or runs both removes; since each one refuses the other kind, at most one can
		// succeed, and the result is 1 exactly when the slot held either kind.
		return markers.RemoveCheckpoint(uint8_t(id)) | markers.RemoveCorona(uint8_t(id));
	};
	return {
	    {"objects", MAX_GLOBAL_OBJECTS,
	     [&objects]() {
		     // Add has no result: report whether it took a slot.
		     int slot = objects.GetFreeSlot();
		     // The model 7 is not zero, so the object counts as used (see
		     // ObjectOfModelZeroLeavesItsSlotFree).
		     objects.Add(7, 1, 2, 3, 4, 5, 6, 8);
		     // Success is read off the free slot moving on: from 0 before to 1 after gives 1; on a
		     // full pool the slot is -1 before, so the result is 0.
		     return slot >= 0 && objects.GetFreeSlot() != slot ? 1 : 0;
	     },
	     [&objects](unsigned int id) { return objects.Remove(uint16_t(id)); },
	     [&objects]() { return objects.GetFreeSlot(); },
	     [&objects]() { return RecordBytes(objects.records, MAX_GLOBAL_OBJECTS); },
	     [&objects](unsigned int id) { return RecordBytes(objects.Get(id)); }},
	    {"pickups", MAX_GLOBAL_PICKUPS, [&pickups]() { return pickups.AddCash(9, 1, 2, 3); },
	     [&pickups](unsigned int id) { return pickups.Remove(uint8_t(id)); },
	     [&pickups]() { return pickups.GetFreeSlot(); },
	     [&pickups]() { return RecordBytes(pickups.records, MAX_GLOBAL_PICKUPS); },
	     [&pickups](unsigned int id) { return RecordBytes(pickups.Get(id)); }},
	    {"markers", MAX_GLOBAL_MARKERS, markerAdd, markerRemove, [&markers]() { return markers.GetFreeSlot(); },
	     [&markers]() { return RecordBytes(markers.records, MAX_GLOBAL_MARKERS); },
	     [&markers](unsigned int id) { return RecordBytes(markers.Get(id)); }},
	    {"icons", MAX_GLOBAL_ICONS, [&icons]() { return icons.Add(1, 2, 3, 4, 5, 1); },
	     [&icons](unsigned int id) { return icons.Remove(uint16_t(id)); }, [&icons]() { return icons.GetFreeSlot(); },
	     [&icons]() { return RecordBytes(icons.records, MAX_GLOBAL_ICONS); },
	     [&icons](unsigned int id) { return RecordBytes(icons.Get(id)); }},
	};
}

// For each pool, filling slots in order shows that adds take the lowest free slot, and that a full
// pool is left untouched by both a refused add and a refused remove.
TEST_F(EntityPoolTest, FullGlobalPoolRefusesTheNextAddAndChangesNothing)
{
	for (GlobalPoolCase &c : GlobalPools(*objects, *pickups, *markers, *icons))
	{
		SCOPED_TRACE(c.name);
		for (unsigned int i = 0; i < c.capacity; i++)
		{
			// Before the i-th add the lowest free slot must be i, for example 0, then 1, then 2.
			ASSERT_EQ(c.freeSlot(), int(i));
			ASSERT_EQ(c.add(), 1);
		}
		// Only after capacity adds is no slot left.
		EXPECT_EQ(c.freeSlot(), -1);
		// Snapshot of the whole array, so any write by a refused call is caught.
		Bytes before = c.bytes();
		EXPECT_EQ(c.add(), 0);
		EXPECT_EQ(c.bytes(), before);
		// Ids at and past the end are refused.
		EXPECT_EQ(c.remove(c.capacity), 0);
		// The id equal to capacity is the first one past the end; it must be refused without
		// writing anything.
		EXPECT_EQ(c.bytes(), before);
	}
}

// Six adds fill slots 0 to 5; freeing 3 and then 1 must make the next adds refill 1 first and then
// 3, with 6 next after that.
TEST_F(EntityPoolTest, RemoveZeroFillsAndTheLowestFreeIdIsReused)
{
	for (GlobalPoolCase &c : GlobalPools(*objects, *pickups, *markers, *icons))
	{
		SCOPED_TRACE(c.name);
		for (unsigned int i = 0; i < 6; i++)
			ASSERT_EQ(c.add(), 1);
		// Checked as non-zero first, so the zero-fill check after the removal means something.
		Bytes used = c.record(3);
		EXPECT_FALSE(AllZero(used));

		EXPECT_EQ(c.remove(3), 1);
		EXPECT_TRUE(AllZero(c.record(3)));
		// The second removal finds the slot already zeroed and must report 0.
		EXPECT_EQ(c.remove(3), 0) << "a free slot cannot be removed twice";
		EXPECT_EQ(c.remove(1), 1);

		// Slot 1 was freed after slot 3 but is lower, so it comes first: reuse goes by index, not
		// by the order of removal.
		EXPECT_EQ(c.freeSlot(), 1);
		EXPECT_EQ(c.add(), 1);
		EXPECT_EQ(c.freeSlot(), 3);
		EXPECT_EQ(c.add(), 1);
		// Slots 0 to 5 are all used again, so the next free slot is 6.
		EXPECT_EQ(c.freeSlot(), 6);
	}
}

// An object of model 0 is no object: the slot stays free.
TEST_F(EntityPoolTest, ObjectOfModelZeroLeavesItsSlotFree)
{
	// Model 0 marks a record as unused, so this add leaves slot 0 free.
	objects->Add(0, 1, 2, 3, 4, 5, 6, 7);
	EXPECT_EQ(objects->GetFreeSlot(), 0);
	// Because the slot still reads as free, the setters and Remove refuse it with 0.
	EXPECT_EQ(objects->SetPos(0, 9, 9, 9), 0);
	EXPECT_EQ(objects->SetRotation(0, 9, 9, 9), 0);
	EXPECT_EQ(objects->SetInterior(0, 9), 0);
	EXPECT_EQ(objects->Remove(0), 0);
	objects->Add(5, 1, 2, 3, 4, 5, 6, 7);
	// The next add with a non-zero model does take slot 0.
	int32_t model = objects->Get(0)->model;
	EXPECT_EQ(model, 5);
	EXPECT_EQ(objects->GetFreeSlot(), 1);
}

TEST_F(EntityPoolTest, ObjectSettersChangeOnlyTheirFields)
{
	objects->Add(100, 1, 2, 3, 4, 5, 6, 7);
	// Aggregate order follows the layout: model, position, rotation, interior.
	ObjectRecord expected = {100, 10, 20, 30, 40, 50, 60, 70};
	// Each setter returns 1 on a used slot; the byte comparison then shows each one wrote only its
	// own fields.
	EXPECT_EQ(objects->SetPos(0, 10, 20, 30), 1);
	EXPECT_EQ(objects->SetRotation(0, 40, 50, 60), 1);
	EXPECT_EQ(objects->SetInterior(0, 70), 1);
	EXPECT_EQ(RecordBytes(objects->Get(0)), RecordBytes(&expected));

	// Free slots and ids past the end are refused.
	for (uint16_t id : {uint16_t(1), uint16_t(999), uint16_t(1000), uint16_t(65535)})
	{
		EXPECT_EQ(objects->SetPos(id, 1, 1, 1), 0) << id;
		EXPECT_EQ(objects->SetRotation(id, 1, 1, 1), 0) << id;
		EXPECT_EQ(objects->SetInterior(id, 1), 0) << id;
	}
	EXPECT_EQ(RecordBytes(objects->Get(0)), RecordBytes(&expected));
	// All the other records are still zero, so no setter wrote outside the slot it was given.
	EXPECT_TRUE(AllZero(RecordBytes(objects->records + 1, MAX_GLOBAL_OBJECTS - 1)));
}

// ---------------------------------------------------------------------------
// Pickup limits.

struct PickupCase
{
	// Label for SCOPED_TRACE.
	const char *what;
	// Weapon id and ammunition passed to AddWeapon.
	uint32_t weapon, ammo;
	// Expected stored model: the weapon id, or 0 when the id is filtered out.
	int32_t model;
	// Expected stored amount after the cap.
	uint32_t amount;
};

// Weapon ids the client cannot give as pickups become 0; amounts are capped.
const PickupCase kWeaponCases[] = {
    {"weapon 0", 0, 5, 0, 5},
    {"weapon 12", 12, 5, 12, 5},
    {"weapon 13", 13, 5, 0, 5},
    {"weapon 14", 14, 5, 14, 5},
    {"weapon 15", 15, 5, 15, 5},
    {"weapon 16", 16, 5, 0, 5},
    {"weapon 17", 17, 5, 17, 5},
    {"weapon 29", 29, 5, 29, 5},
    {"weapon 30", 30, 5, 0, 5},
    {"weapon 31", 31, 5, 31, 5},
    {"weapon 34", 34, 5, 34, 5},
    {"weapon 35", 35, 5, 0, 5},
    {"weapon -1", 0xFFFFFFFFu, 5, 0, 5},
    {"ammo at the cap", 22, 1000000000u, 22, 1000000000u},
    {"ammo one above the cap", 22, 1000000001u, 22, 1000000000u},
    {"ammo four thousand million", 22, 4000000000u, 22, 1000000000u},
};

// Builds the full expected record, with the position fixed at 1, 2, 3 as every caller passes, and
// compares all of its bytes.
void ExpectPickup(const PickupRecord *r, uint8_t kind, uint8_t type, int32_t model, uint32_t amount)
{
	PickupRecord expected = {kind, type, model, amount, 1, 2, 3};
	EXPECT_EQ(RecordBytes(r), RecordBytes(&expected));
}

// Each case runs through the global pool and through player 4's row, so both apply the same filter
// and cap; every add lands in slot 0 because the one before was removed.
TEST_F(EntityPoolTest, WeaponPickupsFilterTheWeaponAndCapTheAmmunition)
{
	// Local pickup adds need a present player.
	SetPresent(4, true);
	for (const PickupCase &c : kWeaponCases)
	{
		SCOPED_TRACE(c.what);
		// Weapon -1 (0xFFFFFFFF) and the other filtered ids are still accepted; only the stored
		// model becomes 0.
		ASSERT_EQ(pickups->AddWeapon(c.weapon, c.ammo, 1, 2, 3), 1);
		ExpectPickup(pickups->Get(0), PICKUP_WEAPON, 3, c.model, c.amount);
		ASSERT_EQ(pickups->Remove(0), 1);

		ASSERT_EQ(localPickups->AddWeapon(4, c.weapon, c.ammo, 1, 2, 3), 1);
		ExpectPickup(localPickups->Get(4, 0), PICKUP_WEAPON, 3, c.model, c.amount);
		ASSERT_EQ(localPickups->Remove(4, 0), 1);
	}
}

// Generic pickups cap the type at 50 (51, 200 and 255 all store 50) and store no amount; cash
// pickups store type 0 and model 0 and cap the amount at 1000000000.
TEST_F(EntityPoolTest, GenericAndCashPickupsApplyTheirLimits)
{
	SetPresent(4, true);
	struct Case
	{
		// Type passed to AddGeneric.
		uint8_t type;
		// Type expected in the record after the cap.
		uint8_t stored;
	} generic[] = {{0, 0}, {50, 50}, {51, 50}, {200, 50}, {255, 50}};
	for (const Case &c : generic)
	{
		SCOPED_TRACE(int(c.type));
		ASSERT_EQ(pickups->AddGeneric(-7, c.type, 1, 2, 3), 1);
		ExpectPickup(pickups->Get(0), PICKUP_GENERIC, c.stored, -7, 0);
		ASSERT_EQ(pickups->Remove(0), 1);
		ASSERT_EQ(localPickups->AddGeneric(4, -7, c.type, 1, 2, 3), 1);
		ExpectPickup(localPickups->Get(4, 0), PICKUP_GENERIC, c.stored, -7, 0);
		ASSERT_EQ(localPickups->Remove(4, 0), 1);
	}

	struct Amount
	{
		// Amount passed and amount expected after the cap; 0xFFFFFFFF is the largest input and
		// still stores the cap.
		uint32_t given, stored;
	} cash[] = {{0, 0}, {1000000000u, 1000000000u}, {1000000001u, 1000000000u}, {0xFFFFFFFFu, 1000000000u}};
	for (const Amount &c : cash)
	{
		SCOPED_TRACE(c.given);
		ASSERT_EQ(pickups->AddCash(c.given, 1, 2, 3), 1);
		ExpectPickup(pickups->Get(0), PICKUP_CASH, 0, 0, c.stored);
		ASSERT_EQ(pickups->Remove(0), 1);
		ASSERT_EQ(localPickups->AddCash(4, c.given, 1, 2, 3), 1);
		ExpectPickup(localPickups->Get(4, 0), PICKUP_CASH, 0, 0, c.stored);
		ASSERT_EQ(localPickups->Remove(4, 0), 1);
	}
}

// ---------------------------------------------------------------------------
// Markers: checkpoint and corona operations refuse the other kind.

TEST_F(EntityPoolTest, MarkersAreCreatedWithTheirDefaults)
{
	// The first add takes id 0 and the second id 1.
	ASSERT_EQ(markers->AddCheckpoint(1, 2, 3, 4), 1);
	ASSERT_EQ(markers->AddCorona(10, 20, 30, 1, 2, 3), 1);
	// A checkpoint keeps color 0, 0, 0 and takes position and radius from its arguments.
	MarkerRecord checkpoint = {MARKER_CHECKPOINT, 0, 0, 0, 1, 2, 3, 4};
	// A corona takes its color from the first three arguments and its position from the next
	// three, and always gets radius 5.5.
	MarkerRecord corona = {MARKER_CORONA, 10, 20, 30, 1, 2, 3, 5.5f};
	EXPECT_EQ(RecordBytes(markers->Get(0)), RecordBytes(&checkpoint));
	EXPECT_EQ(RecordBytes(markers->Get(1)), RecordBytes(&corona));
}

// Each operation is tried against the other kind, a free slot and ids past the end; it must refuse
// them all without writing, then succeed on its own kind and leave the other record unchanged.
TEST_F(EntityPoolTest, MarkerOperationsActOnlyOnTheirOwnKind)
{
	struct Case
	{
		// Label for SCOPED_TRACE.
		const char *name;
		// Runs the operation on one marker id and returns its result.
		std::function<int(uint8_t)> op;
		// Decides which of the two fixed ids is this operation's own.
		uint8_t kind; // the kind the operation is for
	} cases[] = {
	    {"SetCheckpointPos", [this](uint8_t id) { return markers->SetCheckpointPos(id, 7, 8, 9); }, MARKER_CHECKPOINT},
	    {"SetCheckpointRadius", [this](uint8_t id) { return markers->SetCheckpointRadius(id, 7); }, MARKER_CHECKPOINT},
	    {"RemoveCheckpoint", [this](uint8_t id) { return markers->RemoveCheckpoint(id); }, MARKER_CHECKPOINT},
	    {"SetCoronaPos", [this](uint8_t id) { return markers->SetCoronaPos(id, 7, 8, 9); }, MARKER_CORONA},
	    {"SetCoronaColor", [this](uint8_t id) { return markers->SetCoronaColor(id, 7, 8, 9); }, MARKER_CORONA},
	    {"RemoveCorona", [this](uint8_t id) { return markers->RemoveCorona(id); }, MARKER_CORONA},
	};
	// Each case starts from a fresh pool, since the successful call at the end changes or removes
	// a marker.
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		markers.reset(new CGlobalMarkerPool);
		ASSERT_EQ(markers->AddCheckpoint(1, 2, 3, 4), 1);   // id 0
		ASSERT_EQ(markers->AddCorona(1, 2, 3, 4, 5, 6), 1); // id 1
		// Checkpoint operations own id 0 and corona operations own id 1; other is always the
		// remaining one of 0 and 1.
		const uint8_t own = c.kind == MARKER_CHECKPOINT ? 0 : 1;
		const uint8_t other = 1 - own;

		// Snapshot of every marker, so that a refused call which still wrote something fails the
		// comparison below.
		Bytes before = RecordBytes(markers->records, MAX_GLOBAL_MARKERS);
		EXPECT_EQ(c.op(other), 0) << "the other kind";
		// Id 2 is the first free slot after the two adds.
		EXPECT_EQ(c.op(2), 0) << "a free slot";
		EXPECT_EQ(c.op(50), 0) << "past the end";
		EXPECT_EQ(c.op(255), 0) << "past the end";
		EXPECT_EQ(RecordBytes(markers->records, MAX_GLOBAL_MARKERS), before);

		// The successful call may change or clear its own record, so only the other record is
		// compared below.
		EXPECT_EQ(c.op(own), 1);
		// The other record's bytes are cut out of the snapshot at other * sizeof(MarkerRecord).
		EXPECT_EQ(RecordBytes(markers->Get(other)), Bytes(before.begin() + other * sizeof(MarkerRecord),
		                                                  before.begin() + (other + 1) * sizeof(MarkerRecord)));
	}
}

TEST_F(EntityPoolTest, MarkerSettersWriteTheirFields)
{
	ASSERT_EQ(markers->AddCheckpoint(1, 2, 3, 4), 1);
	ASSERT_EQ(markers->AddCorona(1, 2, 3, 4, 5, 6), 1);
	EXPECT_EQ(markers->SetCheckpointPos(0, 7, 8, 9), 1);
	EXPECT_EQ(markers->SetCheckpointRadius(0, 12), 1);
	EXPECT_EQ(markers->SetCoronaPos(1, 17, 18, 19), 1);
	EXPECT_EQ(markers->SetCoronaColor(1, 200, 100, 50), 1);
	// The checkpoint takes the new position and radius 12, and its color stays 0, 0, 0.
	MarkerRecord checkpoint = {MARKER_CHECKPOINT, 0, 0, 0, 7, 8, 9, 12};
	// The corona takes the new color and position, and its radius stays 5.5.
	MarkerRecord corona = {MARKER_CORONA, 200, 100, 50, 17, 18, 19, 5.5f};
	EXPECT_EQ(RecordBytes(markers->Get(0)), RecordBytes(&checkpoint));
	EXPECT_EQ(RecordBytes(markers->Get(1)), RecordBytes(&corona));
}

// ---------------------------------------------------------------------------
// Icons.

TEST_F(EntityPoolTest, IconsAreWhiteOpaqueAndStillWithTheFlagReduced)
{
	// Local icons need no present player (see PlayerChecksOfTheRows); the flag is set so this row
	// matches the others.
	SetPresent(2, true);
	// The arguments are x, y, z, kind 44, size 3 and flag 5; a flag of 5 is stored as 1, while the
	// flag 0 in the next add stays 0.
	ASSERT_EQ(icons->Add(1, 2, 3, 44, 3, 5), 1);
	ASSERT_EQ(icons->Add(1, 2, 3, 44, 3, 0), 1);
	ASSERT_EQ(localIcons->Add(2, 1, 2, 3, 44, 3, 5), 1);
	// Field order: used, flag, size, kind, position, color r, g, b, a, flashing; the color always
	// starts at 255 in all four channels and flashing at 0.
	IconRecord flagged = {1, 1, 3, 44, 1, 2, 3, 255, 255, 255, 255, 0};
	IconRecord plain = {1, 0, 3, 44, 1, 2, 3, 255, 255, 255, 255, 0};
	EXPECT_EQ(RecordBytes(icons->Get(0)), RecordBytes(&flagged));
	EXPECT_EQ(RecordBytes(icons->Get(1)), RecordBytes(&plain));
	EXPECT_EQ(RecordBytes(localIcons->Get(2, 0)), RecordBytes(&flagged));
}

TEST_F(EntityPoolTest, IconSettersWriteUsedIconsOnly)
{
	SetPresent(2, true);
	ASSERT_EQ(icons->Add(1, 2, 3, 44, 3, 1), 1);
	ASSERT_EQ(localIcons->Add(2, 1, 2, 3, 44, 3, 1), 1);
	// The expected record after all four setters: size 9, position 7, 8, 9, color 10, 20, 30, 40
	// and flashing 1, with used, flag and kind as at the add.
	IconRecord expected = {1, 1, 9, 44, 7, 8, 9, 10, 20, 30, 40, 1};

	EXPECT_EQ(icons->SetColor(0, 10, 20, 30, 40), 1);
	EXPECT_EQ(icons->SetSize(0, 9), 1);
	EXPECT_EQ(icons->SetPosition(0, 7, 8, 9), 1);
	EXPECT_EQ(icons->SetFlashing(0, 1), 1);
	EXPECT_EQ(RecordBytes(icons->Get(0)), RecordBytes(&expected));

	EXPECT_EQ(localIcons->SetColor(2, 0, 10, 20, 30, 40), 1);
	EXPECT_EQ(localIcons->SetSize(2, 0, 9), 1);
	EXPECT_EQ(localIcons->SetPosition(2, 0, 7, 8, 9), 1);
	EXPECT_EQ(localIcons->SetFlashing(2, 0, 1), 1);
	EXPECT_EQ(RecordBytes(localIcons->Get(2, 0)), RecordBytes(&expected));

	// Snapshot of every global icon, to prove that each refused setter call wrote nothing.
	Bytes globalBefore = RecordBytes(icons->records, MAX_GLOBAL_ICONS);
	for (uint16_t id : {uint16_t(1), uint16_t(99), uint16_t(100), uint16_t(65535)})
	{
		EXPECT_EQ(icons->SetColor(id, 1, 1, 1, 1), 0) << id;
		EXPECT_EQ(icons->SetSize(id, 1), 0) << id;
		EXPECT_EQ(icons->SetPosition(id, 1, 1, 1), 0) << id;
		EXPECT_EQ(icons->SetFlashing(id, 1), 0) << id;
	}
	EXPECT_EQ(RecordBytes(icons->records, MAX_GLOBAL_ICONS), globalBefore);

	// The local records form one array of MAX_PLAYERS rows, so the whole of it is compared.
	Bytes localBefore = RecordBytes(localIcons->records, MAX_PLAYERS * MAX_LOCAL_ICONS);
	for (uint16_t slot : {uint16_t(1), uint16_t(24), uint16_t(25), uint16_t(65535)})
	{
		EXPECT_EQ(localIcons->SetColor(2, slot, 1, 1, 1, 1), 0) << slot;
		EXPECT_EQ(localIcons->SetSize(2, slot, 1), 0) << slot;
		EXPECT_EQ(localIcons->SetPosition(2, slot, 1, 1, 1), 0) << slot;
		EXPECT_EQ(localIcons->SetFlashing(2, slot, 1), 0) << slot;
		EXPECT_EQ(localIcons->Remove(2, slot), 0) << slot;
	}
	EXPECT_EQ(RecordBytes(localIcons->records, MAX_PLAYERS * MAX_LOCAL_ICONS), localBefore);
}

// ---------------------------------------------------------------------------
// Per-player rows.

struct LocalPoolCase
{
	// Label for SCOPED_TRACE.
	const char *name;
	// Slots per player row.
	unsigned int slots; // per row
	// Adds one entry to the given player's row and returns 1 or 0.
	std::function<int(uint16_t)> add;
	// Removes a slot from a player's row and returns 1 or 0.
	std::function<int(uint16_t, unsigned int)> remove;
	// Lowest free slot of the row, or -1.
	std::function<int(uint16_t)> freeSlot;
	// ClearPlayer on that id; it returns nothing.
	std::function<void(uint16_t)> clear;
	// The player's whole row, read as slots records starting at slot 0.
	std::function<Bytes(unsigned int)> row;
	// Whether Add and GetFreeSlot refuse a player who is not present.
	bool addNeedsPresence;
	// Whether ClearPlayer does nothing for a player who is not present.
	bool clearNeedsPresence;
};

// Objects need presence both to add and to clear, pickups only to add, icons for neither;
// PlayerChecksOfTheRows checks these flags.
std::vector<LocalPoolCase> LocalPools(CLocalObjectPool &objects, CLocalPickupPool &pickups, CLocalIconPool &icons)
{
	return {
	    {"objects", MAX_LOCAL_OBJECTS, [&objects](uint16_t p) { return objects.Add(p, 7, 1, 2, 3, 4, 5, 6, 8); },
	     [&objects](uint16_t p, unsigned int s) { return objects.Remove(p, uint16_t(s)); },
	     [&objects](uint16_t p) { return objects.GetFreeSlot(p); }, [&objects](uint16_t p) { objects.ClearPlayer(p); },
	     [&objects](unsigned int p) { return RecordBytes(objects.Get(p, 0), MAX_LOCAL_OBJECTS); }, true, true},
	    {"pickups", MAX_LOCAL_PICKUPS, [&pickups](uint16_t p) { return pickups.AddGeneric(p, 9, 1, 1, 2, 3); },
	     [&pickups](uint16_t p, unsigned int s) { return pickups.Remove(p, uint8_t(s)); },
	     [&pickups](uint16_t p) { return pickups.GetFreeSlot(p); }, [&pickups](uint16_t p) { pickups.ClearPlayer(p); },
	     [&pickups](unsigned int p) { return RecordBytes(pickups.Get(p, 0), MAX_LOCAL_PICKUPS); }, true, false},
	    {"icons", MAX_LOCAL_ICONS, [&icons](uint16_t p) { return icons.Add(p, 1, 2, 3, 4, 5, 0); },
	     [&icons](uint16_t p, unsigned int s) { return icons.Remove(p, uint16_t(s)); },
	     [&icons](uint16_t p) { return icons.GetFreeSlot(p); }, [&icons](uint16_t p) { icons.ClearPlayer(p); },
	     [&icons](unsigned int p) { return RecordBytes(icons.Get(p, 0), MAX_LOCAL_ICONS); }, false, false},
	};
}

// Every row but the ones listed is empty.
void ExpectOtherRowsEmpty(const LocalPoolCase &c, std::vector<unsigned int> except)
{
	// Walks every row id below MAX_PLAYERS; an empty except list checks all rows.
	for (unsigned int p = 0; p < MAX_PLAYERS; p++)
	{
		bool skip = false;
		for (unsigned int e : except)
			skip = skip || e == p;
		if (!skip)
		{
			// The row is checked byte by byte, so even a stray partial write into a neighbouring
			// row fails here.
			EXPECT_TRUE(AllZero(c.row(p))) << "row " << p;
		}
	}
}

// Filling player 3's row slot by slot shows lowest-slot order within a row, and that a full row
// refuses further adds and removes without touching the other rows.
TEST_F(EntityPoolTest, FullRowRefusesTheNextAddAndLeavesOtherRowsAlone)
{
	SetPresent(3, true);
	SetPresent(4, true);
	for (LocalPoolCase &c : LocalPools(*localObjects, *localPickups, *localIcons))
	{
		SCOPED_TRACE(c.name);
		// Before the i-th add the row's lowest free slot must be i.
		for (unsigned int i = 0; i < c.slots; i++)
		{
			ASSERT_EQ(c.freeSlot(3), int(i));
			ASSERT_EQ(c.add(3), 1);
		}
		ExpectOtherRowsEmpty(c, {3});
		EXPECT_EQ(c.freeSlot(3), -1);
		Bytes full = c.row(3);
		EXPECT_EQ(c.add(3), 0);
		EXPECT_EQ(c.row(3), full);
		// Slot index slots is one past the end of the row and must be refused.
		EXPECT_EQ(c.remove(3, c.slots), 0);
		EXPECT_EQ(c.row(3), full);
		ExpectOtherRowsEmpty(c, {3});

		// The neighbour's row starts at its own slot 0.
		EXPECT_EQ(c.freeSlot(4), 0);
		// Player 4's add lands in its own slot 0, and row 3 keeps its bytes.
		EXPECT_EQ(c.add(4), 1);
		EXPECT_EQ(c.freeSlot(4), 1);
		EXPECT_EQ(c.row(3), full);
	}
}

TEST_F(EntityPoolTest, RowRemoveZeroFillsAndReusesTheLowestSlot)
{
	SetPresent(3, true);
	SetPresent(4, true);
	for (LocalPoolCase &c : LocalPools(*localObjects, *localPickups, *localIcons))
	{
		SCOPED_TRACE(c.name);
		// Row 3 gets slots 0 to 5, and row 4 gets slot 0 only.
		for (unsigned int i = 0; i < 6; i++)
			ASSERT_EQ(c.add(3), 1);
		ASSERT_EQ(c.add(4), 1);
		Bytes other = c.row(4);

		// Slot 3 is used in row 3 but free in row 4, so this proves that slots are looked up per
		// player.
		EXPECT_EQ(c.remove(4, 3), 0) << "slot 3 is free in the neighbour's row";
		EXPECT_EQ(c.remove(3, 3), 1);
		EXPECT_EQ(c.remove(3, 3), 0);
		Bytes row = c.row(3);
		// Record size is derived from the row: for objects the row holds slots records of 29 bytes
		// each, so size is 29.
		size_t size = row.size() / c.slots;
		// Only slot 3's bytes, [3 * size, 4 * size), have to be zero.
		EXPECT_TRUE(AllZero(Bytes(row.begin() + 3 * size, row.begin() + 4 * size)));
		EXPECT_EQ(c.freeSlot(3), 3);
		EXPECT_EQ(c.add(3), 1);
		// With 3 refilled, slots 0 to 5 are used again, so the next free slot is 6.
		EXPECT_EQ(c.freeSlot(3), 6);
		EXPECT_EQ(c.row(4), other);
	}
}

TEST_F(EntityPoolTest, ClearPlayerEmptiesOnlyThatRow)
{
	SetPresent(3, true);
	SetPresent(4, true);
	for (LocalPoolCase &c : LocalPools(*localObjects, *localPickups, *localIcons))
	{
		SCOPED_TRACE(c.name);
		ASSERT_EQ(c.add(3), 1);
		ASSERT_EQ(c.add(3), 1);
		ASSERT_EQ(c.add(4), 1);
		Bytes other = c.row(4);
		c.clear(3);
		EXPECT_TRUE(AllZero(c.row(3)));
		EXPECT_EQ(c.row(4), other);
		// After clearing, the row starts again from slot 0.
		EXPECT_EQ(c.freeSlot(3), 0);
	}
}

// Which operations ask the player pool, and that player ids of 100 and above
// are refused everywhere.
TEST_F(EntityPoolTest, PlayerChecksOfTheRows)
{
	// Each pool is checked against its own presence flags, then against ids of 100 and above.
	for (LocalPoolCase &c : LocalPools(*localObjects, *localPickups, *localIcons))
	{
		SCOPED_TRACE(c.name);
		// Two slots are filled while player 5 is present; the player is then marked absent with
		// the row still holding them.
		SetPresent(5, true);
		ASSERT_EQ(c.add(5), 1);
		ASSERT_EQ(c.add(5), 1);
		SetPresent(5, false);
		Bytes kept = c.row(5);

		// An absent player's row.
		EXPECT_EQ(c.add(5), c.addNeedsPresence ? 0 : 1);
		// Player 6 was never marked present and its row is empty: -1 where presence is needed, 0
		// otherwise.
		EXPECT_EQ(c.freeSlot(6), c.addNeedsPresence ? -1 : 0);
		if (c.addNeedsPresence)
		{
			EXPECT_EQ(c.row(5), kept);
		}
		c.clear(5);
		// The row is zero after clearing unless clearing needs presence; the objects row keeps its
		// two records.
		EXPECT_EQ(AllZero(c.row(5)), !c.clearNeedsPresence);

		// Removal does not ask whether the player is present.
		SetPresent(5, true);
		// The row is cleared while present so every pool starts equal, and one slot is added to
		// test removal.
		c.clear(5);
		ASSERT_EQ(c.add(5), 1);
		SetPresent(5, false);
		// The player is absent, yet the removal succeeds in every pool.
		EXPECT_EQ(c.remove(5, 0), 1);

		// Ids past the last player.
		for (uint16_t p : {uint16_t(100), uint16_t(255), uint16_t(256), uint16_t(65535)})
		{
			EXPECT_EQ(c.add(p), 0) << p;
			EXPECT_EQ(c.freeSlot(p), -1) << p;
			EXPECT_EQ(c.remove(p, 0), 0) << p;
			// Clearing an id past the last player must write nothing, which the check below
			// confirms.
			c.clear(p);
		}
		// Row 5 was emptied by the removal above, so at this point every row of the pool has to be
		// zero.
		ExpectOtherRowsEmpty(c, {});
	}
}

// The local object setters ask for a present player; the icon setters do not.
TEST_F(EntityPoolTest, LocalObjectSettersNeedAPresentPlayer)
{
	SetPresent(8, true);
	// The returned 1 means slot 0 of player 8's row was taken.
	ASSERT_EQ(localObjects->Add(8, 100, 1, 2, 3, 4, 5, 6, 7), 1);
	EXPECT_EQ(localObjects->SetPos(8, 0, 10, 20, 30), 1);
	EXPECT_EQ(localObjects->SetRotation(8, 0, 40, 50, 60), 1);
	EXPECT_EQ(localObjects->SetInterior(8, 0, 70), 1);
	ObjectRecord expected = {100, 10, 20, 30, 40, 50, 60, 70};
	EXPECT_EQ(RecordBytes(localObjects->Get(8, 0)), RecordBytes(&expected));

	// Slot 1 is free, and 100 and 65535 are taken to lie beyond the row; each setter refuses them.
	for (uint16_t slot : {uint16_t(1), uint16_t(100), uint16_t(65535)})
	{
		EXPECT_EQ(localObjects->SetPos(8, slot, 1, 1, 1), 0) << slot;
		EXPECT_EQ(localObjects->SetRotation(8, slot, 1, 1, 1), 0) << slot;
		EXPECT_EQ(localObjects->SetInterior(8, slot, 1), 0) << slot;
	}

	// With player 8 absent, all three setters refuse even the used slot 0 and leave its bytes
	// unchanged.
	SetPresent(8, false);
	EXPECT_EQ(localObjects->SetPos(8, 0, 1, 1, 1), 0);
	EXPECT_EQ(localObjects->SetRotation(8, 0, 1, 1, 1), 0);
	EXPECT_EQ(localObjects->SetInterior(8, 0, 1), 0);
	EXPECT_EQ(RecordBytes(localObjects->Get(8, 0)), RecordBytes(&expected));

	// The icon add succeeds although player 8 is still absent.
	ASSERT_EQ(localIcons->Add(8, 1, 2, 3, 4, 5, 0), 1);
	// The icon setter does not ask for presence either.
	EXPECT_EQ(localIcons->SetSize(8, 0, 9), 1);
	// Player id 100 is refused.
	EXPECT_EQ(localIcons->SetPosition(100, 0, 1, 1, 1), 0);
}

// Without a network game nobody is present.
TEST(EntityPoolNoGame, RowsThatAskForPresenceRefuse)
{
	// The fixtures above reset g_netGame to null in their TearDown, so there is no network game
	// and no player pool to ask.
	ASSERT_EQ(g_netGame, nullptr);
	std::unique_ptr<CLocalObjectPool> objects(new CLocalObjectPool);
	std::unique_ptr<CLocalPickupPool> pickups(new CLocalPickupPool);
	// With no network game the presence check fails, so even player 0's empty row reports -1.
	EXPECT_EQ(objects->GetFreeSlot(0), -1);
	EXPECT_EQ(objects->Add(0, 7, 1, 2, 3, 4, 5, 6, 8), 0);
	// The arguments are player 0 and amount 5; the add is refused for lack of a present player.
	EXPECT_EQ(pickups->AddCash(0, 5, 1, 2, 3), 0);
}

} // namespace
