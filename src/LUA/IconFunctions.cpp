// Map icons, global and per player. Icon ids and the per-player ids are
// 16-bit values compared unsigned, so a negative id is refused.
#include <cstdint>

#include "LUA/ScriptArgs.h"
#include "LUA/ScriptFunctions.h"
#include "LUA/ScriptSend.h"
#include "game/calls/Calls.h"
#include "game/netgame.h"
#include "world/IconPools.h"
#include "world/PoolSlots.h"

namespace
{

// What a creator was given: the record keeps the flag as 0 or 1, the
// creation message carries the byte as the script gave it.
struct IconArgs
{
	float x, y, z;
	uint8_t kind, size, flag;
};

struct IconColor
{
	uint8_t red, green, blue, alpha;
};

using Script::SendToAll;

uint8_t OneOrZero(uint8_t value)
{
	return value ? 1 : 0;
}

// Any row 0 to 99, whether or not a player holds the id.
bool ToLocalPlayer(lua_State *L, int index, uint16_t &player)
{
	player = Script::ToUnsigned16(L, index);
	return player < MAX_PLAYERS;
}

IconArgs ReadIcon(lua_State *L, int first)
{
	return {Script::ToFloat(L, first),    Script::ToFloat(L, first + 1), Script::ToFloat(L, first + 2),
	        Script::ToByte(L, first + 3), Script::ToByte(L, first + 4),  Script::ToByte(L, first + 5)};
}

IconColor ReadColor(lua_State *L, int first)
{
	return {Script::ToByte(L, first), Script::ToByte(L, first + 1), Script::ToByte(L, first + 2),
	        Script::ToByte(L, first + 3)};
}

// Only a joined player keeps a copy of the row: a connection that is still
// joining would take icons that its join then clears on the server, and the
// two copies would name different icons by the same id from then on.
template <class Call> void SendToJoined(uint16_t player, const Call &call)
{
	if (IsPlayerPresent(player))
		Script::SendToPlayer(uint8_t(player), call);
}

// The messages that the global and the local icons share in shape.
template <class Call> Call Creation(const IconArgs &icon)
{
	return Call{{icon.x, icon.y, icon.z}, icon.kind, icon.size, icon.flag};
}

template <class Call> Call ColorChange(uint16_t icon, const IconColor &color)
{
	return Call{icon, color.red, color.green, color.blue, color.alpha};
}

} // namespace

// createGlobalIcon(x, y, z, kind, size, flag) -> icon id, or -1
static int sf_createGlobalIcon(lua_State *L)
{
	if (Script::ArgCount(L) != 6)
		return Script::ReturnNumber(L, -1);
	IconArgs icon = ReadIcon(L, 1);
	int slot = g_globalIcons ? g_globalIcons->GetFreeSlot() : -1;
	if (slot < 0 || !g_globalIcons->Add(icon.x, icon.y, icon.z, icon.kind, icon.size, OneOrZero(icon.flag)))
		return Script::ReturnNumber(L, -1);
	SendToAll(Creation<Calls::CreateGlobalIcon>(icon));
	return Script::ReturnNumber(L, slot);
}

// destroyGlobalIcon(icon)
static int sf_destroyGlobalIcon(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	uint16_t icon = Script::ToUnsigned16(L, 1);
	if (g_globalIcons && g_globalIcons->Remove(icon))
		SendToAll(Calls::DestroyGlobalIcon{icon});
	return Script::YIELD_LAST;
}

// setGlobalIconColor(icon, red, green, blue, alpha)
static int sf_setGlobalIconColor(lua_State *L)
{
	if (Script::ArgCount(L) != 5)
		return Script::NO_RESULT;
	uint16_t icon = Script::ToUnsigned16(L, 1);
	IconColor color = ReadColor(L, 2);
	if (g_globalIcons && g_globalIcons->SetColor(icon, color.red, color.green, color.blue, color.alpha))
		SendToAll(ColorChange<Calls::SetGlobalIconColor>(icon, color));
	return Script::YIELD_LAST;
}

// setGlobalIconSize(icon, size)
static int sf_setGlobalIconSize(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	uint16_t icon = Script::ToUnsigned16(L, 1);
	uint8_t size = Script::ToByte(L, 2);
	if (g_globalIcons && g_globalIcons->SetSize(icon, size))
		SendToAll(Calls::SetGlobalIconSize{icon, size});
	return Script::YIELD_LAST;
}

// setGlobalIconPosition(icon, x, y, z)
static int sf_setGlobalIconPosition(lua_State *L)
{
	if (Script::ArgCount(L) != 4)
		return Script::NO_RESULT;
	uint16_t icon = Script::ToUnsigned16(L, 1);
	float x = Script::ToFloat(L, 2);
	float y = Script::ToFloat(L, 3);
	float z = Script::ToFloat(L, 4);
	if (g_globalIcons && g_globalIcons->SetPosition(icon, x, y, z))
		SendToAll(Calls::SetGlobalIconPosition{icon, {x, y, z}});
	return Script::YIELD_LAST;
}

