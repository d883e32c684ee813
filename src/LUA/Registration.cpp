/*
 * Binds script function names to C functions. Each family file exports a ScriptFamily table of
 * name and function pairs, and kRegistrationOrder fixes which global names a new Lua state gets
 * and in what order. g_scriptBindings ties the two lists together. RegisterScriptFunctions walks
 * that order, finds each name across the families with a linear, case-sensitive strcmp search, and
 * sets the match as a global. FindUnboundName reports the first listed name that no family
 * supplies, and the index accessors return null past the end.
 */
#include <cstring>

#include "LUA/ScriptFunctions.h"

// Every global script function, in the order in which each new state gets
// them.
static const char *const kRegistrationOrder[] = {
    "outputConsole",
    "addCommand",
    "outputChatBox",
    "toggleDriveOnWater",
    "toggleFlyingCar",
    "togglePlayerClock",
    "setPlayerGravity",
    "getPlayerPos",
    "setPlayerPos",
    "setPlayerTeam",
    "getPlayerTeam",
    "setPlayerScore",
    "getPlayerScore",
    "setPlayerInterior",
    "getPlayerInterior",
    "setPlayerAngle",
    "getPlayerAngle",
    "setPlayerHealth",
    "getPlayerHealth",
    "setPlayerArmour",
    "getPlayerArmour",
    "setPlayerCash",
    "getPlayerCash",
    "givePlayerCash",
    "setPlayerWantedLevel",
    "setPlayerFixedWantedLevel",
    "setPlayerStaticWantedLevel",
    "getPlayerWantedLevel",
    "createLocalObject",
    "destroyLocalObject",
    "setLocalObjectRotation",
    "setLocalObjectInterior",
    "setLocalObjectPos",
    "getLocalObjectRotation",
    "getLocalObjectInterior",
    "getLocalObjectPos",
    "getLocalObjectModel",
    "getGlobalObjectModel",
    "createGlobalObject",
    "moveGlobalObject",
    "moveGlobalObjectAngles",
    "stopGlobalObject",
    "destroyGlobalObject",
    "setGlobalObjectRotation",
    "setGlobalObjectInterior",
    "setGlobalObjectPos",
    "getGlobalObjectRotation",
    "getGlobalObjectInterior",
    "getGlobalObjectPos",
    "createVehicle",
    "destroyVehicle",
    "getVehiclePos",
    "setVehiclePos",
    "getVehicleAngle",
    "setVehicleAngle",
    "getVehicleColor",
    "setVehicleColor",
    "getVehicleHealth",
    "setVehicleHealth",
    "setVehicleSpeed",
    "getVehicleSpeed",
    "repairVehicle",
    "explodeVehicle",
    "putPlayerInVehicle",
    "getPlayerVehicleID",
    "isPlayerInVehicle",
    "isPlayerInAnyVehicle",
    "getVehicleModel",
    "togglePlayerDrunk",
    "removePlayerFromVehicle",
    "setVehicleToRespawn",
    "setVehicleLockedState",
    "getVehicleLockedState",
    "setVehicleSpawnInfo",
    "addSpawnClass",
    "addClassMember",
    "createPlayerExplosion",
    "createExplosion",
    "isPlayerSpawned",
    "isPlayerConnected",
    "forceToClassSelection",
    "getPlayerIP",
    "getPlayerPing",
    "getPlayerName",
    "togglePlayerControllable",
    "setPlayerName",
    "givePlayerWeapon",
    "clearPlayerWeapons",
    "setServerWeather",
    "setServerTime",
    "getServerTime",
    "kickPlayer",
    "banPlayer",
    "setPlayerSkin",
    "setPlayerAnimation",
    "createStaticActor",
    "destroyStaticActor",
    "setStaticActorPos",
    "getStaticActorPos",
    "setStaticActorAngle",
    "getStaticActorAngle",
    "setStaticActorSkin",
    "getStaticActorSkin",
    "setStaticActorAnimation",
    "getStaticActorAnimation",
    "createTimer",
    "destroyTimer",
    "addBanIP",
    "removeBanIP",
    "reloadBans",
    "hostToIP",
    "setVehicleTireState",
    "getVehicleTireState",
    "toggleVehicleLights",
    "getPlayerSkin",
    "setAmmunationWeaponData",
    "getAmmunationWeaponData",
    "toggleAmmunations",
    "createGlobalGenericPickup",
    "createGlobalWeaponPickup",
    "createGlobalCashPickup",
    "destroyGlobalPickup",
    "getGlobalPickupType",
    "getLocalPickupType",
    "createGlobalCheckpoint",
    "setGlobalCheckpointPos",
    "setGlobalCheckpointRadius",
    "destroyGlobalCheckpoint",
    "createGlobalCorona",
    "setGlobalCoronaPos",
    "setGlobalCoronaRGB",
    "destroyGlobalCorona",
    "getGlobalMarkerType",
    "createLocalCheckpoint",
    "setLocalCheckpointPos",
    "setLocalCheckpointRadius",
    "destroyLocalCheckpoint",
    "createLocalCorona",
    "setLocalCoronaPos",
    "setLocalCoronaRGB",
    "destroyLocalCorona",
    "loadExtension",
    "exitServer",
    "restartGameMode",
    "setPlayerColor",
    "delay",
    "strval",
    "createArea",
    "destroyArea",
    "getPlayerArea",
    "gameTextForPlayer",
    "gameTextForAll",
    "clearGameTextForPlayer",
    "clearGameTextForAll",
    "setPlayerBoundaries",
    "getPlayerCellPhoneStatus",
    "setPlayerCellPhoneStatus",
    "playSoundForPlayer",
    "playWaveForPlayer",
    "playWaveForAll",
    "playWaveForPlayerAtPos",
    "playWaveForAllAtPos",
    "getWeaponName",
    "getPlayerWeaponID",
    "getPlayerClassInfo",
    "setStaticActorName",
    "getStaticActorName",
    "toggleStaticActorBlip",
    "createLocalGenericPickup",
    "createLocalCashPickup",
    "createLocalWeaponPickup",
    "destroyLocalPickup",
    "getPlayerSeatID",
    "createGlobalIcon",
    "destroyGlobalIcon",
    "setGlobalIconColor",
    "setGlobalIconSize",
    "setGlobalIconPosition",
    "toggleGlobalIconFlashing",
    "createLocalIcon",
    "destroyLocalIcon",
    "setLocalIconColor",
    "setLocalIconSize",
    "setLocalIconPosition",
    "toggleLocalIconFlashing",
    "togglePlayerScanlines",
    "togglePlayerCameraInterface",
    "togglePlayerBlackLines",
    "shakePlayerCamera",
    "setCameraBehindPlayer",
    "restorePlayerCamera",
    "fadePlayerCamera",
    "setPlayerCameraPos",
    "setPlayerCameraLookAt",
    "getMaxPlayers",
    "random",
    "togglePlayerMuted",
    "isPlayerMuted",
    "setVehicleRespawnDelay",
    "setServerPort",
    "setMaxPlayers",
    "setServerName",
    "setModeName",
    "announce",
    "setServerPassword",
    "bindToIP",
    "toggleStaticInitialWantedLevel",
    "getVehicleNameFromModelID",
    "getVehicleModelIDFromName",
};

