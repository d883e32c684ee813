/*
 * Runs the map-icon pools, one shared by all players and one holding a row per player, on top of
 * the shared slot helpers. Both pools build new records through NewIconRecord and AddIcon. They
 * reach existing records through a used-slot lookup, so each setter only tests for null, where
 * null means the id is out of range or free. The local pool keeps every row in one flat array,
 * with player p's row starting at p * MAX_LOCAL_ICONS, and checks the player id before it forms
 * that pointer.
 */
#include "world/IconPools.h"

#include "world/PoolSlots.h"

CGlobalIconPool *g_globalIcons = nullptr;
CLocalIconPool *g_localIcons = nullptr;

// What Add writes: white, opaque, not flashing, flag 0 or 1.
static IconRecord NewIconRecord(float x, float y, float z, uint8_t kind, uint8_t size, uint8_t flag)
{
	IconRecord r;
	r.used = 1;
	// Any non-zero flag is stored as 1, so a flag of 7 is saved as 1.
	r.flag = flag ? 1 : 0;
	r.size = size;
	r.kind = kind;
	r.x = x;
	r.y = y;
	r.z = z;
	r.red = 255;
	r.green = 255;
	r.blue = 255;
	r.alpha = 255;
	r.flashing = 0;
	return r;
}

// Fills the lowest free slot of count records: 1, or 0 when all are used.
static int AddIcon(IconRecord *records, unsigned int count, const IconRecord &icon)
{
	int slot = LowestFreeSlot(records, count);
	// A negative slot means no record is free. Add returns 1 rather than the slot, so a caller
	// that needs the id asks GetFreeSlot before adding.
	if (slot < 0)
		return 0;
	records[slot] = icon;
	return 1;
}

static int SetIconColor(IconRecord *r, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha)
{
	// Null comes from the lookup when the id is out of range or free; in that case nothing is
	// written and the call gives 0.
	if (!r)
		return 0;
	r->red = red;
	r->green = green;
	r->blue = blue;
	r->alpha = alpha;
	return 1;
}

static int SetIconSize(IconRecord *r, uint8_t size)
{
	if (!r)
		return 0;
	r->size = size;
	return 1;
}

static int SetIconFlashing(IconRecord *r, uint8_t flashing)
{
	if (!r)
		return 0;
	r->flashing = flashing;
	return 1;
}

CGlobalIconPool::CGlobalIconPool()
{
	ZeroRecords(records, MAX_GLOBAL_ICONS);
}
CGlobalIconPool::~CGlobalIconPool()
{
	ZeroRecords(records, MAX_GLOBAL_ICONS);
}

int CGlobalIconPool::GetFreeSlot() const
{
	return LowestFreeSlot(records, MAX_GLOBAL_ICONS);
}

int CGlobalIconPool::Add(float x, float y, float z, uint8_t kind, uint8_t size, uint8_t flag)
{
	return AddIcon(records, MAX_GLOBAL_ICONS, NewIconRecord(x, y, z, kind, size, flag));
}

int CGlobalIconPool::SetColor(uint16_t id, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha)
{
	return SetIconColor(UsedSlot(records, MAX_GLOBAL_ICONS, id), red, green, blue, alpha);
}

int CGlobalIconPool::SetSize(uint16_t id, uint8_t size)
{
	return SetIconSize(UsedSlot(records, MAX_GLOBAL_ICONS, id), size);
}

int CGlobalIconPool::SetPosition(uint16_t id, float x, float y, float z)
{
	return SetRecordPosition(UsedSlot(records, MAX_GLOBAL_ICONS, id), x, y, z);
}

int CGlobalIconPool::SetFlashing(uint16_t id, uint8_t flashing)
{
	return SetIconFlashing(UsedSlot(records, MAX_GLOBAL_ICONS, id), flashing);
}

int CGlobalIconPool::Remove(uint16_t id)
{
	return RemoveUsedSlot(records, MAX_GLOBAL_ICONS, id);
}

CLocalIconPool::CLocalIconPool()
{
	ZeroRecords(records, MAX_PLAYERS * MAX_LOCAL_ICONS);
}
CLocalIconPool::~CLocalIconPool()
{
	ZeroRecords(records, MAX_PLAYERS * MAX_LOCAL_ICONS);
}

int CLocalIconPool::GetFreeSlot(uint16_t player) const
{
	if (player >= MAX_PLAYERS)
		return -1;
	// For example, player 3's row is records[75] to records[99], and the result is the index
	// within that row, from 0 to 24.
	return LowestFreeSlot(&records[player * MAX_LOCAL_ICONS], MAX_LOCAL_ICONS);
}

int CLocalIconPool::Add(uint16_t player, float x, float y, float z, uint8_t kind, uint8_t size, uint8_t flag)
{
	// The player is checked here because AddIcon has no way to know the row's bounds within the
	// whole array.
	if (player >= MAX_PLAYERS)
		return 0;
	return AddIcon(&records[player * MAX_LOCAL_ICONS], MAX_LOCAL_ICONS, NewIconRecord(x, y, z, kind, size, flag));
}

IconRecord *CLocalIconPool::Used(uint16_t player, uint16_t slot)
{
	// The player is tested first so the row pointer never points past the array; the slot is then
	// checked by UsedSlot within the row's 25 records.
	if (player >= MAX_PLAYERS)
		return nullptr;
	return UsedSlot(&records[player * MAX_LOCAL_ICONS], MAX_LOCAL_ICONS, slot);
}

int CLocalIconPool::SetColor(uint16_t player, uint16_t slot, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha)
{
	return SetIconColor(Used(player, slot), red, green, blue, alpha);
}

int CLocalIconPool::SetSize(uint16_t player, uint16_t slot, uint8_t size)
{
	return SetIconSize(Used(player, slot), size);
}

int CLocalIconPool::SetPosition(uint16_t player, uint16_t slot, float x, float y, float z)
{
	return SetRecordPosition(Used(player, slot), x, y, z);
}

int CLocalIconPool::SetFlashing(uint16_t player, uint16_t slot, uint8_t flashing)
{
	return SetIconFlashing(Used(player, slot), flashing);
}

int CLocalIconPool::Remove(uint16_t player, uint16_t slot)
{
	// Remove checks the player itself rather than going through Used, and then passes the row to
	// the shared removal.
	if (player >= MAX_PLAYERS)
		return 0;
	return RemoveUsedSlot(&records[player * MAX_LOCAL_ICONS], MAX_LOCAL_ICONS, slot);
}

void CLocalIconPool::ClearPlayer(uint16_t player)
{
	// An out-of-range player id is ignored and gives no result.
	if (player < MAX_PLAYERS)
		ZeroRecords(&records[player * MAX_LOCAL_ICONS], MAX_LOCAL_ICONS);
}

const IconRecord *CLocalIconPool::Get(unsigned int player, unsigned int slot) const
{
	if (player >= MAX_PLAYERS || slot >= MAX_LOCAL_ICONS)
		return nullptr;
	// This checks only the ranges and not whether the slot is used; for example, player 2, slot 4
	// gives records[54].
	return &records[player * MAX_LOCAL_ICONS + slot];
}
