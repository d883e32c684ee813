/*
 * Reports whether a player id is present; the answer is false while there is no network game or
 * player pool.
 */
#include "world/PoolSlots.h"

#include "game/netgame.h"
#include "world/PlayerPool.h"

bool IsPlayerPresent(unsigned int playerId)
{
	return g_netGame && g_netGame->playerPool && g_netGame->playerPool->IsPresent(playerId);
}
