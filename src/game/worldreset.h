#ifndef YOX_WORLDRESET_H
#define YOX_WORLDRESET_H

#include "LUA/ScriptHost.h"
#include "LUA/TimerPool.h"
#include "scripttables/IRCBotPool.h"
#include "scripttables/SQL.h"
#include "world/Ammunation.h"
#include "world/AreaPool.h"
#include "world/IconPools.h"
#include "world/MarkerPool.h"
#include "world/ObjectPools.h"
#include "world/PickupPools.h"
#include "world/SpawnClassPool.h"
#include "world/StaticActorPool.h"

// The one list of the world objects behind their global pointers, in
// start-up order: visit is called with each global pointer by reference.
// The network game, created after them and owner of the player and vehicle
// pools, is not in it; the script host is, but the world reset leaves it to
// the network game.
template <class F> void ForEachWorldObject(F &&visit)
{
	visit(g_globalObjects);
	visit(g_localObjects);
	visit(g_spawnClasses);
	visit(g_staticActors);
	visit(g_scriptHost);
	visit(g_ammunation);
	visit(g_timers);
	visit(g_globalPickups);
	visit(g_localPickups);
	visit(g_globalMarkers);
	visit(g_ircBots);
	visit(g_sql);
	visit(g_areas);
	visit(g_globalIcons);
	visit(g_localIcons);
}

// Creates every world object of the list, then the network game. Each
// global is set as soon as its object exists: later constructors may look
// at earlier ones.
void CreateWorldObjects();

// The world part of a game-mode restart: every world object of the list but
// the script host is deleted and created anew, in start-up order; then the
// network game replaces its pools and drops the script host.
void ReinitialiseGlobals();

#endif
