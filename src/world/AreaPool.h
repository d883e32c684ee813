#ifndef YOX_WORLD_AREAPOOL_H
#define YOX_WORLD_AREAPOOL_H

#include <cstdint>

#include "net/NetTypes.h"

// Area ids run from 1 to MAX_AREAS - 1; record 0 stays free, id 0 means no
// area.
const unsigned int MAX_AREAS = 2000;
// Passes run only when more than this many ms have gone by since the last.
const RakNetTime AREA_CHECK_INTERVAL = 250;

// An axis-aligned box; never leaves the server. Packed: never take a pointer
// or reference to a field.
#pragma pack(push, 1)
struct AreaRecord
{
	uint8_t used;
	float minX, minY, minZ;
	float maxX, maxY, maxZ;
};
#pragma pack(pop)
static_assert(sizeof(AreaRecord) == 25, "AreaRecord layout");

inline bool IsSlotUsed(const AreaRecord &record)
{
	return record.used != 0;
}

class CAreaPool
{
public:
	// Raised for a player entering or leaving an area. The script host sets
	// them; while they are null the pass runs without events.
	typedef void (*AreaEventFn)(uint8_t playerId, uint16_t areaId);
	static AreaEventFn onEnter;
	static AreaEventFn onLeave;

	CAreaPool();
	~CAreaPool();
	CAreaPool(const CAreaPool &) = delete;
	CAreaPool &operator=(const CAreaPool &) = delete;

	// The lowest free id gets the box (minimum above maximum is allowed: such
	// an area is never entered); -1 when every id is used.
	int Add(float minX, float minY, float minZ, float maxX, float maxY, float maxZ);
	// Clears a used area; every present player standing in it leaves it, in
	// player id order. 1, or 0 for id 0, an id out of range or a free id.
	int Remove(uint16_t id);
	// One enter/leave pass over every present player, when more than
	// AREA_CHECK_INTERVAL ms have passed since the end of the last one. A
	// player that an event handler removes gets no more events in the pass.
	void Process();

	AreaRecord records[MAX_AREAS];
	RakNetTime lastCheckTime;

private:
	void CheckPlayer(uint8_t playerId);
};

extern CAreaPool *g_areas;

#endif
