#include "world/AreaPool.h"

#include "game/netgame.h"
#include "net/GetTime.h"
#include "world/PlayerPool.h"
#include "world/PoolSlots.h"

CAreaPool *g_areas = nullptr;
CAreaPool::AreaEventFn CAreaPool::onEnter = nullptr;
CAreaPool::AreaEventFn CAreaPool::onLeave = nullptr;

static void Raise(CAreaPool::AreaEventFn event, uint8_t playerId, uint16_t areaId)
{
	if (event)
		event(playerId, areaId);
}

// Strict on both sides: a point on a face is neither inside nor outside.
static bool IsInside(const AreaRecord &a, float x, float y, float z)
{
	return x > a.minX && x < a.maxX && y > a.minY && y < a.maxY && z > a.minZ && z < a.maxZ;
}

static bool IsOutside(const AreaRecord &a, float x, float y, float z)
{
	return x < a.minX || x > a.maxX || y < a.minY || y > a.maxY || z < a.minZ || z > a.maxZ;
}

// The present player's record, or null.
static CPlayer *PresentPlayer(unsigned int playerId)
{
	if (!g_netGame || !g_netGame->playerPool || !g_netGame->playerPool->IsPresent(playerId))
		return nullptr;
	return g_netGame->playerPool->Get(playerId);
}

CAreaPool::CAreaPool() : lastCheckTime(RakNet::GetTime())
{
	ZeroRecords(records, MAX_AREAS);
}

CAreaPool::~CAreaPool()
{
	ZeroRecords(records, MAX_AREAS);
}

int CAreaPool::Add(float minX, float minY, float minZ, float maxX, float maxY, float maxZ)
{
	int slot = LowestFreeSlot(records + 1, MAX_AREAS - 1);
	if (slot < 0)
		return -1;
	int id = slot + 1;
	AreaRecord area;
	area.used = 1;
	area.minX = minX;
	area.minY = minY;
	area.minZ = minZ;
	area.maxX = maxX;
	area.maxY = maxY;
	area.maxZ = maxZ;
	records[id] = area;
	return id;
}

int CAreaPool::Remove(uint16_t id)
{
	if (id == 0)
		return 0;
	AreaRecord *area = UsedSlot(records, MAX_AREAS, id);
	if (!area)
		return 0;
	ZeroRecords(area, 1);
	for (unsigned int p = 0; p < MAX_PLAYERS; p++)
	{
		CPlayer *player = PresentPlayer(p);
		if (player && player->area == int16_t(id))
		{
			player->area = 0;
			Raise(onLeave, uint8_t(p), id);
		}
	}
	return 1;
}

void CAreaPool::Process()
{
	if (RakNet::GetTime() - lastCheckTime <= AREA_CHECK_INTERVAL)
		return;
	for (unsigned int p = 0; p < MAX_PLAYERS; p++)
		CheckPlayer(uint8_t(p));
	// Counted from the end of the pass, however long the handlers took.
	lastCheckTime = RakNet::GetTime();
}

void CAreaPool::CheckPlayer(uint8_t playerId)
{
	CPlayer *player = PresentPlayer(playerId);
	if (!player)
		return;
	// Fixed for the whole pass, even when a handler moves the player.
	const float x = player->x, y = player->y, z = player->z;
	const int old = player->area;
	for (unsigned int id = 1; id < MAX_AREAS; id++)
	{
		// Read anew at each id: handlers may add or remove areas.
		if (!IsSlotUsed(records[id]))
			continue;
		const AreaRecord area = records[id];
		if (IsInside(area, x, y, z))
		{
			if (int(id) == old)
				continue;
			player->area = int16_t(id);
			Raise(onEnter, playerId, uint16_t(id));
		}
		else if (IsOutside(area, x, y, z) && int(id) == old)
		{
			player->area = 0;
			Raise(onLeave, playerId, uint16_t(id));
		}
		else
			continue;
		// A handler that removed the player (a kick, a ban) ends its pass:
		// no more events for a player that is gone, and no writes into its
		// cleared record.
		if (!PresentPlayer(playerId))
			return;
	}
}
