// Pickups, global and per player. Entering a pickup changes nothing here:
// the script decides in its event handler whether to destroy it.
#include <cstdint>

#include "LUA/ScriptArgs.h"
#include "LUA/ScriptFunctions.h"
#include "LUA/ScriptSend.h"
#include "game/netgame.h"
#include "world/PickupPools.h"

namespace
{

// What a creator was given, as converted. The pool applies its limits to
// the record; the creation message carries these values unlimited.
struct PickupArgs
{
	PickupKind kind;
	uint32_t value; // generic: the model; weapon: the weapon; cash: the amount
	uint32_t ammo;  // weapon only
	uint8_t type;   // generic only
	float x, y, z;
};

using Script::SendToAll;
using Script::SendToPlayer;

// generic: model, type, x, y, z from index first on
PickupArgs ReadGeneric(lua_State *L, int first)
{
	return {PICKUP_GENERIC,
	        Script::To32(L, first),
	        0,
	        Script::ToByte(L, first + 1),
	        Script::ToFloat(L, first + 2),
	        Script::ToFloat(L, first + 3),
	        Script::ToFloat(L, first + 4)};
}

// weapon: weapon, ammo, x, y, z
PickupArgs ReadWeapon(lua_State *L, int first)
{
	return {PICKUP_WEAPON,
	        Script::To32(L, first),
	        Script::To32(L, first + 1),
	        0,
	        Script::ToFloat(L, first + 2),
	        Script::ToFloat(L, first + 3),
	        Script::ToFloat(L, first + 4)};
}

// cash: amount, x, y, z
PickupArgs ReadCash(lua_State *L, int first)
{
	return {PICKUP_CASH,
	        Script::To32(L, first),
	        0,
	        0,
	        Script::ToFloat(L, first + 1),
	        Script::ToFloat(L, first + 2),
	        Script::ToFloat(L, first + 3)};
}

// The creation calls of each kind, global and local alike.
template <class Call> Call GenericCall(const PickupArgs &p)
{
	return {p.value, p.type, p.x, p.y, p.z};
}

template <class Call> Call WeaponCall(const PickupArgs &p)
{
	return {p.value, p.ammo, p.x, p.y, p.z};
}

template <class Call> Call CashCall(const PickupArgs &p)
{
	return {p.value, p.x, p.y, p.z};
}

int AddGlobal(const PickupArgs &p)
{
	switch (p.kind)
	{
	case PICKUP_GENERIC:
		return g_globalPickups->AddGeneric(int32_t(p.value), p.type, p.x, p.y, p.z);
	case PICKUP_WEAPON:
		return g_globalPickups->AddWeapon(p.value, p.ammo, p.x, p.y, p.z);
	case PICKUP_CASH:
		return g_globalPickups->AddCash(p.value, p.x, p.y, p.z);
	default:
		return 0;
	}
}

int AddLocal(uint8_t player, const PickupArgs &p)
{
	switch (p.kind)
	{
	case PICKUP_GENERIC:
		return g_localPickups->AddGeneric(player, int32_t(p.value), p.type, p.x, p.y, p.z);
	case PICKUP_WEAPON:
		return g_localPickups->AddWeapon(player, p.value, p.ammo, p.x, p.y, p.z);
	case PICKUP_CASH:
		return g_localPickups->AddCash(player, p.value, p.x, p.y, p.z);
	default:
		return 0;
	}
}

// The new pickup's id, or -1 when the pool is full.
template <class Call> int CreateGlobal(lua_State *L, const PickupArgs &pickup, const Call &call)
{
	int slot = g_globalPickups ? g_globalPickups->GetFreeSlot() : -1;
	if (slot < 0 || !AddGlobal(pickup))
		return Script::ReturnNumber(L, -1);
	SendToAll(call);
	return Script::ReturnNumber(L, slot);
}

// The new pickup's id in the row of the player named by the first argument,
// or -1 when the row is full or there is no such player: a refusal must not
// read as an id, as the last argument (a coordinate) easily would.
template <class Call> int CreateLocal(lua_State *L, const PickupArgs &pickup, const Call &call)
{
	uint8_t player = 0;
	if (!Script::CheckPlayer(L, 1, player) || !g_localPickups)
		return Script::ReturnNumber(L, -1);
	int slot = g_localPickups->GetFreeSlot(player);
	if (slot < 0 || !AddLocal(player, pickup))
		return Script::ReturnNumber(L, -1);
	SendToPlayer(player, call);
	return Script::ReturnNumber(L, slot);
}

} // namespace

// createGlobalGenericPickup(model, type, x, y, z) -> pickup id, or -1
static int sf_createGlobalGenericPickup(lua_State *L)
{
	if (Script::ArgCount(L) != 5)
		return Script::NO_RESULT;
	PickupArgs p = ReadGeneric(L, 1);
	return CreateGlobal(L, p, GenericCall<Calls::CreateGlobalGenericPickup>(p));
}

