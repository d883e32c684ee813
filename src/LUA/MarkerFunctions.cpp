// Checkpoints and coronas, global and per player. The server keeps global
// markers whole, so that joining players get them; of a player's local
// markers it keeps only which slots are in use.
#include <cstdint>

#include "LUA/ScriptArgs.h"
#include "LUA/ScriptFunctions.h"
#include "LUA/ScriptSend.h"
#include "game/calls/Calls.h"
#include "game/netgame.h"
#include "world/MarkerPool.h"
#include "world/PlayerPool.h"

namespace
{

using Script::kToAll;
using Script::Send;

struct Position
{
	float x, y, z;
};

struct Colour
{
	uint8_t red, green, blue;
};

Position PositionArgument(lua_State *L, int first)
{
	return {Script::ToFloat(L, first), Script::ToFloat(L, first + 1), Script::ToFloat(L, first + 2)};
}

Colour ColourArgument(lua_State *L, int first)
{
	return {Script::ToByte(L, first), Script::ToByte(L, first + 1), Script::ToByte(L, first + 2)};
}

// The pool operations that act on one kind of marker; each refuses an id
// that holds no marker of its kind.
typedef int (CGlobalMarkerPool::*PositionSetter)(uint8_t, float, float, float);
typedef int (CGlobalMarkerPool::*Remover)(uint8_t);

// setGlobalCheckpointPos and setGlobalCoronaPos: (marker, x, y, z).
template <class Call> int SetGlobalPosition(lua_State *L, PositionSetter set)
{
	if (Script::ArgCount(L) != 4)
		return Script::NO_RESULT;
	uint8_t marker = Script::ToByte(L, 1);
	Position p = PositionArgument(L, 2);
	if (g_globalMarkers && (g_globalMarkers->*set)(marker, p.x, p.y, p.z))
		Send(kToAll, Call{marker, p.x, p.y, p.z});
	return Script::YIELD_LAST;
}

// destroyGlobalCheckpoint and destroyGlobalCorona: (marker).
template <class Call> int DestroyGlobal(lua_State *L, Remover remove)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	uint8_t marker = Script::ToByte(L, 1);
	if (g_globalMarkers && (g_globalMarkers->*remove)(marker))
		Send(kToAll, Call{marker});
	return Script::YIELD_LAST;
}

// The player's row of local-marker bytes, or null when the player argument
// (always the first) fails the check.
uint8_t *LocalMarkers(lua_State *L, uint8_t &playerId)
{
	if (!Script::CheckPlayer(L, 1, playerId))
		return nullptr;
	return g_netGame->playerPool->localMarkerUsed[playerId];
}

int LowestFreeLocalMarker(const uint8_t *row)
{
	for (unsigned int s = 0; s < MAX_LOCAL_MARKERS; s++)
		if (!row[s])
			return int(s);
	return -1;
}

// The player's row when the player passes the check and the marker is one of
// its used slots, of either kind; else null.
uint8_t *UsedLocalMarker(lua_State *L, uint8_t marker, uint8_t &playerId)
{
	uint8_t *row = LocalMarkers(L, playerId);
	return row && marker < MAX_LOCAL_MARKERS && row[marker] ? row : nullptr;
}

// The local creators. The client takes the same lowest free slot when the
// message arrives, so the slot is not sent; it is marked after sending.
template <class Call> int CreateLocal(lua_State *L, const Call &call)
{
	uint8_t playerId = 0;
	uint8_t *row = LocalMarkers(L, playerId);
	if (!row)
		return Script::YIELD_LAST;
	int slot = LowestFreeLocalMarker(row);
	if (slot < 0)
		return Script::ReturnNumber(L, -1);
	Send(playerId, call);
	row[slot] = 1;
	return Script::ReturnNumber(L, slot);
}

// setLocalCheckpointPos and setLocalCoronaPos: (player, marker, x, y, z).
template <class Call> int SetLocalPosition(lua_State *L)
{
	if (Script::ArgCount(L) != 5)
		return Script::NO_RESULT;
	uint8_t marker = Script::ToByte(L, 2);
	Position p = PositionArgument(L, 3);
	uint8_t playerId = 0;
	if (UsedLocalMarker(L, marker, playerId))
		Send(playerId, Call{marker, p.x, p.y, p.z});
	return Script::YIELD_LAST;
}