// Families defined beside their functions; one line per family.
static const ScriptFamily *const kFamilies[] = {
    &g_hostFunctions,        &g_commandFunctions,     &g_timerFunctions,      &g_serverFunctions,
    &g_banFunctions,         &g_playerStateFunctions, &g_cameraFunctions,     &g_playerQueryFunctions,
    &g_playerAdminFunctions, &g_vehicleFunctions,     &g_textFunctions,       &g_markerFunctions,
    &g_actorFunctions,       &g_worldFunctions,       &g_spawnClassFunctions, &g_iconFunctions,
    &g_pickupFunctions,      &g_objectFunctions,
};

// Both counts come from sizeof. Adding a name or a family means only editing its array; no
// separate count needs updating.
const ScriptBindings g_scriptBindings = {
    kRegistrationOrder,
    sizeof(kRegistrationOrder) / sizeof(kRegistrationOrder[0]),
    kFamilies,
    sizeof(kFamilies) / sizeof(kFamilies[0]),
};

// Searches family by family in kFamilies order, then each table in its own order, and returns the
// first exact match. A name defined again in a later family is never reached. Returns null when no
// family has the name.
static lua_CFunction FindFunction(const ScriptBindings &bindings, const char *name)
{
	for (size_t f = 0; f < bindings.familyCount; f++)
	{
		const ScriptFamily *family = bindings.families[f];
		for (size_t i = 0; i < family->count; i++)
			if (std::strcmp(family->functions[i].name, name) == 0)
				return family->functions[i].function;
	}
	return nullptr;
}

// Returns the first name in the order that has no function, so a run with several gaps reports
// them one at a time. Returns null when every name is bound or the list is empty.
const char *FindUnboundName(const ScriptBindings &bindings)
{
	for (size_t i = 0; i < bindings.nameCount; i++)
		if (!FindFunction(bindings, bindings.names[i]))
			return bindings.names[i];
	return nullptr;
}

// Functions that a family defines but kRegistrationOrder does not list never become globals. A
// name listed twice is simply set twice.
void RegisterScriptFunctions(lua_State *L)
{
	for (const char *name : kRegistrationOrder)
	{
		// Start-up refuses a build with a name that has none.
		lua_CFunction function = FindFunction(g_scriptBindings, name);
		if (!function)
			continue;
		// The push and the setfield balance each other, so the stack is left as it was after every
		// name.
		lua_pushcclosure(L, function, 0);
		lua_setfield(L, LUA_GLOBALSINDEX, name);
	}
}

size_t ScriptFunctionNameCount()
{
	return g_scriptBindings.nameCount;
}

const char *ScriptFunctionName(size_t index)
{
	// Out-of-range indexes give null rather than reading past the array.
	return index < g_scriptBindings.nameCount ? g_scriptBindings.names[index] : nullptr;
}

size_t ScriptFamilyCount()
{
	return g_scriptBindings.familyCount;
}

const ScriptFamily *GetScriptFamily(size_t index)
{
	// Same bounds rule as ScriptFunctionName.
	return index < g_scriptBindings.familyCount ? g_scriptBindings.families[index] : nullptr;
}
