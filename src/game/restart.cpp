// The game-mode restart: the world, the pools and the script are rebuilt
// while the game peer keeps listening.
#include <cstring>

#include "LUA/ScriptHost.h"
#include "game/CallSend.h"
#include "game/gamemode.h"
#include "game/netgame.h"
#include "game/pingreply.h"
#include "game/rpchandlers.h"
#include "game/worldreset.h"
#include "log.h"
#include "net/GetTime.h"
#include "settings.h"
#include "world/PlayerPool.h"
#include "world/VehiclePool.h"

// The clients get this long to hear that the game restarts before their
// connections close.
static const unsigned int kRestartNoticeMs = 500;

void CNetGame::RestartServer()
{
	if (restartRequested || restartPending)
		return;
	restartRequested = 1;
}

void CNetGame::BeginRestart()
{
	restartRequested = 0;
	LogPrintf(true, "[RESTART] Initiating the server restart procedure...");
	LogPrintf(true, "[RESTART] Disconnecting all players...");
	SendCallToAll(Calls::InternalRestartTheGame{});
	// The network thread sends it meanwhile.
	RakSleep(kRestartNoticeMs);
	LogPrintf(true, "[RESTART] Internally restarting the server...");
	ReinitialiseGlobals();
	LogPrintf(true, "[RESTART] Success!  Reinitiating the script... (may take serveral seconds).");
	restartPending = 1;
	restartTime = RakNet::GetTime();
}

void CNetGame::ResetPools()
{
	UnregisterRPCs(rakPeer);
	RegisterRPCs(rakPeer);
	delete playerPool;
	playerPool = new CPlayerPool;
	delete vehiclePool;
	vehiclePool = new CVehiclePool;
	delete g_scriptHost;
	g_scriptHost = nullptr;
	UpdateOfflinePingResponse();
}

void CNetGame::CompleteRestart()
{
	LoadBanList();
	ResetServerSettings();
	g_scriptHost = new CScriptHost;
	LoadGameModeOrStop();
	// The peer must ask for the password the reply now shows (or none).
	const ServerSettings &s = g_serverSettings;
	rakPeer->SetIncomingPassword(s.hasPassword ? s.password : nullptr,
	                             s.hasPassword ? int(std::strlen(s.password)) : 0);
	UpdateOfflinePingResponse();
	restartPending = 0;
	restartTime = 0;
	LogPrintf(true, "[RESTART] Success!  Players can now re-connect to the server.");
}
