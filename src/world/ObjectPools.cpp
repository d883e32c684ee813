/*
 * Runs the object pools, one shared by all players and one holding a row per player, on top of the
 * shared slot helpers; a slot is free while its model is 0. The global pool accepts any id that is
 * in range. The local pool keeps one flat array in rows of MAX_LOCAL_OBJECTS. Unlike the icon
 * pools, it also asks IsPlayerPresent before adding, changing or clearing. As a result, a row
 * belonging to an absent player can still have slots removed, but it cannot be filled or edited.
 */
#include "world/ObjectPools.h"

#include "world/PoolSlots.h"

CGlobalObjectPool *g_globalObjects = nullptr;
CLocalObjectPool *g_localObjects = nullptr;

static ObjectRecord MakeObject(int32_t model, float x, float y, float z, float rotX, float rotY, float rotZ,
                               uint8_t interior)
{
	ObjectRecord r;
	// A model of 0 would make this record read as free as soon as it is stored.
	r.model = model;
	r.x = x;
	r.y = y;
	r.z = z;
	r.rotX = rotX;
	r.rotY = rotY;
	r.rotZ = rotZ;
	r.interior = interior;
	return r;
}

static int SetObjectRotation(ObjectRecord *r, float rotX, float rotY, float rotZ)
{
	if (!r)
		return 0;
	r->rotX = rotX;
	r->rotY = rotY;
	r->rotZ = rotZ;
	return 1;
}

static int SetObjectInterior(ObjectRecord *r, uint8_t interior)
{
	if (!r)
		return 0;
	r->interior = interior;
	return 1;
}

CGlobalObjectPool::CGlobalObjectPool()
{
	ZeroRecords(records, MAX_GLOBAL_OBJECTS);
}
CGlobalObjectPool::~CGlobalObjectPool()
{
	ZeroRecords(records, MAX_GLOBAL_OBJECTS);
}

int CGlobalObjectPool::GetFreeSlot() const
{
	return LowestFreeSlot(records, MAX_GLOBAL_OBJECTS);
}

void CGlobalObjectPool::Add(int32_t model, float x, float y, float z, float rotX, float rotY, float rotZ,
                            uint8_t interior)
{
	// Add returns nothing, so a caller that needs the id, or needs to know whether the object was
	// stored, reads GetFreeSlot first.
	int slot = GetFreeSlot();
	if (slot >= 0)
		records[slot] = MakeObject(model, x, y, z, rotX, rotY, rotZ, interior);
}

int CGlobalObjectPool::SetPos(uint16_t id, float x, float y, float z)
{
	return SetRecordPosition(UsedSlot(records, MAX_GLOBAL_OBJECTS, id), x, y, z);
}

int CGlobalObjectPool::SetRotation(uint16_t id, float rotX, float rotY, float rotZ)
{
	return SetObjectRotation(UsedSlot(records, MAX_GLOBAL_OBJECTS, id), rotX, rotY, rotZ);
}

int CGlobalObjectPool::SetInterior(uint16_t id, uint8_t interior)
{
	return SetObjectInterior(UsedSlot(records, MAX_GLOBAL_OBJECTS, id), interior);
}

int CGlobalObjectPool::Remove(uint16_t id)
{
	return RemoveUsedSlot(records, MAX_GLOBAL_OBJECTS, id);
}

CLocalObjectPool::CLocalObjectPool()
{
	ZeroRecords(records, MAX_PLAYERS * MAX_LOCAL_OBJECTS);
}
CLocalObjectPool::~CLocalObjectPool()
{
	ZeroRecords(records, MAX_PLAYERS * MAX_LOCAL_OBJECTS);
}

int CLocalObjectPool::GetFreeSlot(uint16_t player) const
{
	// A player that fails IsPlayerPresent gets -1 even when the row has free slots; the test also
	// comes before the row pointer is formed.
	if (!IsPlayerPresent(player))
		return -1;
	return LowestFreeSlot(&records[player * MAX_LOCAL_OBJECTS], MAX_LOCAL_OBJECTS);
}

int CLocalObjectPool::Add(uint16_t player, int32_t model, float x, float y, float z, float rotX, float rotY, float rotZ,
                          uint8_t interior)
{
	// Add has no presence test of its own; it relies on the one in GetFreeSlot.
	int slot = GetFreeSlot(player);
	if (slot < 0)
		return 0;
	// For example, player 2, slot 5 is written to records[205].
	Row(player)[slot] = MakeObject(model, x, y, z, rotX, rotY, rotZ, interior);
	return 1;
}

ObjectRecord *CLocalObjectPool::UsedOfPresent(uint16_t player, uint16_t slot)
{
	if (!IsPlayerPresent(player))
		return nullptr;
	// This gives null for an absent player, an out-of-range slot or a free slot, and each setter
	// turns that null into 0.
	return UsedSlot(Row(player), MAX_LOCAL_OBJECTS, slot);
}

int CLocalObjectPool::SetPos(uint16_t player, uint16_t slot, float x, float y, float z)
{
	return SetRecordPosition(UsedOfPresent(player, slot), x, y, z);
}

int CLocalObjectPool::SetRotation(uint16_t player, uint16_t slot, float rotX, float rotY, float rotZ)
{
	return SetObjectRotation(UsedOfPresent(player, slot), rotX, rotY, rotZ);
}

int CLocalObjectPool::SetInterior(uint16_t player, uint16_t slot, uint8_t interior)
{
	return SetObjectInterior(UsedOfPresent(player, slot), interior);
}

int CLocalObjectPool::Remove(uint16_t player, uint16_t slot)
{
	// Remove checks only the range, so it can still empty slots of a player who is no longer
	// present.
	if (player >= MAX_PLAYERS)
		return 0;
	return RemoveUsedSlot(Row(player), MAX_LOCAL_OBJECTS, slot);
}

int CLocalObjectPool::ClearPlayer(uint16_t player)
{
	// The presence test means this has an effect only while the id still counts as present.
	if (!IsPlayerPresent(player))
		return 0;
	ZeroRecords(Row(player), MAX_LOCAL_OBJECTS);
	return 1;
}

const ObjectRecord *CLocalObjectPool::Get(unsigned int player, unsigned int slot) const
{
	if (player >= MAX_PLAYERS || slot >= MAX_LOCAL_OBJECTS)
		return nullptr;
	// This checks only the ranges and not whether the slot is used; for example, player 1, slot 3
	// gives records[103].
	return &records[player * MAX_LOCAL_OBJECTS + slot];
}
