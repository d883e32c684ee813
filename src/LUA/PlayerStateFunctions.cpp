// One player's state in that player's game client. The client reports most
// of it back through synchronisation; only team, score and the spawned flag
// are kept here, because no client reports them.
#include <cstdint>

#include "LUA/ScriptArgs.h"
#include "LUA/ScriptFunctions.h"
#include "LUA/ScriptSend.h"
#include "game/netgame.h"
#include "world/PlayerPool.h"

namespace
{

// Interiors above this, and kRefusedInterior, are sent as 0 by setPlayerInterior rather than
// refused.
const uint8_t kMaxInterior = 18;
const uint8_t kRefusedInterior = 13; // refused like those above the last
// Team is clamped to kMinTeam..kMaxTeam after the byte is reinterpreted as signed.
const int8_t kMinTeam = -1;          // no team
const int8_t kMaxTeam = 100;
// Weapon ids from 0 to this are givable, less 13, 16 and 35; any other id goes out as weapon 0.
const int32_t kMaxWeapon = 36;
const int32_t kMaxAmmo = 10000;
const uint8_t kMaxWantedLevel = 6;

using Script::SendBare;
using Script::SendIfPlayer;
using Script::SendToggle;
using Script::SendToPlayer;

// (player, level): the three wanted levels share one limit.
template <class Call> int SendWantedLevel(lua_State *L)
{
	// Exactly two arguments, else the script gets no result and nothing is sent.
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	// The byte wraps before the clamp: 7 becomes 6 and -1 (byte 255) becomes 6, but 256 (byte 0)
	// stays 0.
	uint8_t level = Script::ToByte(L, 2);
	if (level > kMaxWantedLevel)
		level = kMaxWantedLevel;
	return SendIfPlayer(L, Call{level});
}

// (player, amount): a signed 32-bit amount.
template <class Call> int SendCash(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	// ToSigned32 truncates toward zero and gives 0 outside the 32-bit range: 12.9 is 12, -12.9 is
	// -12 and 3e9 is 0.
	return SendIfPlayer(L, Call{Script::ToSigned32(L, 2)});
}

// Two or more arguments, the first two numbers by the script language's own
// test (a numeric text passes).
bool TwoNumbers(lua_State *L)
{
	// Unlike the exact counts elsewhere, extra arguments pass. The player argument must also pass
	// lua_isnumber, so a non-numeric player refuses the call.
	return Script::ArgCount(L) >= 2 && lua_isnumber(L, 1) && lua_isnumber(L, 2);
}

bool IsGivableWeapon(int32_t weapon)
{
	return weapon >= 0 && weapon <= kMaxWeapon && weapon != 13 && weapon != 16 && weapon != 35;
}

} // namespace

// setPlayerPos(player, x, y, z)
static int sf_setPlayerPos(lua_State *L)
{
	if (Script::ArgCount(L) != 4)
		return Script::NO_RESULT;
	// ToFloat maps values beyond the float range to FLT_MAX or an infinity, and NaN passes
	// through.
	return SendIfPlayer(L, Calls::SetPlayerPos{Script::ToFloat(L, 2), Script::ToFloat(L, 3), Script::ToFloat(L, 4)});
}

// setPlayerHealth(player, health)
static int sf_setPlayerHealth(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	return SendIfPlayer(L, Calls::SetPlayerHealth{Script::ToFloat(L, 2)});
}

// setPlayerArmour(player, armour)
static int sf_setPlayerArmour(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	return SendIfPlayer(L, Calls::SetPlayerArmour{Script::ToFloat(L, 2)});
}

// setPlayerAngle(player, angle)
static int sf_setPlayerAngle(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	return SendIfPlayer(L, Calls::SetPlayerAngle{Script::ToFloat(L, 2)});
}

// setPlayerBoundaries(player, a, b, c, d)
static int sf_setPlayerBoundaries(lua_State *L)
{
	if (Script::ArgCount(L) != 5)
		return Script::NO_RESULT;
	return SendIfPlayer(L, Calls::SetPlayerBoundaries{Script::ToFloat(L, 2), Script::ToFloat(L, 3),
	                                                  Script::ToFloat(L, 4), Script::ToFloat(L, 5)});
}

