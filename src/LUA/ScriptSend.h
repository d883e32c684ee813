#ifndef YOX_LUA_SCRIPTSEND_H
#define YOX_LUA_SCRIPTSEND_H

// The guarded sends of the script functions. The peer's calls may throw
// (allocation, its lock), and so may writing a payload; no C++ exception
// may reach the script engine, so each one is caught here and logged as
// "<call> failed: <reason>".

#include <cstdint>
#include <exception>

#include <lua.hpp>

#include "LUA/ScriptArgs.h"
#include "game/CallSend.h"
#include "game/netgame.h"
#include "log.h"

namespace Script
{

// The target of a call: a player id, or every connection.
const int kToAll = -1;

// Runs work; what it throws is logged under what.
template <class Work> void Guarded(const char *what, Work work)
{
	try
	{
		work();
	}
	catch (const std::exception &e)
	{
		LogPrintf(true, "%s failed: %s", what, e.what());
	}
}

// The calls of the table (game/calls/Calls.h) to every player, and to one.
template <class Call> void SendToAll(const Call &call)
{
	Guarded(Call::kName, [&] { SendCallToAll(call); });
}

template <class Call> void SendToPlayer(uint8_t player, const Call &call)
{
	Guarded(Call::kName, [&] { SendCall(call, player); });
}

// To target: a player id, or kToAll.
template <class Call> void Send(int target, const Call &call)
{
	if (target == kToAll)
		SendToAll(call);
	else
		SendToPlayer(uint8_t(target), call);
}

// Sent when the first argument is a present player; the script gets its last
// argument either way.
template <class Call> int SendIfPlayer(lua_State *L, const Call &call)
{
	uint8_t playerId;
	if (CheckPlayer(L, 1, playerId))
		SendToPlayer(playerId, call);
	return YIELD_LAST;
}

// (player): a call without fields.
template <class Call> int SendBare(lua_State *L)
{
	if (ArgCount(L) != 1)
		return NO_RESULT;
	return SendIfPlayer(L, Call{});
}

// (player, on): a call of one field, the byte as it is.
template <class Call> int SendToggle(lua_State *L)
{
	if (ArgCount(L) != 2)
		return NO_RESULT;
	return SendIfPlayer(L, Call{ToByte(L, 2)});
}

} // namespace Script

#endif
