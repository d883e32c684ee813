// What the server knows of one player: the record's stored values, the name,
// and the connection's address and ping. Nothing here changes or sends.
#include <cstdint>

#include "LUA/ScriptArgs.h"
#include "LUA/ScriptFunctions.h"
#include "game/netgame.h"
#include "net/NetTypes.h"
#include "world/PlayerPool.h"

namespace
{

// The player named by argument 1, or null when it fails the check.
const CPlayer *CheckedPlayer(lua_State *L)
{
	uint8_t id = 0;
	return Script::CheckPlayer(L, 1, id) ? g_netGame->playerPool->Get(id) : nullptr;
}

// A getter of one player and one number: no result on a wrong count, the id
// itself for a bad player.
template <class Read> int NumberOrYield(lua_State *L, Read read)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	const CPlayer *player = CheckedPlayer(L);
	if (!player)
		return Script::YIELD_LAST;
	return Script::ReturnNumber(L, read(*player));
}

// The same with a fixed answer for a bad player.
template <class Read> int NumberOr(lua_State *L, double bad, Read read)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	const CPlayer *player = CheckedPlayer(L);
	return Script::ReturnNumber(L, player ? read(*player) : bad);
}

// The address of a present player's connection; false for a bad player or
// a connection that is already gone.
bool CheckedAddress(lua_State *L, SystemAddress &address)
{
	uint8_t id = 0;
	if (!Script::CheckPlayer(L, 1, id))
		return false;
	address = g_netGame->rakPeer->GetSystemAddressFromIndex(id);
	return address != UNASSIGNED_SYSTEM_ADDRESS;
}

} // namespace

// isPlayerConnected(player) -> 1 or 0
static int sf_isPlayerConnected(lua_State *L)
{
	return NumberOr(L, 0, [](const CPlayer &) { return 1.0; });
}

// isPlayerSpawned(player) -> 1 or 0
static int sf_isPlayerSpawned(lua_State *L)
{
	return NumberOr(L, 0, [](const CPlayer &p) { return p.spawned ? 1.0 : 0.0; });
}

// isPlayerMuted(player) -> 1 or 0
static int sf_isPlayerMuted(lua_State *L)
{
	return NumberOr(L, 0, [](const CPlayer &p) { return p.muted ? 1.0 : 0.0; });
}

// isPlayerInAnyVehicle(player) -> 1 or 0
static int sf_isPlayerInAnyVehicle(lua_State *L)
{
	return NumberOr(L, 0, [](const CPlayer &p) { return p.vehicleId != 0 ? 1.0 : 0.0; });
}

// isPlayerInVehicle(player, vehicle) -> 1 or 0
static int sf_isPlayerInVehicle(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	uint32_t vehicleId = 0;
	bool vehicleOk = Script::CheckVehicle(L, 2, vehicleId);
	const CPlayer *player = CheckedPlayer(L);
	if (!player || !vehicleOk)
		return Script::ReturnNumber(L, 0);
	return Script::ReturnNumber(L, uint32_t(player->vehicleId) == vehicleId ? 1 : 0);
}

// getPlayerVehicleID(player) -> vehicle id, 0 on foot
static int sf_getPlayerVehicleID(lua_State *L)
{
	return NumberOrYield(L, [](const CPlayer &p) { return double(uint32_t(p.vehicleId)); });
}

// getPlayerSeatID(player) -> seat
static int sf_getPlayerSeatID(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::ReturnNumber(L, 0);
	return NumberOr(L, 0, [](const CPlayer &p) { return double(p.seat); });
}

// getPlayerPos(player) -> x, y, z
static int sf_getPlayerPos(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	const CPlayer *player = CheckedPlayer(L);
	if (!player)
		return Script::YIELD_LAST;
	lua_pushnumber(L, player->x);
	lua_pushnumber(L, player->y);
	lua_pushnumber(L, player->z);
	return 3;
}

// getPlayerHealth(player) -> health
static int sf_getPlayerHealth(lua_State *L)
{
	return NumberOrYield(L, [](const CPlayer &p) { return double(p.health); });
}

// getPlayerArmour(player) -> armour
static int sf_getPlayerArmour(lua_State *L)
{
	return NumberOrYield(L, [](const CPlayer &p) { return double(p.armour); });
}

// getPlayerAngle(player) -> angle
static int sf_getPlayerAngle(lua_State *L)
{
	return NumberOrYield(L, [](const CPlayer &p) { return double(p.angle); });
}

// getPlayerInterior(player) -> interior
static int sf_getPlayerInterior(lua_State *L)
{
	return NumberOrYield(L, [](const CPlayer &p) { return double(p.interior); });
}

