// yox-server: builds the world, lets Main.lua configure it, starts listening
// and runs the main loop until a script ends the process.
#include <algorithm>
#include <cstdint>

#include "LUA/ScriptFunctions.h"
#include "LUA/ScriptHost.h"
#include "LUA/TimerPool.h"
#include "game/gamemode.h"
#include "game/masterlist.h"
#include "game/netgame.h"
#include "game/pingreply.h"
#include "game/shutdown.h"
#include "game/worldreset.h"
#include "log.h"
#include "net/GetTime.h"
#include "settings.h"
#include "startupchecks.h"

static const char *const kVersion = "YOX (Release RC1 P1)";
static const char *const kPasswordMask = "********";
// Between cycles the main loop sleeps until a message arrives or the next
// timer is due: at least 1 ms (a timer waiting for its function stays due),
// at most 10 ms, which the periodic steps of the network game (the clock
// message, areas, respawns, closes) tolerate as lateness. The network thread
// wakes it once per cycle of its own at most, with what that cycle read.
static const uint32_t kMinWaitMs = 1;
static const uint32_t kMaxWaitMs = 10;

// The reply's separators must not reach it through the script's texts.
static void CleanSettingsTexts()
{
	if (g_serverSettings.hasPassword)
		FilterInvalidChars(g_serverSettings.password, true);
	FilterInvalidChars(g_serverSettings.serverName, false);
	FilterInvalidChars(g_serverSettings.modeName, false);
}

// A server that cannot listen must not look as if it had started. A name is
// not looked up: the setting takes addresses.
static void StartNetwork()
{
	const ServerSettings &s = g_serverSettings;
	bool dotted = !s.bindAddress[0] || IsDottedIPv4(s.bindAddress);
	if (dotted && g_netGame->Init(s.maxPlayers, s.port, s.hasPassword ? s.password : nullptr, s.bindAddress))
		return;
	LogPrintf(true, "%s", ListenFailureMessage(s.bindAddress, s.port, g_netGame->ListenError()).c_str());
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

static void WaitForWork()
{
	g_netGame->rakPeer->WaitForMessage(std::clamp(g_timers->MsUntilDue(), kMinWaitMs, kMaxWaitMs));
}

int main()
{
	LogPrintf(true, "Intiating the server...\n");
	CheckRunDirectory();
	StopOnUnboundScriptFunction(g_scriptBindings);
	CreateWorldObjects();
	ResetServerSettings();
	LoadGameModeOrStop();
	CleanSettingsTexts();
	StartNetwork();
	PrintBanner();
	UpdateOfflinePingResponse();
	if (g_serverSettings.announceFlag)
		StartMasterList();

	for (;;)
	{
		g_netGame->Process();
		g_timers->Process();
		WaitForWork();
	}
}
