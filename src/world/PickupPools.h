#ifndef YOX_WORLD_PICKUPPOOLS_H
#define YOX_WORLD_PICKUPPOOLS_H

#include <cstdint>

#include "world/PlayerPool.h"

const unsigned int MAX_GLOBAL_PICKUPS = 100;
const unsigned int MAX_LOCAL_PICKUPS = 25; // per player

enum PickupKind : uint8_t
{
	PICKUP_FREE = 0,
	PICKUP_GENERIC = 1,
	PICKUP_WEAPON = 2,
	PICKUP_CASH = 3,
};

// Stored limits of the add operations.
const uint8_t MAX_GENERIC_PICKUP_TYPE = 50;
const uint8_t WEAPON_PICKUP_TYPE = 3;
const uint32_t MAX_PICKUP_AMOUNT = 1000000000;

// One pickup; sent raw in the world download. kind 0 marks a free slot.
// Packed: never take a pointer or reference to a field.
#pragma pack(push, 1)
struct PickupRecord
{
	uint8_t kind;
	uint8_t type;    // generic: the given type; weapon: 3; cash: 0
	int32_t model;   // generic: the model; weapon: the weapon; cash: 0
	uint32_t amount; // weapon: ammunition; cash: the amount; generic: 0
	float x, y, z;
};
#pragma pack(pop)
static_assert(sizeof(PickupRecord) == 22, "PickupRecord layout");

inline bool IsSlotUsed(const PickupRecord &r)
{
	return r.kind != PICKUP_FREE;
}

// The weapon a weapon pickup stores: weapons the client cannot give as a
// pickup become 0.
uint32_t FilterPickupWeapon(uint32_t weapon);
// Ammunition and cash amounts above the cap are stored as the cap.
uint32_t CapPickupAmount(uint32_t amount);

// Pickups every player sees; the id is the slot index. The add operations
// fill the lowest free slot and give 1, or 0 when the pool is full.
class CGlobalPickupPool
{
public:
	CGlobalPickupPool();
	~CGlobalPickupPool();
	CGlobalPickupPool(const CGlobalPickupPool &) = delete;
	CGlobalPickupPool &operator=(const CGlobalPickupPool &) = delete;

	// Lowest free id, else -1.
	int GetFreeSlot() const;
	int AddGeneric(int32_t model, uint8_t type, float x, float y, float z);
	int AddWeapon(uint32_t weapon, uint32_t ammo, float x, float y, float z);
	int AddCash(uint32_t amount, float x, float y, float z);
	// 1, or 0 when the id is out of range or free.
	int Remove(uint8_t id);

	// The record, used or free; null when the id is out of range.
	const PickupRecord *Get(unsigned int id) const { return id < MAX_GLOBAL_PICKUPS ? &records[id] : nullptr; }

	PickupRecord records[MAX_GLOBAL_PICKUPS];
};

// One row of pickups per player id, seen only by that player. The add
// operations require the player to be present.
class CLocalPickupPool
{
public:
	CLocalPickupPool();
	~CLocalPickupPool();
	CLocalPickupPool(const CLocalPickupPool &) = delete;
	CLocalPickupPool &operator=(const CLocalPickupPool &) = delete;

	// Lowest free slot of a present player's row, else -1.
	int GetFreeSlot(uint16_t player) const;
	int AddGeneric(uint16_t player, int32_t model, uint8_t type, float x, float y, float z);
	int AddWeapon(uint16_t player, uint32_t weapon, uint32_t ammo, float x, float y, float z);
	int AddCash(uint16_t player, uint32_t amount, float x, float y, float z);
	// 1, or 0 when an id is out of range or the slot is free.
	int Remove(uint16_t player, uint8_t slot);
	// Empties the player's row; called when a player joins under the id.
	void ClearPlayer(uint16_t player);

	// The record, used or free; null when an id is out of range.
	const PickupRecord *Get(unsigned int player, unsigned int slot) const;

	PickupRecord records[MAX_PLAYERS * MAX_LOCAL_PICKUPS];

private:
	int AddToRow(uint16_t player, const PickupRecord &pickup);
};

extern CGlobalPickupPool *g_globalPickups;
extern CLocalPickupPool *g_localPickups;

#endif
