// Objects, global and per player: create, place, move and destroy them, and
// read them back.
#include <cstdint>

#include "LUA/ScriptArgs.h"
#include "LUA/ScriptFunctions.h"
#include "LUA/ScriptSend.h"
#include "game/netgame.h"
#include "world/ObjectPools.h"
#include "world/PlayerPool.h"

namespace
{

using Script::SendToAll;
using Script::SendToPlayer;

// Three floats: a position or a rotation.
struct CTriple
{
	float a, b, c;
};

// Everything a creator stores: model, position, rotation, interior.
struct CPlacement
{
	int32_t model;
	CTriple pos;
	CTriple rot;
	uint8_t interior;
};

CTriple ReadTriple(lua_State *L, int first)
{
	return {Script::ToFloat(L, first), Script::ToFloat(L, first + 1), Script::ToFloat(L, first + 2)};
}

// model, x, y, z, rotX, rotY, rotZ, interior from argument first on.
CPlacement ReadPlacement(lua_State *L, int first)
{
	CPlacement p;
	p.model = int32_t(Script::To32(L, first));
	p.pos = ReadTriple(L, first + 1);
	p.rot = ReadTriple(L, first + 4);
	p.interior = Script::ToByte(L, first + 7);
	return p;
}

// The player id of the per-player functions: a 16-bit value (256 is not
// player 0), below 100 and present.
bool CheckLocalPlayer(lua_State *L, int index, uint16_t &player)
{
	player = Script::ToUnsigned16(L, index);
	return player < MAX_PLAYERS && g_netGame && g_netGame->playerPool && g_netGame->playerPool->IsPresent(player);
}

// The creation call, global or local.
template <class Call> Call CreationCall(const CPlacement &p)
{
	return {uint32_t(p.model), p.pos.a, p.pos.b, p.pos.c, p.rot.a, p.rot.b, p.rot.c, p.interior};
}

// A copy of the record, all zero when the id is out of range (copied, since
// the record is packed).
ObjectRecord GlobalRecordOrZero(unsigned int id)
{
	const ObjectRecord *r = g_globalObjects ? g_globalObjects->Get(id) : nullptr;
	return r ? *r : ObjectRecord{};
}

// The record of the player's object named by the arguments player and
// object; all zero when either is out of range. Presence is not tested: a
// left player's row is already empty.
ObjectRecord LocalRecordOrZero(lua_State *L)
{
	uint16_t player = Script::ToUnsigned16(L, 1);
	uint16_t object = Script::ToUnsigned16(L, 2);
	const ObjectRecord *r = g_localObjects ? g_localObjects->Get(player, object) : nullptr;
	return r ? *r : ObjectRecord{};
}

int ReturnTriple(lua_State *L, float a, float b, float c)
{
	lua_pushnumber(L, a);
	lua_pushnumber(L, b);
	lua_pushnumber(L, c);
	return 3;
}

// The pool operations that store a position or a rotation.
typedef int (CGlobalObjectPool::*GlobalTripleSetter)(uint16_t, float, float, float);
typedef int (CLocalObjectPool::*LocalTripleSetter)(uint16_t, uint16_t, float, float, float);

// setGlobalObjectPos and setGlobalObjectRotation: (object, a, b, c).
template <class Call> int SetGlobalTriple(lua_State *L, GlobalTripleSetter set)
{
	if (Script::ArgCount(L) != 4)
		return Script::NO_RESULT;
	uint16_t object = Script::ToUnsigned16(L, 1);
	CTriple t = ReadTriple(L, 2);
	if (g_globalObjects && (g_globalObjects->*set)(object, t.a, t.b, t.c))
		SendToAll(Call{object, t.a, t.b, t.c});
	return Script::YIELD_LAST;
}

// moveGlobalObject and moveGlobalObjectAngles: (object, a, b, c, speed); the
// target is stored at once.
template <class Call> int MoveGlobal(lua_State *L, GlobalTripleSetter set)
{
	if (Script::ArgCount(L) != 5)
		return Script::NO_RESULT;
	uint16_t object = Script::ToUnsigned16(L, 1);
	CTriple t = ReadTriple(L, 2);
	float speed = Script::ToFloat(L, 5);
	if (g_globalObjects && (g_globalObjects->*set)(object, t.a, t.b, t.c))
		SendToAll(Call{object, t.a, t.b, t.c, speed});
	return Script::YIELD_LAST;
}

// setLocalObjectPos and setLocalObjectRotation: (player, object, a, b, c).
template <class Call> int SetLocalTriple(lua_State *L, LocalTripleSetter set)
{
	if (Script::ArgCount(L) != 5)
		return Script::NO_RESULT;
	uint16_t player = 0;
	uint16_t object = Script::ToUnsigned16(L, 2);
	CTriple t = ReadTriple(L, 3);
	if (CheckLocalPlayer(L, 1, player) && g_localObjects && (g_localObjects->*set)(player, object, t.a, t.b, t.c))
		SendToPlayer(uint8_t(player), Call{object, t.a, t.b, t.c});
	return Script::YIELD_LAST;
}

} // namespace