// setPlayerInterior(player, interior)
static int sf_setPlayerInterior(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	// ToByte wraps, so -1 reads as 255 and 256 as 0. An argument of 20, -1 or 13 therefore goes
	// out as interior 0.
	uint8_t interior = Script::ToByte(L, 2);
	if (interior > kMaxInterior || interior == kRefusedInterior)
		interior = 0;
	return SendIfPlayer(L, Calls::SetPlayerInterior{interior});
}

// setPlayerTeam(player, team), team -1 for none
static int sf_setPlayerTeam(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	// -1 is byte 255 and reads back as -1. 150 reads as -106 and is raised to -1. 101 is lowered
	// to 100.
	int8_t team = int8_t(Script::ToByte(L, 2));
	if (team < kMinTeam)
		team = kMinTeam;
	else if (team > kMaxTeam)
		team = kMaxTeam;
	uint8_t playerId;
	// The team is converted before this check. An absent player leaves the pool untouched and
	// still yields the last argument.
	if (!Script::CheckPlayer(L, 1, playerId))
		return Script::YIELD_LAST;
	// The pool record is the server's only copy of the team, and it is written before the client
	// is told.
	g_netGame->playerPool->Get(playerId)->team = team;
	// Sent as an unsigned byte, so no team (-1) travels as 255.
	SendToPlayer(playerId, Calls::SetPlayerTeam{uint8_t(team)});
	return Script::YIELD_LAST;
}

// setPlayerScore(player, score)
static int sf_setPlayerScore(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	// Out-of-range scores convert to 0, not to the nearest limit.
	int32_t score = Script::ToSigned32(L, 2);
	uint8_t playerId;
	if (!Script::CheckPlayer(L, 1, playerId))
		return Script::YIELD_LAST;
	g_netGame->playerPool->Get(playerId)->score = score;
	// The same 32 bits read as unsigned, so a score of -5 goes out as 4294967291.
	SendToPlayer(playerId, Calls::SetPlayerScore{uint32_t(score)});
	return Script::YIELD_LAST;
}

// setPlayerCash(player, amount)
static int sf_setPlayerCash(lua_State *L)
{
	// Both cash functions share SendCash and differ only in the call they send.
	return SendCash<Calls::SetPlayerCash>(L);
}

// givePlayerCash(player, amount)
static int sf_givePlayerCash(lua_State *L)
{
	return SendCash<Calls::GivePlayerCash>(L);
}

// givePlayerWeapon(player, weapon, ammo)
static int sf_givePlayerWeapon(lua_State *L)
{
	if (Script::ArgCount(L) != 3)
		return Script::NO_RESULT;
	int32_t weapon = Script::ToSigned32(L, 2);
	// Ammo beyond the 32-bit range reads as 0, not kMaxAmmo: 1e12 gives ammo 0, while 20000 gives
	// 10000.
	int32_t ammo = Script::ToSigned32(L, 3);
	// An id that is not givable becomes 0 instead of refusing the call. Weapon and ammo are
	// corrected independently of each other.
	if (!IsGivableWeapon(weapon))
		weapon = 0;
	if (ammo < 0)
		ammo = 0;
	else if (ammo > kMaxAmmo)
		ammo = kMaxAmmo;
	return SendIfPlayer(L, Calls::GivePlayerWeapon{weapon, ammo});
}

// clearPlayerWeapons(player)
static int sf_clearPlayerWeapons(lua_State *L)
{
	return SendBare<Calls::ClearPlayerWeapons>(L);
}

// setPlayerWantedLevel(player, level)
static int sf_setPlayerWantedLevel(lua_State *L)
{
	return SendWantedLevel<Calls::SetPlayerWantedLevel>(L);
}

