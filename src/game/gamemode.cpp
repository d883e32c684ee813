/*
 * Start-up checks for the game mode: a Main.lua that fails to load, or a script function without a
 * binding, is logged and stops the server with status 1.
 */
#include "game/gamemode.h"

#include "LUA/ScriptFunctions.h"
#include "LUA/ScriptHost.h"
#include "game/shutdown.h"
#include "log.h"

void LoadGameModeOrStop()
{
	int loaded = g_scriptHost->LoadMain();
	if (loaded == 0)
		LogPrintf(true, "No Main.lua here; the server runs without a game mode.");
	// Zero (no Main.lua) and positive results both carry on; only a negative result stops the
	// server.
	if (loaded >= 0)
		return;
	LogPrintf(true, "The game mode Main.lua did not load; the server is stopping.");
	ShutdownAndExit(1);
}

void StopOnUnboundScriptFunction(const ScriptBindings &bindings)
{
	const char *name = FindUnboundName(bindings);
	if (!name)
		return;
	LogPrintf(true, "The script function %s has no binding in this build; the server is stopping.", name);
	ShutdownAndExit(1);
}
