#ifndef YOX_FUZZ_PEERSTANDIN_H
#define YOX_FUZZ_PEERSTANDIN_H

// The peer of the handler fuzz build, linked in place of the real one: no
// sockets and no thread. It knows the connections that the fuzzer declares,
// keeps the handlers that the server registers, hands out the messages that
// the fuzzer queues (running the calls among them as the real peer does), and
// reads every byte that it is asked to send, so that the sanitizers see
// whatever a sender gets wrong about its buffer.

#include <cstddef>

#include "net/RakPeerInterface.h"

namespace PeerStandIn
{

// Declares an accepted connection with that index (0 to the limit - 1).
void AddConnection(RakPeerInterface *peer, int index, const SystemAddress &address);
// Forgets every connection and every queued message.
void Reset(RakPeerInterface *peer);
// A message as it arrived from the connection with that index (-1 for a
// notice about no connection); the peer keeps its own copy.
void QueueMessage(RakPeerInterface *peer, int index, const unsigned char *data, size_t length);
// The handler registered under name, or null.
RPCFunction FindHandler(RakPeerInterface *peer, const char *name);

} // namespace PeerStandIn

#endif