// destroyLocalCheckpoint and destroyLocalCorona: (player, marker). Either
// frees a used slot of either kind.
template <class Call> int DestroyLocal(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	uint8_t marker = Script::ToByte(L, 2);
	uint8_t playerId = 0;
	uint8_t *row = UsedLocalMarker(L, marker, playerId);
	if (!row)
		return Script::YIELD_LAST;
	row[marker] = 0;
	Send(playerId, Call{marker});
	return Script::YIELD_LAST;
}

} // namespace

// createGlobalCheckpoint(x, y, z, radius) -> marker id, or -1
static int sf_createGlobalCheckpoint(lua_State *L)
{
	if (Script::ArgCount(L) != 4)
		return Script::NO_RESULT;
	Position p = PositionArgument(L, 1);
	float radius = Script::ToFloat(L, 4);
	int slot = g_globalMarkers ? g_globalMarkers->GetFreeSlot() : -1;
	if (slot < 0 || !g_globalMarkers->AddCheckpoint(p.x, p.y, p.z, radius))
		return Script::ReturnNumber(L, -1);
	Send(kToAll, Calls::CreateCheckpoint{p.x, p.y, p.z, radius});
	return Script::ReturnNumber(L, slot);
}

// setGlobalCheckpointPos(marker, x, y, z)
static int sf_setGlobalCheckpointPos(lua_State *L)
{
	return SetGlobalPosition<Calls::SetCheckpointPos>(L, &CGlobalMarkerPool::SetCheckpointPos);
}

// setGlobalCheckpointRadius(marker, radius)
static int sf_setGlobalCheckpointRadius(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	uint8_t marker = Script::ToByte(L, 1);
	float radius = Script::ToFloat(L, 2);
	if (g_globalMarkers && g_globalMarkers->SetCheckpointRadius(marker, radius))
		Send(kToAll, Calls::SetCheckpointRadius{marker, radius});
	return Script::YIELD_LAST;
}

// destroyGlobalCheckpoint(marker)
static int sf_destroyGlobalCheckpoint(lua_State *L)
{
	return DestroyGlobal<Calls::DestroyCheckpoint>(L, &CGlobalMarkerPool::RemoveCheckpoint);
}

// createGlobalCorona(x, y, z, red, green, blue) -> marker id, or -1
static int sf_createGlobalCorona(lua_State *L)
{
	if (Script::ArgCount(L) != 6)
		return Script::NO_RESULT;
	Position p = PositionArgument(L, 1);
	Colour c = ColourArgument(L, 4);
	int slot = g_globalMarkers ? g_globalMarkers->GetFreeSlot() : -1;
	if (slot < 0 || !g_globalMarkers->AddCorona(c.red, c.green, c.blue, p.x, p.y, p.z))
		return Script::ReturnNumber(L, -1);
	Send(kToAll, Calls::CreateCorona{p.x, p.y, p.z, c.red, c.green, c.blue});
	return Script::ReturnNumber(L, slot);
}

// setGlobalCoronaPos(marker, x, y, z)
static int sf_setGlobalCoronaPos(lua_State *L)
{
	return SetGlobalPosition<Calls::SetCoronaPos>(L, &CGlobalMarkerPool::SetCoronaPos);
}

// setGlobalCoronaRGB(marker, red, green, blue)
static int sf_setGlobalCoronaRGB(lua_State *L)
{
	if (Script::ArgCount(L) != 4)
		return Script::NO_RESULT;
	uint8_t marker = Script::ToByte(L, 1);
	Colour c = ColourArgument(L, 2);
	if (g_globalMarkers && g_globalMarkers->SetCoronaColor(marker, c.red, c.green, c.blue))
		Send(kToAll, Calls::SetCoronaRGB{marker, c.red, c.green, c.blue});
	return Script::YIELD_LAST;
}

// destroyGlobalCorona(marker)
static int sf_destroyGlobalCorona(lua_State *L)
{
	return DestroyGlobal<Calls::DestroyCorona>(L, &CGlobalMarkerPool::RemoveCorona);
}

// getGlobalMarkerType(marker) -> 0 free, 1 checkpoint, 2 corona
static int sf_getGlobalMarkerType(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	uint8_t marker = Script::ToByte(L, 1);
	const MarkerRecord *r = g_globalMarkers ? g_globalMarkers->Get(marker) : nullptr;
	return Script::ReturnNumber(L, r ? r->type : uint8_t(MARKER_FREE));
}

