/*
 * Keeps pickups in fixed slot arrays: one shared pool of 100 slots and a per-player pool with a
 * row of 25 slots per player id. Each Add call builds a record through GenericPickup, WeaponPickup
 * or CashPickup, which clamp the type, weapon and amount. AddPickup then copies that record into
 * the lowest slot whose kind is 0. The builders only set kinds 1 to 3, so a stored record holds
 * its slot until Remove zero-fills it.
 */
#include "world/PickupPools.h"

#include "world/PoolSlots.h"

CGlobalPickupPool *g_globalPickups = nullptr;
CLocalPickupPool *g_localPickups = nullptr;

uint32_t FilterPickupWeapon(uint32_t weapon)
{
	// Weapons 13, 16 and 30, and any above 34, are stored as 0. For example, 20 stays 20 and 35
	// becomes 0.
	if (weapon == 13 || weapon == 16 || weapon == 30 || weapon > 34)
		return 0;
	return weapon;
}

uint32_t CapPickupAmount(uint32_t amount)
{
	// Example: 2000000000 is stored as 1000000000, while amounts at or below the cap pass through
	// unchanged.
	return amount > MAX_PICKUP_AMOUNT ? MAX_PICKUP_AMOUNT : amount;
}

static PickupRecord MakePickup(uint8_t kind, uint8_t type, int32_t model, uint32_t amount, float x, float y, float z)
{
	PickupRecord r;
	r.kind = kind;
	r.type = type;
	r.model = model;
	r.amount = amount;
	r.x = x;
	r.y = y;
	r.z = z;
	return r;
}

static PickupRecord GenericPickup(int32_t model, uint8_t type, float x, float y, float z)
{
	// Example: a type of 70 is stored as 50.
	if (type > MAX_GENERIC_PICKUP_TYPE)
		type = MAX_GENERIC_PICKUP_TYPE;
	return MakePickup(PICKUP_GENERIC, type, model, 0, x, y, z);
}

static PickupRecord WeaponPickup(uint32_t weapon, uint32_t ammo, float x, float y, float z)
{
	return MakePickup(PICKUP_WEAPON, WEAPON_PICKUP_TYPE, int32_t(FilterPickupWeapon(weapon)), CapPickupAmount(ammo), x,
	                  y, z);
}

static PickupRecord CashPickup(uint32_t amount, float x, float y, float z)
{
	return MakePickup(PICKUP_CASH, 0, 0, CapPickupAmount(amount), x, y, z);
}

// Fills the lowest free slot of count records: 1, or 0 when all are used.
static int AddPickup(PickupRecord *records, unsigned int count, const PickupRecord &pickup)
{
	int slot = LowestFreeSlot(records, count);
	if (slot < 0)
		return 0;
	records[slot] = pickup;
	return 1;
}

CGlobalPickupPool::CGlobalPickupPool()
{
	ZeroRecords(records, MAX_GLOBAL_PICKUPS);
}
CGlobalPickupPool::~CGlobalPickupPool()
{
	ZeroRecords(records, MAX_GLOBAL_PICKUPS);
}

int CGlobalPickupPool::GetFreeSlot() const
{
	return LowestFreeSlot(records, MAX_GLOBAL_PICKUPS);
}

int CGlobalPickupPool::AddGeneric(int32_t model, uint8_t type, float x, float y, float z)
{
	return AddPickup(records, MAX_GLOBAL_PICKUPS, GenericPickup(model, type, x, y, z));
}

int CGlobalPickupPool::AddWeapon(uint32_t weapon, uint32_t ammo, float x, float y, float z)
{
	return AddPickup(records, MAX_GLOBAL_PICKUPS, WeaponPickup(weapon, ammo, x, y, z));
}

int CGlobalPickupPool::AddCash(uint32_t amount, float x, float y, float z)
{
	return AddPickup(records, MAX_GLOBAL_PICKUPS, CashPickup(amount, x, y, z));
}

int CGlobalPickupPool::Remove(uint8_t id)
{
	// A used id from 0 to 99 is zero-filled; any id above 99 gives 0.
	return RemoveUsedSlot(records, MAX_GLOBAL_PICKUPS, id);
}

CLocalPickupPool::CLocalPickupPool()
{
	ZeroRecords(records, MAX_PLAYERS * MAX_LOCAL_PICKUPS);
}
CLocalPickupPool::~CLocalPickupPool()
{
	ZeroRecords(records, MAX_PLAYERS * MAX_LOCAL_PICKUPS);
}

int CLocalPickupPool::GetFreeSlot(uint16_t player) const
{
	if (!IsPlayerPresent(player))
		return -1;
	// Player 3's row starts at record 75 (3 × 25). Presence is checked first, so an absent id
	// gives -1 even when its row has free slots.
	return LowestFreeSlot(&records[player * MAX_LOCAL_PICKUPS], MAX_LOCAL_PICKUPS);
}

int CLocalPickupPool::AddToRow(uint16_t player, const PickupRecord &pickup)
{
	// IsPlayerPresent is false for ids of 100 or more, so no out-of-range row is ever indexed
	// here.
	if (!IsPlayerPresent(player))
		return 0;
	return AddPickup(&records[player * MAX_LOCAL_PICKUPS], MAX_LOCAL_PICKUPS, pickup);
}

int CLocalPickupPool::AddGeneric(uint16_t player, int32_t model, uint8_t type, float x, float y, float z)
{
	return AddToRow(player, GenericPickup(model, type, x, y, z));
}

int CLocalPickupPool::AddWeapon(uint16_t player, uint32_t weapon, uint32_t ammo, float x, float y, float z)
{
	return AddToRow(player, WeaponPickup(weapon, ammo, x, y, z));
}

int CLocalPickupPool::AddCash(uint16_t player, uint32_t amount, float x, float y, float z)
{
	return AddToRow(player, CashPickup(amount, x, y, z));
}

int CLocalPickupPool::Remove(uint16_t player, uint8_t slot)
{
	// Only the id range is checked here, so an absent player's row can still be emptied one slot
	// at a time.
	if (player >= MAX_PLAYERS)
		return 0;
	return RemoveUsedSlot(&records[player * MAX_LOCAL_PICKUPS], MAX_LOCAL_PICKUPS, slot);
}

void CLocalPickupPool::ClearPlayer(uint16_t player)
{
	// Ids of 100 or more are ignored; CPlayerPool::New calls this when a player takes the id.
	if (player < MAX_PLAYERS)
		ZeroRecords(&records[player * MAX_LOCAL_PICKUPS], MAX_LOCAL_PICKUPS);
}

const PickupRecord *CLocalPickupPool::Get(unsigned int player, unsigned int slot) const
{
	if (player >= MAX_PLAYERS || slot >= MAX_LOCAL_PICKUPS)
		return nullptr;
	// Example: player 2, slot 4 is record 54.
	return &records[player * MAX_LOCAL_PICKUPS + slot];
}
