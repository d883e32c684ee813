// The script events: each looks its global up anew and calls it, protected,
// with its arguments, when it is a function.
#include "LUA/ScriptHost.h"

#include "world/AreaPool.h"

namespace
{
// The C++ type of each event argument picks its overload. Every number reaches the script as a Lua
// number.
void Push(lua_State *L, uint8_t value)
{
	lua_pushnumber(L, value);
}
void Push(lua_State *L, int16_t value)
{
	lua_pushnumber(L, value);
}
void Push(lua_State *L, uint32_t value)
{
	lua_pushnumber(L, value);
}
void Push(lua_State *L, const char *text)
{
	lua_pushstring(L, text ? text : "");
}

// An empty pack ends the recursion, so arguments are pushed left to right after the function.
void PushAll(lua_State *) {}
template <class T, class... Rest> void PushAll(lua_State *L, T first, Rest... rest)
{
	Push(L, first);
	PushAll(L, rest...);
}

// When ScriptPushFunction reports false, the event returns before pushing arguments or calling.
template <class... Args> void Raise(lua_State *L, const char *name, Args... args)
{
	if (!ScriptPushFunction(L, name))
		return;
	PushAll(L, args...);
	// sizeof...(Args) equals the number of values PushAll pushed, so the protected call takes
	// exactly those as arguments.
	ScriptProtectedCall(L, int(sizeof...(Args)));
}
// The area pass raises its events through these, whichever host is current.
void AreaEntered(uint8_t playerId, uint16_t areaId)
{
	// With no current host, the event is dropped.
	if (g_scriptHost)
		g_scriptHost->CallOnPlayerEnterArea(playerId, int16_t(areaId));
}

void AreaLeft(uint8_t playerId, uint16_t areaId)
{
	if (g_scriptHost)
		g_scriptHost->CallOnPlayerLeaveArea(playerId, int16_t(areaId));
}
} // namespace

void ConnectAreaEvents()
{
	// Assigns the pool's static hooks; until this runs, the area pass does not reach these
	// functions.
	CAreaPool::onEnter = AreaEntered;
	CAreaPool::onLeave = AreaLeft;
}

void CScriptHost::CallOnPlayerConnect(uint8_t playerId)
{
	Raise(state, "onPlayerConnect", playerId);
}

void CScriptHost::CallOnPlayerDisconnect(uint8_t playerId, uint8_t reason)
{
	// Scripts know the reasons 0 to 3 only.
	bool wasLeaving = leaving[playerId];
	// leaving[playerId] is true only while the handler runs, and its prior value is then restored.
	// A nested disconnect for the same id therefore does not clear it early.
	leaving[playerId] = true;
	// A reason of 4 or more is passed as 0.
	Raise(state, "onPlayerDisconnect", playerId, uint8_t(reason > 3 ? 0 : reason));
	leaving[playerId] = wasLeaving;
}

void CScriptHost::CallOnPlayerSpawn(uint8_t playerId)
{
	Raise(state, "onPlayerSpawn", playerId);
}

void CScriptHost::CallOnPlayerDeath(uint8_t playerId, uint8_t first, uint8_t second)
{
	Raise(state, "onPlayerDeath", playerId, first, second);
}

void CScriptHost::CallOnPlayerChat(uint8_t playerId, const char *text)
{
	Raise(state, "onPlayerChat", playerId, text);
}

void CScriptHost::CallOnPlayerKeyPress(uint8_t playerId, uint8_t key)
{
	Raise(state, "onPlayerKeyPress", playerId, key);
}

void CScriptHost::CallOnPlayerEnterVehicle(uint8_t playerId, uint32_t vehicleId, uint8_t seat)
{
	Raise(state, "onPlayerEnterVehicle", playerId, vehicleId, seat);
}

// The vehicle id arrives here as a signed 16-bit value, unlike the 32-bit id of the enter event.
void CScriptHost::CallOnPlayerExitVehicle(uint8_t playerId, int16_t vehicleId)
{
	Raise(state, "onPlayerExitVehicle", playerId, vehicleId);
}

void CScriptHost::CallOnPlayerEnterGlobalPickup(uint8_t playerId, uint8_t pickupId)
{
	Raise(state, "onPlayerEnterGlobalPickup", playerId, pickupId);
}

void CScriptHost::CallOnPlayerEnterLocalPickup(uint8_t playerId, uint8_t pickupId)
{
	Raise(state, "onPlayerEnterLocalPickup", playerId, pickupId);
}

void CScriptHost::CallOnPlayerEnterGlobalMarker(uint8_t playerId, uint8_t first, uint8_t second)
{
	Raise(state, "onPlayerEnterGlobalMarker", playerId, first, second);
}

void CScriptHost::CallOnPlayerExitGlobalMarker(uint8_t playerId, uint8_t first, uint8_t second)
{
	Raise(state, "onPlayerExitGlobalMarker", playerId, first, second);
}

void CScriptHost::CallOnPlayerEnterLocalMarker(uint8_t playerId, uint8_t first, uint8_t second)
{
	Raise(state, "onPlayerEnterLocalMarker", playerId, first, second);
}

void CScriptHost::CallOnPlayerExitLocalMarker(uint8_t playerId, uint8_t first, uint8_t second)
{
	Raise(state, "onPlayerExitLocalMarker", playerId, first, second);
}

void CScriptHost::CallOnPlayerEnterArea(uint8_t playerId, int16_t areaId)
{
	Raise(state, "onPlayerEnterArea", playerId, areaId);
}

void CScriptHost::CallOnPlayerLeaveArea(uint8_t playerId, int16_t areaId)
{
	Raise(state, "onPlayerLeaveArea", playerId, areaId);
}

void CScriptHost::CallOnIRCUserJoin(uint8_t botId, const char *nick, const char *channel)
{
	Raise(state, "onIRCUserJoin", botId, nick, channel);
}

void CScriptHost::CallOnIRCUserLeave(uint8_t botId, const char *nick, const char *channel, uint8_t reason)
{
	Raise(state, "onIRCUserLeave", botId, nick, channel, reason);
}
