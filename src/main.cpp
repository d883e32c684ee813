// yox-server: builds the world, lets Main.lua configure it, starts listening
// and runs the main loop until a script ends the process.
#include "LUA/ScriptHost.h"
#include "LUA/TimerPool.h"
#include "log.h"
#include "net/GetTime.h"
#include "netgame.h"
#include "pingreply.h"
#include "settings.h"
#include "shutdown.h"
#include "world/Ammunation.h"
#include "world/AreaPool.h"
#include "world/IconPools.h"
#include "world/MarkerPool.h"
#include "world/ObjectPools.h"
#include "world/PickupPools.h"
#include "world/SpawnClassPool.h"
#include "world/StaticActorPool.h"

static const char *const kVersion = "YOX (Release RC1 P1)";
static const char *const kPasswordMask = "********";

// Each global is set as soon as its object exists: later constructors may
// look at the earlier ones.
static void CreateWorld()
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
	g_areas = new CAreaPool;
	g_globalIcons = new CGlobalIconPool;
	g_localIcons = new CLocalIconPool;
	g_netGame = new CNetGame;
}

// The reply's separators must not reach it through the script's texts.
static void CleanSettingsTexts()
{
	if (g_serverSettings.hasPassword)
		FilterInvalidChars(g_serverSettings.password, true);
	FilterInvalidChars(g_serverSettings.serverName, false);
	FilterInvalidChars(g_serverSettings.modeName, false);
}

// A server that cannot listen must not look as if it had started.
static void StartNetwork()
{
	const ServerSettings &s = g_serverSettings;
	if (g_netGame->Init(s.maxPlayers, s.port, s.hasPassword ? s.password : nullptr, s.bindAddress))
		return;
	LogPrintf(true, "Could not listen on UDP port %u; the server is stopping.", unsigned(s.port));
	ShutdownAndExit(1);
}

static void PrintBanner()
{
	const ServerSettings &s = g_serverSettings;
	LogPrintf(false,
	          "_____________________________________________\n"
	          "YOX Server [Linux] Started.\n"
	          "  - Version: %s\n"
	          "  - Port Listener: %i\n"
	          "  - Max Players: %d\n"
	          "  - Gamemode(s): %s\n"
	          "  - Server Name: %s\n"
	          "  - Password: %s\n"
	          "_____________________________________________\n\n",
	          kVersion, int(s.port), int(s.maxPlayers), s.modeName, s.serverName,
	          s.hasPassword ? kPasswordMask : "[N/A]");
}

int main()
{
	LogPrintf(true, "Intiating the server...\n");
	CreateWorld();
	ResetServerSettings();
	g_scriptHost->LoadMain();
	CleanSettingsTexts();
	StartNetwork();
	PrintBanner();
	UpdateOfflinePingResponse();

	for (;;)
	{
		g_netGame->Process();
		g_timers->Process();
		RakSleep(1);
	}
}