// setPlayerFixedWantedLevel(player, level)
static int sf_setPlayerFixedWantedLevel(lua_State *L)
{
	return SendWantedLevel<Calls::SetPlayerFixedWantedLevel>(L);
}

// setPlayerStaticWantedLevel(player, level)
static int sf_setPlayerStaticWantedLevel(lua_State *L)
{
	return SendWantedLevel<Calls::SetPlayerStaticWantedLevel>(L);
}

// setPlayerAnimation(player, animation)
static int sf_setPlayerAnimation(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	// The animation is the argument's low byte, with no further check.
	return SendIfPlayer(L, Calls::SetPlayerAnimation{Script::ToByte(L, 2)});
}

// setPlayerColor(player, r, g, b)
static int sf_setPlayerColor(lua_State *L)
{
	if (Script::ArgCount(L) != 4)
		return Script::NO_RESULT;
	// Each channel is its own low byte: 300 sends 44 and -1 sends 255.
	return SendIfPlayer(L, Calls::SetPlayerColor{Script::ToByte(L, 2), Script::ToByte(L, 3), Script::ToByte(L, 4)});
}

// setPlayerCellPhoneStatus(player, state)
static int sf_setPlayerCellPhoneStatus(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	// ToByteFlag takes the byte first, so 2 sends 1 but 256 (byte 0) sends 0.
	return SendIfPlayer(L, Calls::SetPlayerCellPhoneStatus{Script::ToByteFlag(L, 2)});
}

// setPlayerGravity(player, gravity, ...)
static int sf_setPlayerGravity(lua_State *L)
{
	// Refused calls still yield, unlike the other functions.
	if (!TwoNumbers(L))
		return Script::YIELD_LAST;
	// Only the second argument is read; any further arguments that TwoNumbers allowed are ignored.
	return SendIfPlayer(L, Calls::SetGravity{Script::ToFloat(L, 2)});
}

// togglePlayerClock(player, on)
static int sf_togglePlayerClock(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	// The byte is sent as read, without ToByteFlag, so 2 goes out as 2.
	return SendIfPlayer(L, Calls::TogglePlayerClock{Script::ToByte(L, 2)});
}

// togglePlayerDrunk(player, on)
static int sf_togglePlayerDrunk(lua_State *L)
{
	return SendToggle<Calls::TogglePlayerDrunk>(L);
}

// togglePlayerControllable(player, on)
static int sf_togglePlayerControllable(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	uint8_t on = Script::ToByte(L, 2);
	uint8_t playerId;
	if (!Script::CheckPlayer(L, 1, playerId))
		return Script::YIELD_LAST;
	// The call names the player it is sent to as well as carrying the state.
	SendToPlayer(playerId, Calls::TogglePlayerControllable{playerId, on});
	return Script::YIELD_LAST;
}

// toggleFlyingCar(player, on)
static int sf_toggleFlyingCar(lua_State *L)
{
	return SendToggle<Calls::ToggleFlyingCar>(L);
}

// toggleDriveOnWater(player, on, ...)
static int sf_toggleDriveOnWater(lua_State *L)
{
	// Unlike setPlayerGravity, a refused call here gives no result.
	if (!TwoNumbers(L))
		return Script::NO_RESULT;
	// The byte is sent as read, not reduced to 0 or 1.
	return SendIfPlayer(L, Calls::DriveOnWater{Script::ToByte(L, 2)});
}

// forceToClassSelection(player)
static int sf_forceToClassSelection(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	uint8_t playerId;
	if (!Script::CheckPlayer(L, 1, playerId))
		return Script::YIELD_LAST;
	// Left out of the relays to spawned players until the client spawns again.
	g_netGame->playerPool->Get(playerId)->spawned = 0;
	SendToPlayer(playerId, Calls::ForceToClassSelection{});
	return Script::YIELD_LAST;
}

