#ifndef YOX_WORLD_OBJECTPOOLS_H
#define YOX_WORLD_OBJECTPOOLS_H

#include <cstdint>

#include "world/PlayerPool.h"

const unsigned int MAX_GLOBAL_OBJECTS = 1000;
const unsigned int MAX_LOCAL_OBJECTS = 100; // per player

// One object; sent raw in the world download. model 0 marks a free slot.
// Packed: never take a pointer or reference to a field.
#pragma pack(push, 1)
struct ObjectRecord
{
	int32_t model;
	float x, y, z;
	float rotX, rotY, rotZ;
	uint8_t interior;
};
#pragma pack(pop)
static_assert(sizeof(ObjectRecord) == 29, "ObjectRecord layout");

inline bool IsSlotUsed(const ObjectRecord &r)
{
	return r.model != 0;
}

// Objects every player sees; the id is the slot index.
class CGlobalObjectPool
{
public:
	CGlobalObjectPool();
	~CGlobalObjectPool();
	CGlobalObjectPool(const CGlobalObjectPool &) = delete;
	CGlobalObjectPool &operator=(const CGlobalObjectPool &) = delete;

	// Lowest free id, else -1.
	int GetFreeSlot() const;
	// Fills the lowest free slot; nothing when the pool is full.
	void Add(int32_t model, float x, float y, float z, float rotX, float rotY, float rotZ, uint8_t interior);
	// 1, or 0 when the id is out of range or free.
	int SetPos(uint16_t id, float x, float y, float z);
	int SetRotation(uint16_t id, float rotX, float rotY, float rotZ);
	int SetInterior(uint16_t id, uint8_t interior);
	int Remove(uint16_t id);

	// The record, used or free; null when the id is out of range.
	const ObjectRecord *Get(unsigned int id) const { return id < MAX_GLOBAL_OBJECTS ? &records[id] : nullptr; }

	ObjectRecord records[MAX_GLOBAL_OBJECTS];
};

// One row of objects per player id, seen only by that player.
class CLocalObjectPool
{
public:
	CLocalObjectPool();
	~CLocalObjectPool();
	CLocalObjectPool(const CLocalObjectPool &) = delete;
	CLocalObjectPool &operator=(const CLocalObjectPool &) = delete;

	// Lowest free slot of a present player's row, else -1.
	int GetFreeSlot(uint16_t player) const;
	// The operations below give 1, or 0 when a check fails. All but Remove
	// require the player to be present.
	int Add(uint16_t player, int32_t model, float x, float y, float z, float rotX, float rotY, float rotZ,
	        uint8_t interior);
	int SetPos(uint16_t player, uint16_t slot, float x, float y, float z);
	int SetRotation(uint16_t player, uint16_t slot, float rotX, float rotY, float rotZ);
	int SetInterior(uint16_t player, uint16_t slot, uint8_t interior);
	int Remove(uint16_t player, uint16_t slot);
	// Empties the player's row; called when the player leaves.
	int ClearPlayer(uint16_t player);

	// The record, used or free; null when an id is out of range.
	const ObjectRecord *Get(unsigned int player, unsigned int slot) const;

	ObjectRecord records[MAX_PLAYERS * MAX_LOCAL_OBJECTS];

private:
	ObjectRecord *Row(unsigned int player) { return &records[player * MAX_LOCAL_OBJECTS]; }
	ObjectRecord *UsedOfPresent(uint16_t player, uint16_t slot);
};

extern CGlobalObjectPool *g_globalObjects;
extern CLocalObjectPool *g_localObjects;

#endif