// createGlobalWeaponPickup(weapon, ammo, x, y, z) -> pickup id, or -1
static int sf_createGlobalWeaponPickup(lua_State *L)
{
	if (Script::ArgCount(L) != 5)
		return Script::NO_RESULT;
	PickupArgs p = ReadWeapon(L, 1);
	return CreateGlobal(L, p, WeaponCall<Calls::CreateGlobalWeaponPickup>(p));
}

// createGlobalCashPickup(amount, x, y, z) -> pickup id, or -1
static int sf_createGlobalCashPickup(lua_State *L)
{
	if (Script::ArgCount(L) != 4)
		return Script::NO_RESULT;
	PickupArgs p = ReadCash(L, 1);
	return CreateGlobal(L, p, CashCall<Calls::CreateGlobalCashPickup>(p));
}

// destroyGlobalPickup(pickup)
static int sf_destroyGlobalPickup(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	uint8_t pickup = Script::ToByte(L, 1);
	if (g_globalPickups && g_globalPickups->Remove(pickup))
		SendToAll(Calls::DestroyGlobalPickup{pickup});
	return Script::YIELD_LAST;
}

// getGlobalPickupType(pickup) -> kind: 0 free, 1 generic, 2 weapon, 3 cash
static int sf_getGlobalPickupType(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	uint8_t pickup = Script::ToByte(L, 1);
	const PickupRecord *r = g_globalPickups ? g_globalPickups->Get(pickup) : nullptr;
	return Script::ReturnNumber(L, r ? r->kind : uint8_t(PICKUP_FREE));
}

// createLocalGenericPickup(player, model, type, x, y, z) -> pickup id, or -1
static int sf_createLocalGenericPickup(lua_State *L)
{
	if (Script::ArgCount(L) != 6)
		return Script::ReturnNumber(L, -1);
	PickupArgs p = ReadGeneric(L, 2);
	return CreateLocal(L, p, GenericCall<Calls::CreateLocalGenericPickup>(p));
}

// createLocalWeaponPickup(player, weapon, ammo, x, y, z) -> pickup id, or -1
static int sf_createLocalWeaponPickup(lua_State *L)
{
	if (Script::ArgCount(L) != 6)
		return Script::NO_RESULT;
	PickupArgs p = ReadWeapon(L, 2);
	return CreateLocal(L, p, WeaponCall<Calls::CreateLocalWeaponPickup>(p));
}

// createLocalCashPickup(player, amount, x, y, z) -> pickup id, or -1
static int sf_createLocalCashPickup(lua_State *L)
{
	if (Script::ArgCount(L) != 5)
		return Script::NO_RESULT;
	PickupArgs p = ReadCash(L, 2);
	return CreateLocal(L, p, CashCall<Calls::CreateLocalCashPickup>(p));
}

// destroyLocalPickup(player, pickup)
static int sf_destroyLocalPickup(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	uint8_t pickup = Script::ToByte(L, 2);
	uint8_t player = 0;
	if (!Script::CheckPlayer(L, 1, player))
		return Script::YIELD_LAST;
	if (g_localPickups)
		g_localPickups->Remove(player, pickup);
	// Sent whether or not the slot was used.
	SendToPlayer(player, Calls::DestroyLocalPickup{pickup});
	return Script::YIELD_LAST;
}

// getLocalPickupType(player, pickup) -> kind, 0 when there is no such player
static int sf_getLocalPickupType(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	uint8_t pickup = Script::ToByte(L, 2);
	uint8_t player = 0;
	if (!Script::CheckPlayer(L, 1, player) || !g_localPickups)
		return Script::ReturnNumber(L, PICKUP_FREE);
	const PickupRecord *r = g_localPickups->Get(player, pickup);
	return Script::ReturnNumber(L, r ? r->kind : uint8_t(PICKUP_FREE));
}

static const ScriptFunction kPickupFunctions[] = {
    {"createGlobalGenericPickup", sf_createGlobalGenericPickup},
    {"createGlobalWeaponPickup", sf_createGlobalWeaponPickup},
    {"createGlobalCashPickup", sf_createGlobalCashPickup},
    {"destroyGlobalPickup", sf_destroyGlobalPickup},
    {"getGlobalPickupType", sf_getGlobalPickupType},
    {"getLocalPickupType", sf_getLocalPickupType},
    {"createLocalGenericPickup", sf_createLocalGenericPickup},
    {"createLocalCashPickup", sf_createLocalCashPickup},
    {"createLocalWeaponPickup", sf_createLocalWeaponPickup},
    {"destroyLocalPickup", sf_destroyLocalPickup},
};
const ScriptFamily g_pickupFunctions = SCRIPT_FAMILY(kPickupFunctions);
