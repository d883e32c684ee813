#ifndef YOX_NETGAME_H
#define YOX_NETGAME_H

#include <cstdint>
#include <string>
#include <vector>

#include "game/banfile.h"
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

	// Loads the ban list and starts the game peer. password null for none;
	// bindAddress empty for every local address. False when the socket could
	// not be opened; ListenError then holds the errno value.
	bool Init(uint16_t maxPlayers, uint16_t port, const char *password, const char *bindAddress);
	int ListenError() const { return listenError; }
	// One main-loop cycle of network work: the waiting messages, the game
	// clock every 200 ms, the area tests and the vehicle respawns.
	void Process();
	// Handles every waiting message; those of connections that are no
	// present player are dropped.
	void UpdateNetwork();
	// Closes the accepted connections that have not joined 10 s after their
	// accept.
	void CloseUnjoinedConnections();
	// The message identifier, behind a time stamp if there is one; 255 for
	// no message or a time stamp with nothing behind it.
	unsigned char GetPacketIdentifier(const Packet *packet) const;
	// Sends the stream to every other active, spawned player: always within
	// 200 units of the sender, one time in eight (by rand) farther away.
	// replaceKey: see SyncReplaceKey.
	void BroadcastToNearby(uint16_t senderId, const RakNet::BitStream *stream, PacketPriority priority,
	                       PacketReliability reliability, unsigned int replaceKey);

	// The synchronisation messages of a present player: relay and store.
	void ProcessOnFootSync(const Packet *packet);
	void ProcessVehicleSync(const Packet *packet);
	void ProcessPassengerSync(const Packet *packet);
	void ProcessSync95(const Packet *packet);
	void ProcessPlayerStats(const Packet *packet);
	void ProcessSync98(const Packet *packet);
	// The game clock to every spawned player; nothing at 00:00.
	void SendWorldTime();

	// Game-mode restart: RestartServer only records the request; Process
	// begins it outside any script call and completes it 5000 ms later.
	void RestartServer();
	void BeginRestart();
	void CompleteRestart();
	// Replaces the pools and the handlers' registration, deletes the script
	// host (the last step of the world reset).
	void ResetPools();

	// The ban list: the game peer's own and server_bans.xml, kept in step.
	// Only texts of 7 to 15 digits, '.' and '*' are banned or unbanned. A
	// change whose write failed stays in force, through reloads and restarts,
	// until a later write carries it.
	void LoadBanList();
	void BanIP(const char *address);
	void UnbanIP(const char *address);

	CPlayerPool *playerPool;
	CVehiclePool *vehiclePool;
	RakPeerInterface *rakPeer;
	uint8_t restartPending;
	uint32_t restartTime;
	uint8_t restartRequested;

private:
	void WritePeerLog();

	CBanFileStore banFile;
	int listenError = 0;

	struct CAccepted
	{
		bool waiting;
		RakNetTime time;
	};
	CAccepted acceptedAt[kMaxConnections] = {};
	std::vector<std::string> peerLogLines;
};

extern CNetGame *g_netGame;

// Drains the master-list peer: connects again after a failure, writes the
// row at the master list's address reply (masterlist.cpp).
void ProcessMasterList(CNetGame *netGame);

// The three targets of a remote procedure call from the server, HIGH
// priority, ordering channel 0. A player id that names no connection sends
// nothing.
void RpcToPlayer(const char *name, const RakNet::BitStream *payload, uint8_t playerId,
                 PacketReliability reliability = RELIABLE);
void RpcToAll(const char *name, const RakNet::BitStream *payload, PacketReliability reliability = RELIABLE);
void RpcToAllBut(const char *name, const RakNet::BitStream *payload, uint8_t playerId,
                 PacketReliability reliability = RELIABLE);

#endif
