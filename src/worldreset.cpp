/*
 * Builds the world objects behind their globals at start-up and renews them for a game-mode
 * restart. CreateWorldObjects must run before ReinitialiseGlobals, because the restart deletes
 * what the globals hold and calls into g_netGame, which only CreateWorldObjects creates. A restart
 * keeps the script host and network game objects. It renews the others and lets the network game
 * reset its pools after them.
 */
#include "worldreset.h"

#include "LUA/ScriptHost.h"
#include "LUA/TimerPool.h"
#include "netgame.h"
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

void CreateWorldObjects()
{
	g_globalObjects = new CGlobalObjectPool;
	g_localObjects = new CLocalObjectPool;
	g_spawnClasses = new CSpawnClassPool;
	g_staticActors = new CStaticActorPool;
	g_scriptHost = new CScriptHost;
	g_ammunation = new CAmmunationData;
	g_timers = new CTimerPool;
	g_globalPickups = new CGlobalPickupPool;
	g_localPickups = new CLocalPickupPool;
	g_globalMarkers = new CGlobalMarkerPool;
	g_ircBots = new CIRCBotPool;
	g_sql = new CSQL;
	g_areas = new CAreaPool;
	g_globalIcons = new CGlobalIconPool;
	g_localIcons = new CLocalIconPool;
	g_netGame = new CNetGame;
}

// Between the two steps the global is null: a destructor never sees its own
// replacement.
template <class T> static void Renew(T *&global)
{
	// Deleting a null pointer does nothing, so a global that was never created is simply created
	// here.
	delete global;
	global = nullptr;
	global = new T;
}

void ReinitialiseGlobals()
{
	// Same order as CreateWorldObjects, with g_scriptHost and g_netGame left out. Each old object
	// is destroyed before its replacement is built, so two objects of one kind never live at once.
	Renew(g_globalObjects);
	Renew(g_localObjects);
	Renew(g_spawnClasses);
	Renew(g_staticActors);
	Renew(g_ammunation);
	Renew(g_timers);
	Renew(g_globalPickups);
	Renew(g_localPickups);
	Renew(g_globalMarkers);
	Renew(g_ircBots);
	Renew(g_sql);
	Renew(g_areas);
	Renew(g_globalIcons);
	Renew(g_localIcons);
	// Runs last, so every other global already holds its new object when the network game resets
	// its pools.
	g_netGame->ResetPools();
}
