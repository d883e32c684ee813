#ifndef YOX_NETGAME_H
#define YOX_NETGAME_H

#include <cstdint>

#include "net/BitStream.h"
#include "net/RakPeerInterface.h"

class CPlayerPool;
class CVehiclePool;

// The network game: owns the game peer, the player pool and the vehicle
// pool. One instance, g_netGame.
class CNetGame
{
public:
	// Pool sizes follow from the player ids, 0 to 99: the peer must never
	// hand out a connection index beyond them.
	static constexpr unsigned short kMaxConnections = 100;

	CNetGame();
	~CNetGame();
	CNetGame(const CNetGame &) = delete;
	CNetGame &operator=(const CNetGame &) = delete;

	// Starts the game peer. password null for none; bindAddress empty for
	// every local address. False when the socket could not be opened.
	bool Init(uint16_t maxPlayers, uint16_t port, const char *password, const char *bindAddress);
	// One main-loop cycle of network work: the waiting messages, the area
	// tests and the vehicle respawns.
	void Process();
	// Takes every waiting message off the game peer.
	void UpdateNetwork();

	CPlayerPool *playerPool;
	CVehiclePool *vehiclePool;
	RakPeerInterface *rakPeer;
	uint8_t restartPending;
	uint32_t restartTime;
};

extern CNetGame *g_netGame;

// The three targets of a remote procedure call from the server, HIGH
// priority, ordering channel 0. A player id that names no connection sends
// nothing.
void RpcToPlayer(const char *name, const RakNet::BitStream *payload, uint8_t playerId,
                 PacketReliability reliability = RELIABLE);
void RpcToAll(const char *name, const RakNet::BitStream *payload, PacketReliability reliability = RELIABLE);
void RpcToAllBut(const char *name, const RakNet::BitStream *payload, uint8_t playerId,
                 PacketReliability reliability = RELIABLE);

#endif
