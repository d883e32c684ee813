#ifndef YOX_LUA_SCRIPTSEND_H
#define YOX_LUA_SCRIPTSEND_H

// The guarded sends of the script functions. The peer's calls may throw
// (allocation, its lock), and so may building a payload; no C++ exception
// may reach the script engine, so each one is caught here and logged as
// "<call> failed: <reason>".

#include <cstdint>
#include <exception>

#include <lua.hpp>

#include "LUA/ScriptArgs.h"
#include "game/CallSend.h"
#include "game/netgame.h"
#include "log.h"
#include "net/BitStream.h"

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

// Builds the payload with write (a callable taking RakNet::BitStream &) in a
// fresh stream and sends it to every player.
template <class Write> void SendToAll(const char *call, Write write)
{
	Guarded(call, [&] {
		RakNet::BitStream payload;
		write(payload);
		RpcToAll(call, &payload);
	});
}

// The same to one player.
template <class Write> void SendToPlayer(const char *call, uint8_t player, Write write)
{
	Guarded(call, [&] {
		RakNet::BitStream payload;
		write(payload);
		RpcToPlayer(call, &payload, player);
	});
}

// A call without payload to one player.
inline void SendToPlayer(const char *call, uint8_t player)
{
	Guarded(call, [&] { RpcToPlayer(call, nullptr, player); });
}

// To target: a player id, or kToAll.
template <class Write> void Send(const char *call, int target, Write write)
{
	if (target == kToAll)
		SendToAll(call, write);
	else
		SendToPlayer(call, uint8_t(target), write);
}

// The functions whose first argument is the one player they send to: sent
// when that player is present; the script gets its last argument either way.
template <class Write> int SendIfPlayer(lua_State *L, const char *call, Write write)
{
	uint8_t playerId;
	if (CheckPlayer(L, 1, playerId))
		SendToPlayer(call, playerId, write);
	return YIELD_LAST;
}

// (player): a call without payload.
inline int SendBare(lua_State *L, const char *call)
{
	if (ArgCount(L) != 1)
		return NO_RESULT;
	uint8_t playerId;
	if (CheckPlayer(L, 1, playerId))
		SendToPlayer(call, playerId);
	return YIELD_LAST;
}

// (player, on): the byte as it is, plain.
inline int SendToggle(lua_State *L, const char *call)
{
	if (ArgCount(L) != 2)
		return NO_RESULT;
	uint8_t on = ToByte(L, 2);
	return SendIfPlayer(L, call, [on](RakNet::BitStream &s) { s.Write(on); });
}

// The calls of the table (game/calls/Calls.h), guarded likewise.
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
