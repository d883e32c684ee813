#ifndef YOX_WORLD_ICONPOOLS_H
#define YOX_WORLD_ICONPOOLS_H

#include <cstdint>

#include "world/PlayerPool.h"

const unsigned int MAX_GLOBAL_ICONS = 100;
const unsigned int MAX_LOCAL_ICONS = 25; // per player

// One map icon; sent raw in the world download. kind, size and flag are the
// client's to interpret. Packed: never take a pointer or reference to a
// field.
#pragma pack(push, 1)
struct IconRecord
{
	uint8_t used;
	uint8_t flag; // 0 or 1
	uint8_t size;
	uint8_t kind;
	float x, y, z;
	uint8_t red, green, blue, alpha;
	uint8_t flashing;
};
#pragma pack(pop)
static_assert(sizeof(IconRecord) == 21, "IconRecord layout");

inline bool IsSlotUsed(const IconRecord &r)
{
	return r.used != 0;
}

// Map icons every player sees; the id is the slot index. Add fills the
// lowest free slot, white, opaque and not flashing, and gives 1, or 0 when
// the pool is full; the others give 1, or 0 when the id is out of range or
// free.
class CGlobalIconPool
{
public:
	CGlobalIconPool();
	~CGlobalIconPool();
	CGlobalIconPool(const CGlobalIconPool &) = delete;
	CGlobalIconPool &operator=(const CGlobalIconPool &) = delete;

	// Lowest free id, else -1.
	int GetFreeSlot() const;
	int Add(float x, float y, float z, uint8_t kind, uint8_t size, uint8_t flag);
	int SetColor(uint16_t id, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);
	int SetSize(uint16_t id, uint8_t size);
	int SetPosition(uint16_t id, float x, float y, float z);
	int SetFlashing(uint16_t id, uint8_t flashing);
	int Remove(uint16_t id);

	// The record, used or free; null when the id is out of range.
	const IconRecord *Get(unsigned int id) const { return id < MAX_GLOBAL_ICONS ? &records[id] : nullptr; }

	IconRecord records[MAX_GLOBAL_ICONS];
};

// One row of map icons per player id, seen only by that player. Nothing here
// asks whether the player is present; ids of 100 and above are refused.
class CLocalIconPool
{
public:
	CLocalIconPool();
	~CLocalIconPool();
	CLocalIconPool(const CLocalIconPool &) = delete;
	CLocalIconPool &operator=(const CLocalIconPool &) = delete;

	// Lowest free slot of the player's row, else -1.
	int GetFreeSlot(uint16_t player) const;
	int Add(uint16_t player, float x, float y, float z, uint8_t kind, uint8_t size, uint8_t flag);
	int SetColor(uint16_t player, uint16_t slot, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);
	int SetSize(uint16_t player, uint16_t slot, uint8_t size);
	int SetPosition(uint16_t player, uint16_t slot, float x, float y, float z);
	int SetFlashing(uint16_t player, uint16_t slot, uint8_t flashing);
	int Remove(uint16_t player, uint16_t slot);
	// Empties the player's row; called when a player joins under the id.
	void ClearPlayer(uint16_t player);

	// The record, used or free; null when an id is out of range.
	const IconRecord *Get(unsigned int player, unsigned int slot) const;

	IconRecord records[MAX_PLAYERS * MAX_LOCAL_ICONS];

private:
	IconRecord *Used(uint16_t player, uint16_t slot);
};

extern CGlobalIconPool *g_globalIcons;
extern CLocalIconPool *g_localIcons;

#endif