// removePlayerFromVehicle(player)
static int sf_removePlayerFromVehicle(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	uint8_t playerId;
	if (!Script::CheckPlayer(L, 1, playerId))
		return Script::YIELD_LAST;
	// The record follows the client's next synchronisation, not this call.
	int32_t vehicleId = g_netGame->playerPool->Get(playerId)->vehicleId;
	// A record with vehicle id 0 means no call is sent, though the script still gets its last
	// argument.
	if (vehicleId != 0)
		SendToPlayer(playerId, Calls::RemovePlayerFromVehicle{});
	return Script::YIELD_LAST;
}

// putPlayerInVehicle(player, vehicle, seat)
static int sf_putPlayerInVehicle(lua_State *L)
{
	if (Script::ArgCount(L) != 3)
		return Script::NO_RESULT;
	// The seat is read without any check. Only the player and the vehicle are verified, and if
	// either fails nothing is sent.
	uint8_t seat = Script::ToByte(L, 3);
	uint8_t playerId;
	uint32_t vehicleId;
	if (!Script::CheckPlayer(L, 1, playerId) || !Script::CheckVehicle(L, 2, vehicleId))
		return Script::YIELD_LAST;
	// CheckVehicle has already required an id of at least 1 whose slot state the pool reports as
	// nonzero.
	SendToPlayer(playerId, Calls::PutPlayerInVehicle{int32_t(vehicleId), seat});
	return Script::YIELD_LAST;
}

// createPlayerExplosion(player, x, y, z, type)
static int sf_createPlayerExplosion(lua_State *L)
{
	if (Script::ArgCount(L) != 5)
		return Script::NO_RESULT;
	// Coordinates go out as doubles, unlike setPlayerPos, which narrows them to floats.
	return SendIfPlayer(L, Calls::CreatePlayerExplosion{Script::ToDouble(L, 2), Script::ToDouble(L, 3),
	                                                    Script::ToDouble(L, 4), Script::ToByte(L, 5)});
}

// Names here are bound only if they also appear in kRegistrationOrder. Lookup is by name, so the
// order of this table does not matter.
static const ScriptFunction kPlayerStateFunctions[] = {
    {"toggleDriveOnWater", sf_toggleDriveOnWater},
    {"toggleFlyingCar", sf_toggleFlyingCar},
    {"togglePlayerClock", sf_togglePlayerClock},
    {"setPlayerGravity", sf_setPlayerGravity},
    {"setPlayerPos", sf_setPlayerPos},
    {"setPlayerTeam", sf_setPlayerTeam},
    {"setPlayerScore", sf_setPlayerScore},
    {"setPlayerInterior", sf_setPlayerInterior},
    {"setPlayerAngle", sf_setPlayerAngle},
    {"setPlayerHealth", sf_setPlayerHealth},
    {"setPlayerArmour", sf_setPlayerArmour},
    {"setPlayerCash", sf_setPlayerCash},
    {"givePlayerCash", sf_givePlayerCash},
    {"setPlayerWantedLevel", sf_setPlayerWantedLevel},
    {"setPlayerFixedWantedLevel", sf_setPlayerFixedWantedLevel},
    {"setPlayerStaticWantedLevel", sf_setPlayerStaticWantedLevel},
    {"putPlayerInVehicle", sf_putPlayerInVehicle},
    {"togglePlayerDrunk", sf_togglePlayerDrunk},
    {"removePlayerFromVehicle", sf_removePlayerFromVehicle},
    {"createPlayerExplosion", sf_createPlayerExplosion},
    {"forceToClassSelection", sf_forceToClassSelection},
    {"togglePlayerControllable", sf_togglePlayerControllable},
    {"givePlayerWeapon", sf_givePlayerWeapon},
    {"clearPlayerWeapons", sf_clearPlayerWeapons},
    {"setPlayerAnimation", sf_setPlayerAnimation},
    {"setPlayerColor", sf_setPlayerColor},
    {"setPlayerBoundaries", sf_setPlayerBoundaries},
    {"setPlayerCellPhoneStatus", sf_setPlayerCellPhoneStatus},
};
// Reached from Registration.cpp through kFamilies.
const ScriptFamily g_playerStateFunctions = SCRIPT_FAMILY(kPlayerStateFunctions);
