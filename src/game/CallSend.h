#ifndef YOX_GAME_CALLSEND_H
#define YOX_GAME_CALLSEND_H

// The server's sends of the calls of the table (game/calls/Calls.h): the
// payload from the call's own writer, the reliability from its row.

#include "game/calls/Calls.h"
#include "game/netgame.h"

template <class Call> void WritePayload(RakNet::BitStream &payload, const Call &call)
{
	static_assert(!Call::kIsMessage && Call::kDirection != Calls::TO_SERVER, "a call the server sends");
	Calls::Write(payload, call);
}

template <class Call> void SendCall(const Call &call, uint8_t playerId)
{
	RakNet::BitStream payload;
	WritePayload(payload, call);
	RpcToPlayer(Call::kName, &payload, playerId, Calls::ReliabilityOf<Call>());
}

template <class Call> void SendCallToAll(const Call &call)
{
	RakNet::BitStream payload;
	WritePayload(payload, call);
	RpcToAll(Call::kName, &payload, Calls::ReliabilityOf<Call>());
}

template <class Call> void SendCallToAllBut(const Call &call, uint8_t playerId)
{
	RakNet::BitStream payload;
	WritePayload(payload, call);
	RpcToAllBut(Call::kName, &payload, playerId, Calls::ReliabilityOf<Call>());
}

#endif