// toggleGlobalIconFlashing(icon, on)
static int sf_toggleGlobalIconFlashing(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	uint16_t icon = Script::ToUnsigned16(L, 1);
	uint8_t on = Script::ToByteFlag(L, 2);
	if (g_globalIcons && g_globalIcons->SetFlashing(icon, on))
		SendToAll(Calls::ToggleGlobalIconFlashing{icon, on});
	return Script::YIELD_LAST;
}

// createLocalIcon(player, x, y, z, kind, size, flag) -> icon id, or -1
static int sf_createLocalIcon(lua_State *L)
{
	if (Script::ArgCount(L) != 7)
		return Script::ReturnNumber(L, -1);
	uint16_t player = 0;
	bool inRange = ToLocalPlayer(L, 1, player);
	IconArgs icon = ReadIcon(L, 2);
	int slot = inRange && g_localIcons ? g_localIcons->GetFreeSlot(player) : -1;
	if (slot < 0 || !g_localIcons->Add(player, icon.x, icon.y, icon.z, icon.kind, icon.size, OneOrZero(icon.flag)))
		return Script::ReturnNumber(L, -1);
	SendToJoined(player, Creation<Calls::CreateLocalIcon>(icon));
	return Script::ReturnNumber(L, slot);
}

// destroyLocalIcon(player, icon)
static int sf_destroyLocalIcon(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	uint16_t player = 0;
	bool inRange = ToLocalPlayer(L, 1, player);
	uint16_t icon = Script::ToUnsigned16(L, 2);
	if (inRange && g_localIcons && g_localIcons->Remove(player, icon))
		SendToJoined(player, Calls::DestroyLocalIcon{icon});
	return Script::YIELD_LAST;
}

// setLocalIconColor(player, icon, red, green, blue, alpha)
static int sf_setLocalIconColor(lua_State *L)
{
	if (Script::ArgCount(L) != 6)
		return Script::NO_RESULT;
	uint16_t player = 0;
	bool inRange = ToLocalPlayer(L, 1, player);
	uint16_t icon = Script::ToUnsigned16(L, 2);
	IconColor color = ReadColor(L, 3);
	if (inRange && g_localIcons &&
	    g_localIcons->SetColor(player, icon, color.red, color.green, color.blue, color.alpha))
		SendToJoined(player, ColorChange<Calls::SetLocalIconColor>(icon, color));
	return Script::YIELD_LAST;
}

// setLocalIconSize(player, icon, size)
static int sf_setLocalIconSize(lua_State *L)
{
	if (Script::ArgCount(L) != 3)
		return Script::NO_RESULT;
	uint16_t player = 0;
	bool inRange = ToLocalPlayer(L, 1, player);
	uint16_t icon = Script::ToUnsigned16(L, 2);
	uint8_t size = Script::ToByte(L, 3);
	if (inRange && g_localIcons && g_localIcons->SetSize(player, icon, size))
		SendToJoined(player, Calls::SetLocalIconSize{icon, size});
	return Script::YIELD_LAST;
}

// setLocalIconPosition(player, icon, x, y, z)
static int sf_setLocalIconPosition(lua_State *L)
{
	if (Script::ArgCount(L) != 5)
		return Script::NO_RESULT;
	uint16_t player = 0;
	bool inRange = ToLocalPlayer(L, 1, player);
	uint16_t icon = Script::ToUnsigned16(L, 2);
	float x = Script::ToFloat(L, 3);
	float y = Script::ToFloat(L, 4);
	float z = Script::ToFloat(L, 5);
	if (inRange && g_localIcons && g_localIcons->SetPosition(player, icon, x, y, z))
		SendToJoined(player, Calls::SetLocalIconPosition{icon, {x, y, z}});
	return Script::YIELD_LAST;
}

// toggleLocalIconFlashing(player, icon, on)
static int sf_toggleLocalIconFlashing(lua_State *L)
{
	if (Script::ArgCount(L) != 3)
		return Script::NO_RESULT;
	uint16_t player = 0;
	bool inRange = ToLocalPlayer(L, 1, player);
	uint16_t icon = Script::ToUnsigned16(L, 2);
	uint8_t on = Script::ToByteFlag(L, 3);
	if (inRange && g_localIcons && g_localIcons->SetFlashing(player, icon, on))
		SendToJoined(player, Calls::ToggleLocalIconFlashing{icon, on});
	return Script::YIELD_LAST;
}

static const ScriptFunction kIconFunctions[] = {
    {"createGlobalIcon", sf_createGlobalIcon},
    {"destroyGlobalIcon", sf_destroyGlobalIcon},
    {"setGlobalIconColor", sf_setGlobalIconColor},
    {"setGlobalIconSize", sf_setGlobalIconSize},
    {"setGlobalIconPosition", sf_setGlobalIconPosition},
    {"toggleGlobalIconFlashing", sf_toggleGlobalIconFlashing},
    {"createLocalIcon", sf_createLocalIcon},
    {"destroyLocalIcon", sf_destroyLocalIcon},
    {"setLocalIconColor", sf_setLocalIconColor},
    {"setLocalIconSize", sf_setLocalIconSize},
    {"setLocalIconPosition", sf_setLocalIconPosition},
    {"toggleLocalIconFlashing", sf_toggleLocalIconFlashing},
};
const ScriptFamily g_iconFunctions = SCRIPT_FAMILY(kIconFunctions);
