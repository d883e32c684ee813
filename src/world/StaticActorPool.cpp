/*
 * Keeps up to 100 static actors in raw records, where a non-zero skin marks the slot used. Add
 * fills the lowest free slot and Remove zero-fills a used one.
 */
#include "world/StaticActorPool.h"

#include "world/PoolSlots.h"

CStaticActorPool *g_staticActors = nullptr;

CStaticActorPool::CStaticActorPool()
{
	ZeroRecords(records, MAX_STATIC_ACTORS);
}

CStaticActorPool::~CStaticActorPool()
{
	ZeroRecords(records, MAX_STATIC_ACTORS);
}

int CStaticActorPool::Add(uint8_t skin, float x, float y, float z, float angle, uint8_t blip)
{
	if (skin == 0)
		return -1;
	int slot = LowestFreeSlot(records, MAX_STATIC_ACTORS);
	if (slot < 0)
		return -1;
	StaticActorRecord &record = records[slot];
	record.skin = skin;
	record.x = x;
	record.y = y;
	record.z = z;
	record.angle = angle;
	// Each new actor starts with animation 0, whatever the slot held before.
	record.animation = 0;
	record.blip = blip;
	return slot;
}

int CStaticActorPool::Remove(uint16_t id)
{
	StaticActorRecord *record = UsedSlot(records, MAX_STATIC_ACTORS, id);
	if (!record)
		return 0;
	ZeroRecords(record, 1);
	return 1;
}