// createLocalCheckpoint(player, x, y, z, radius) -> marker id, or -1
static int sf_createLocalCheckpoint(lua_State *L)
{
	if (Script::ArgCount(L) != 5)
		return Script::NO_RESULT;
	Position p = PositionArgument(L, 2);
	float radius = Script::ToFloat(L, 5);
	return CreateLocal(L, Calls::CreateLocalCheckpoint{p.x, p.y, p.z, radius});
}

// setLocalCheckpointPos(player, marker, x, y, z)
static int sf_setLocalCheckpointPos(lua_State *L)
{
	return SetLocalPosition<Calls::SetLocalCheckpointPos>(L);
}

// setLocalCheckpointRadius(player, marker, radius)
static int sf_setLocalCheckpointRadius(lua_State *L)
{
	if (Script::ArgCount(L) != 3)
		return Script::NO_RESULT;
	uint8_t marker = Script::ToByte(L, 2);
	float radius = Script::ToFloat(L, 3);
	uint8_t playerId = 0;
	if (UsedLocalMarker(L, marker, playerId))
		Send(playerId, Calls::SetLocalCheckpointRadius{marker, radius});
	return Script::YIELD_LAST;
}

// destroyLocalCheckpoint(player, marker)
static int sf_destroyLocalCheckpoint(lua_State *L)
{
	return DestroyLocal<Calls::DestroyLocalCheckpoint>(L);
}

// createLocalCorona(player, x, y, z, red, green, blue) -> marker id, or -1
static int sf_createLocalCorona(lua_State *L)
{
	if (Script::ArgCount(L) != 7)
		return Script::NO_RESULT;
	Position p = PositionArgument(L, 2);
	Colour c = ColourArgument(L, 5);
	return CreateLocal(L, Calls::CreateLocalCorona{p.x, p.y, p.z, c.red, c.green, c.blue});
}

// setLocalCoronaPos(player, marker, x, y, z)
static int sf_setLocalCoronaPos(lua_State *L)
{
	return SetLocalPosition<Calls::SetLocalCoronaPos>(L);
}

// setLocalCoronaRGB(player, marker, red, green, blue)
static int sf_setLocalCoronaRGB(lua_State *L)
{
	if (Script::ArgCount(L) != 5)
		return Script::NO_RESULT;
	uint8_t marker = Script::ToByte(L, 2);
	Colour c = ColourArgument(L, 3);
	uint8_t playerId = 0;
	if (UsedLocalMarker(L, marker, playerId))
		Send(playerId, Calls::SetLocalCoronaRGB{marker, c.red, c.green, c.blue});
	return Script::YIELD_LAST;
}

// destroyLocalCorona(player, marker)
static int sf_destroyLocalCorona(lua_State *L)
{
	return DestroyLocal<Calls::DestroyLocalCorona>(L);
}

static const ScriptFunction kMarkerFunctions[] = {
    {"createGlobalCheckpoint", sf_createGlobalCheckpoint},
    {"setGlobalCheckpointPos", sf_setGlobalCheckpointPos},
    {"setGlobalCheckpointRadius", sf_setGlobalCheckpointRadius},
    {"destroyGlobalCheckpoint", sf_destroyGlobalCheckpoint},
    {"createGlobalCorona", sf_createGlobalCorona},
    {"setGlobalCoronaPos", sf_setGlobalCoronaPos},
    {"setGlobalCoronaRGB", sf_setGlobalCoronaRGB},
    {"destroyGlobalCorona", sf_destroyGlobalCorona},
    {"getGlobalMarkerType", sf_getGlobalMarkerType},
    {"createLocalCheckpoint", sf_createLocalCheckpoint},
    {"setLocalCheckpointPos", sf_setLocalCheckpointPos},
    {"setLocalCheckpointRadius", sf_setLocalCheckpointRadius},
    {"destroyLocalCheckpoint", sf_destroyLocalCheckpoint},
    {"createLocalCorona", sf_createLocalCorona},
    {"setLocalCoronaPos", sf_setLocalCoronaPos},
    {"setLocalCoronaRGB", sf_setLocalCoronaRGB},
    {"destroyLocalCorona", sf_destroyLocalCorona},
};
const ScriptFamily g_markerFunctions = SCRIPT_FAMILY(kMarkerFunctions);
