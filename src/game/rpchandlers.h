#ifndef YOX_RPCHANDLERS_H
#define YOX_RPCHANDLERS_H

#include "net/RakPeerInterface.h"

// The peer on which the client-to-server handlers are registered; the join
// answers through it.
extern RakPeerInterface *g_rpcPeer;

// Registers (or removes) the 16 client-to-server handlers on peer.
void RegisterRPCs(RakPeerInterface *peer);
void UnregisterRPCs(RakPeerInterface *peer);

// The join and the world download.
void ClientJoin(RPCParameters *params);

#endif