// createGlobalObject(model, x, y, z, rotX, rotY, rotZ, interior) -> object id, or -1
static int sf_createGlobalObject(lua_State *L)
{
	if (Script::ArgCount(L) != 8)
		return Script::NO_RESULT;
	CPlacement p = ReadPlacement(L, 1);
	int slot = g_globalObjects ? g_globalObjects->GetFreeSlot() : -1;
	// Model 0 would leave the slot free, so the id returned would name nothing.
	if (slot < 0 || p.model == 0)
		return Script::ReturnNumber(L, -1);
	g_globalObjects->Add(p.model, p.pos.a, p.pos.b, p.pos.c, p.rot.a, p.rot.b, p.rot.c, p.interior);
	SendToAll(CreationCall<Calls::CreateGlobalObject>(p));
	return Script::ReturnNumber(L, slot);
}

// destroyGlobalObject(object)
static int sf_destroyGlobalObject(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	uint16_t object = Script::ToUnsigned16(L, 1);
	if (g_globalObjects && g_globalObjects->Remove(object))
		SendToAll(Calls::DestroyGlobalObject{object});
	return Script::YIELD_LAST;
}

// setGlobalObjectPos(object, x, y, z)
static int sf_setGlobalObjectPos(lua_State *L)
{
	return SetGlobalTriple<Calls::SetGlobalObjectPos>(L, &CGlobalObjectPool::SetPos);
}

// setGlobalObjectRotation(object, rotX, rotY, rotZ)
static int sf_setGlobalObjectRotation(lua_State *L)
{
	return SetGlobalTriple<Calls::SetGlobalObjectRotation>(L, &CGlobalObjectPool::SetRotation);
}

// setGlobalObjectInterior(object, interior)
static int sf_setGlobalObjectInterior(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	uint16_t object = Script::ToUnsigned16(L, 1);
	uint8_t interior = Script::ToByte(L, 2);
	if (g_globalObjects && g_globalObjects->SetInterior(object, interior))
		SendToAll(Calls::SetGlobalObjectInterior{object, interior});
	return Script::YIELD_LAST;
}

// moveGlobalObject(object, x, y, z, speed): the target is stored at once.
static int sf_moveGlobalObject(lua_State *L)
{
	return MoveGlobal<Calls::MoveGlobalObject>(L, &CGlobalObjectPool::SetPos);
}

// moveGlobalObjectAngles(object, rotX, rotY, rotZ, speed): the target is
// stored at once.
static int sf_moveGlobalObjectAngles(lua_State *L)
{
	return MoveGlobal<Calls::MoveGlobalObjectAngles>(L, &CGlobalObjectPool::SetRotation);
}

// stopGlobalObject(object): told to every client, whether or not it exists.
static int sf_stopGlobalObject(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	uint16_t object = Script::ToUnsigned16(L, 1);
	SendToAll(Calls::StopGlobalObject{object});
	return Script::YIELD_LAST;
}

// getGlobalObjectModel(object) -> model, 0 for a free slot or a bad id
static int sf_getGlobalObjectModel(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	ObjectRecord r = GlobalRecordOrZero(Script::ToUnsigned16(L, 1));
	return Script::ReturnNumber(L, uint32_t(r.model));
}

// getGlobalObjectInterior(object) -> interior
static int sf_getGlobalObjectInterior(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	ObjectRecord r = GlobalRecordOrZero(Script::ToUnsigned16(L, 1));
	return Script::ReturnNumber(L, r.interior);
}

// getGlobalObjectPos(object) -> x, y, z
static int sf_getGlobalObjectPos(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	ObjectRecord r = GlobalRecordOrZero(Script::ToUnsigned16(L, 1));
	return ReturnTriple(L, r.x, r.y, r.z);
}

// getGlobalObjectRotation(object) -> rotX, rotY, rotZ
static int sf_getGlobalObjectRotation(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	ObjectRecord r = GlobalRecordOrZero(Script::ToUnsigned16(L, 1));
	return ReturnTriple(L, r.rotX, r.rotY, r.rotZ);
}

