// Player administration: skin, name, mute, kick and ban.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "LUA/ScriptArgs.h"
#include "LUA/ScriptFunctions.h"
#include "LUA/ScriptHost.h"
#include "LUA/ScriptSend.h"
#include "game/CallSend.h"
#include "game/netgame.h"
#include "game/pendingcloses.h"
#include "game/pingreply.h"
#include "net/NetTypes.h"
#include "world/PlayerPool.h"

namespace
{

const uint8_t kMaxSkin = 172;
const size_t kMaxNameLength = 16;

using Script::Guarded;

// Tells the player why and has the connection closed silently once the
// notice has had time to leave (the main loop goes on meanwhile), lets the
// script see the player go while the record still stands, then frees the
// slot, which announces the leave to the others.
template <class Notice> void RemovePlayer(uint8_t id, uint8_t reason)
{
	SendCall(Notice{}, id);
	ScheduleClose(g_netGame->rakPeer->GetSystemAddressFromIndex(id), REMOVED_PLAYER_CLOSE_DELAY);
	if (g_scriptHost)
		g_scriptHost->CallOnPlayerDisconnect(id, reason);
	g_netGame->playerPool->Delete(id, reason);
	UpdateOfflinePingResponse();
}

// Bans the address of the player's connection (dotted, without the port); a
// connection that is already gone has none.
void BanAddressOf(uint8_t id)
{
	SystemAddress address = g_netGame->rakPeer->GetSystemAddressFromIndex(id);
	if (address == UNASSIGNED_SYSTEM_ADDRESS)
		return;
	char text[16];
	std::snprintf(text, sizeof(text), "%s", address.ToString(false));
	g_netGame->BanIP(text);
}

// The kick and the ban: one player, checked, not already on the way out. A
// player's disconnect handler runs while the player is still present (during
// a kick, a ban, a quit or a time-out); a kick or ban of that player from
// there must not start another removal. Nothing else in a removal calls the
// script.
int KickOrBan(lua_State *L, const char *function, bool ban)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	uint8_t id = 0;
	if (!Script::CheckPlayer(L, 1, id) || (g_scriptHost && g_scriptHost->IsLeaving(id)))
		return Script::YIELD_LAST;
	Guarded(function, [id, ban] {
		if (ban)
		{
			BanAddressOf(id);
			RemovePlayer<Calls::BanPlayer>(id, LEAVE_BANNED);
		}
		else
			RemovePlayer<Calls::KickPlayer>(id, LEAVE_KICKED);
	});
	return Script::YIELD_LAST;
}

} // namespace

// togglePlayerMuted(player, on)
static int sf_togglePlayerMuted(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	uint8_t on = Script::ToByte(L, 2);
	uint8_t id = 0;
	if (Script::CheckPlayer(L, 1, id))
		g_netGame->playerPool->Get(id)->muted = on != 0 ? 1 : 0;
	return Script::YIELD_LAST;
}

// setPlayerSkin(player, skin)
static int sf_setPlayerSkin(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	uint8_t skin = Script::ToByte(L, 2);
	uint8_t id = 0;
	if (!Script::CheckPlayer(L, 1, id) || skin > kMaxSkin)
		return Script::YIELD_LAST;
	// The record's skin stays: the client reports the change back.
	Guarded("setPlayerSkin", [id, skin] { SendCallToAll(Calls::SetPlayerSkin{id, skin}); });
	return Script::YIELD_LAST;
}

// setPlayerName(player, name)
static int sf_setPlayerName(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	size_t length = 0;
	const char *name = Script::ToText(L, 2, &length);
	uint8_t id = 0;
	if (!name || !Script::CheckPlayer(L, 1, id))
		return Script::YIELD_LAST;
	// Unlike a joining name, any characters: only the length and uniqueness
	// (the player's own name in other letters counts as taken).
	if (length < 1 || length > kMaxNameLength || IsNameInUse(name))
		return Script::YIELD_LAST;
	Guarded("setPlayerName", [id, name, length] {
		char *entry = g_netGame->playerPool->names[id];
		std::memcpy(entry, name, length);
		entry[length] = '\0';
		SendCallToAll(Calls::SetPlayerName{id, Wire::SText(name, uint32_t(length))});
		UpdateOfflinePingResponse();
	});
	return Script::YIELD_LAST;
}

// kickPlayer(player)
static int sf_kickPlayer(lua_State *L)
{
	return KickOrBan(L, "kickPlayer", false);
}

// banPlayer(player)
static int sf_banPlayer(lua_State *L)
{
	return KickOrBan(L, "banPlayer", true);
}

static const ScriptFunction kPlayerAdminFunctions[] = {
    {"setPlayerName", sf_setPlayerName},
    {"kickPlayer", sf_kickPlayer},
    {"banPlayer", sf_banPlayer},
    {"setPlayerSkin", sf_setPlayerSkin},
    {"togglePlayerMuted", sf_togglePlayerMuted},
};
const ScriptFamily g_playerAdminFunctions = SCRIPT_FAMILY(kPlayerAdminFunctions);