// getPlayerTeam(player) -> team, -1 for none
static int sf_getPlayerTeam(lua_State *L)
{
	return NumberOr(L, -1, [](const CPlayer &p) { return double(p.team); });
}

// getPlayerScore(player) -> score
static int sf_getPlayerScore(lua_State *L)
{
	return NumberOr(L, -1, [](const CPlayer &p) { return double(p.score); });
}

// getPlayerCash(player) -> cash, its bits read unsigned
static int sf_getPlayerCash(lua_State *L)
{
	return NumberOrYield(L, [](const CPlayer &p) { return double(uint32_t(p.cash)); });
}

// getPlayerWantedLevel(player) -> wanted level
static int sf_getPlayerWantedLevel(lua_State *L)
{
	return NumberOrYield(L, [](const CPlayer &p) { return double(p.wantedLevel); });
}

// getPlayerClassInfo(player) -> class id, class member
static int sf_getPlayerClassInfo(lua_State *L)
{
	const CPlayer *player = Script::ArgCount(L) == 1 ? CheckedPlayer(L) : nullptr;
	lua_pushnumber(L, player ? int16_t(player->classId) : 0);
	lua_pushnumber(L, player ? int16_t(player->classMember) : 0);
	return 2;
}

// getPlayerWeaponID(player) -> weapon
static int sf_getPlayerWeaponID(lua_State *L)
{
	return NumberOr(L, 0, [](const CPlayer &p) { return double(p.weapon); });
}

// getPlayerCellPhoneStatus(player) -> cellphone state, read signed
static int sf_getPlayerCellPhoneStatus(lua_State *L)
{
	return NumberOr(L, 0, [](const CPlayer &p) { return double(int8_t(p.cellPhone)); });
}

// getPlayerSkin(player) -> skin, read signed
static int sf_getPlayerSkin(lua_State *L)
{
	return NumberOr(L, -1, [](const CPlayer &p) { return double(int32_t(p.skin)); });
}

// getPlayerArea(player) -> area, 0 for none
static int sf_getPlayerArea(lua_State *L)
{
	return NumberOrYield(L, [](const CPlayer &p) { return double(p.area); });
}

// getPlayerPing(player) -> round-trip time in ms, -1 for none
static int sf_getPlayerPing(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	SystemAddress address;
	if (!CheckedAddress(L, address))
		return Script::ReturnNumber(L, -1);
	return Script::ReturnNumber(L, g_netGame->rakPeer->GetLastPing(address));
}

// getPlayerName(player) -> name, "" for a bad player
static int sf_getPlayerName(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	uint8_t id = 0;
	if (!Script::CheckPlayer(L, 1, id))
		return Script::ReturnText(L, "");
	return Script::ReturnText(L, g_netGame->playerPool->GetName(id));
}

// getPlayerIP(player) -> dotted address without the port, "" for a bad player
static int sf_getPlayerIP(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	SystemAddress address;
	if (!CheckedAddress(L, address))
		return Script::ReturnText(L, "");
	return Script::ReturnText(L, address.ToString(false));
}

static const ScriptFunction kPlayerQueryFunctions[] = {
    {"getPlayerPos", sf_getPlayerPos},
    {"getPlayerTeam", sf_getPlayerTeam},
    {"getPlayerScore", sf_getPlayerScore},
    {"getPlayerInterior", sf_getPlayerInterior},
    {"getPlayerAngle", sf_getPlayerAngle},
    {"getPlayerHealth", sf_getPlayerHealth},
    {"getPlayerArmour", sf_getPlayerArmour},
    {"getPlayerCash", sf_getPlayerCash},
    {"getPlayerWantedLevel", sf_getPlayerWantedLevel},
    {"getPlayerVehicleID", sf_getPlayerVehicleID},
    {"isPlayerInVehicle", sf_isPlayerInVehicle},
    {"isPlayerInAnyVehicle", sf_isPlayerInAnyVehicle},
    {"isPlayerSpawned", sf_isPlayerSpawned},
    {"isPlayerConnected", sf_isPlayerConnected},
    {"getPlayerIP", sf_getPlayerIP},
    {"getPlayerPing", sf_getPlayerPing},
    {"getPlayerName", sf_getPlayerName},
    {"getPlayerSkin", sf_getPlayerSkin},
    {"getPlayerArea", sf_getPlayerArea},
    {"getPlayerCellPhoneStatus", sf_getPlayerCellPhoneStatus},
    {"getPlayerWeaponID", sf_getPlayerWeaponID},
    {"getPlayerClassInfo", sf_getPlayerClassInfo},
    {"getPlayerSeatID", sf_getPlayerSeatID},
    {"isPlayerMuted", sf_isPlayerMuted},
};
const ScriptFamily g_playerQueryFunctions = SCRIPT_FAMILY(kPlayerQueryFunctions);