// createLocalObject(player, model, x, y, z, rotX, rotY, rotZ, interior) -> object id, or -1
static int sf_createLocalObject(lua_State *L)
{
	if (Script::ArgCount(L) != 9)
		return Script::NO_RESULT;
	CPlacement p = ReadPlacement(L, 2);
	uint16_t player = 0;
	if (!CheckLocalPlayer(L, 1, player) || !g_localObjects)
		return Script::ReturnNumber(L, -1);
	int slot = g_localObjects->GetFreeSlot(player);
	// Model 0 would leave the slot free, so the id returned would name nothing.
	if (slot < 0 || p.model == 0 ||
	    !g_localObjects->Add(player, p.model, p.pos.a, p.pos.b, p.pos.c, p.rot.a, p.rot.b, p.rot.c, p.interior))
		return Script::ReturnNumber(L, -1);
	SendToPlayer(uint8_t(player), CreationCall<Calls::CreateLocalObject>(p));
	return Script::ReturnNumber(L, slot);
}

// destroyLocalObject(player, object)
static int sf_destroyLocalObject(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	uint16_t player = 0;
	uint16_t object = Script::ToUnsigned16(L, 2);
	if (CheckLocalPlayer(L, 1, player) && g_localObjects && g_localObjects->Remove(player, object))
		SendToPlayer(uint8_t(player), Calls::DestroyLocalObject{object});
	return Script::YIELD_LAST;
}

// setLocalObjectPos(player, object, x, y, z)
static int sf_setLocalObjectPos(lua_State *L)
{
	return SetLocalTriple<Calls::SetLocalObjectPos>(L, &CLocalObjectPool::SetPos);
}

// setLocalObjectRotation(player, object, rotX, rotY, rotZ)
static int sf_setLocalObjectRotation(lua_State *L)
{
	return SetLocalTriple<Calls::SetLocalObjectRotation>(L, &CLocalObjectPool::SetRotation);
}

// setLocalObjectInterior(player, object, interior)
static int sf_setLocalObjectInterior(lua_State *L)
{
	if (Script::ArgCount(L) != 3)
		return Script::NO_RESULT;
	uint16_t player = 0;
	uint16_t object = Script::ToUnsigned16(L, 2);
	uint8_t interior = Script::ToByte(L, 3);
	if (CheckLocalPlayer(L, 1, player) && g_localObjects && g_localObjects->SetInterior(player, object, interior))
		SendToPlayer(uint8_t(player), Calls::SetLocalObjectInterior{object, interior});
	return Script::YIELD_LAST;
}

// getLocalObjectModel(player, object) -> model, 0 for a free slot or a bad id
static int sf_getLocalObjectModel(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	ObjectRecord r = LocalRecordOrZero(L);
	return Script::ReturnNumber(L, uint32_t(r.model));
}

// getLocalObjectInterior(player, object) -> interior
static int sf_getLocalObjectInterior(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	ObjectRecord r = LocalRecordOrZero(L);
	return Script::ReturnNumber(L, r.interior);
}

// getLocalObjectPos(player, object) -> x, y, z
static int sf_getLocalObjectPos(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	ObjectRecord r = LocalRecordOrZero(L);
	return ReturnTriple(L, r.x, r.y, r.z);
}

// getLocalObjectRotation(player, object) -> rotX, rotY, rotZ
static int sf_getLocalObjectRotation(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	ObjectRecord r = LocalRecordOrZero(L);
	return ReturnTriple(L, r.rotX, r.rotY, r.rotZ);
}

static const ScriptFunction kObjectFunctions[] = {
    {"createLocalObject", sf_createLocalObject},
    {"destroyLocalObject", sf_destroyLocalObject},
    {"setLocalObjectRotation", sf_setLocalObjectRotation},
    {"setLocalObjectInterior", sf_setLocalObjectInterior},
    {"setLocalObjectPos", sf_setLocalObjectPos},
    {"getLocalObjectRotation", sf_getLocalObjectRotation},
    {"getLocalObjectInterior", sf_getLocalObjectInterior},
    {"getLocalObjectPos", sf_getLocalObjectPos},
    {"getLocalObjectModel", sf_getLocalObjectModel},
    {"getGlobalObjectModel", sf_getGlobalObjectModel},
    {"createGlobalObject", sf_createGlobalObject},
    {"moveGlobalObject", sf_moveGlobalObject},
    {"moveGlobalObjectAngles", sf_moveGlobalObjectAngles},
    {"stopGlobalObject", sf_stopGlobalObject},
    {"destroyGlobalObject", sf_destroyGlobalObject},
    {"setGlobalObjectRotation", sf_setGlobalObjectRotation},
    {"setGlobalObjectInterior", sf_setGlobalObjectInterior},
    {"setGlobalObjectPos", sf_setGlobalObjectPos},
    {"getGlobalObjectRotation", sf_getGlobalObjectRotation},
    {"getGlobalObjectInterior", sf_getGlobalObjectInterior},
    {"getGlobalObjectPos", sf_getGlobalObjectPos},
};
const ScriptFamily g_objectFunctions = SCRIPT_FAMILY(kObjectFunctions);
