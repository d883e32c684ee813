/*
 * Wraps one RakNet peer together with the player and vehicle pools. The object is built first,
 * Init then starts the peer, and Process runs once per main-loop cycle. Each cycle drains the
 * peer's waiting messages before the areas and the vehicles are stepped. The free Rpc functions
 * reach the peer through g_netGame and send nothing while it is null, so they may be called before
 * the game exists or after it is gone.
 */
#include "netgame.h"

#include <algorithm>
#include <cstring>

#include "net/GetTime.h"
#include "world/AreaPool.h"
#include "world/PlayerPool.h"
#include "world/VehiclePool.h"

// Null until the game is created; every Rpc helper below checks it before touching the peer.
CNetGame *g_netGame = nullptr;

// When the master-list peer was last pumped.
uint32_t g_lastMasterListTick = 0;

// A connection that stays silent for 3000 ms is dropped by the peer.
static const RakNetTime kConnectionTimeout = 3000;
// The peer's network thread sleeps this many milliseconds between its updates.
static const int kNetworkThreadSleep = 5;

CNetGame::CNetGame()
    : playerPool(new CPlayerPool), vehiclePool(new CVehiclePool),
      rakPeer(RakNetworkFactory::GetRakPeerInterface()), restartPending(0), restartTime(0)
{
	// Starts the master-list interval at construction rather than at time zero.
	g_lastMasterListTick = RakNet::GetTime();
}

CNetGame::~CNetGame()
{
	rakPeer->Shutdown(1, 0);
	// The players' connections close with the peer; the pools go after it so
	// that their destructors send nothing.
	delete playerPool;
	delete vehiclePool;
	RakNetworkFactory::DestroyRakPeerInterface(rakPeer);
}

bool CNetGame::Init(uint16_t maxPlayers, uint16_t port, const char *password, const char *bindAddress)
{
	if (password)
		rakPeer->SetIncomingPassword(password, int(std::strlen(password)));
	rakPeer->SetTimeoutTime(kConnectionTimeout, UNASSIGNED_SYSTEM_ADDRESS);
	// The setting may say more; the reply and the join still show the setting.
	unsigned short limit = std::min<unsigned short>(maxPlayers, kMaxConnections);
	rakPeer->SetMaximumIncomingConnections(limit);
	SocketDescriptor socket(port, bindAddress);
	return rakPeer->Startup(limit, kNetworkThreadSleep, &socket, 1);
}

void CNetGame::Process()
{
	UpdateNetwork();
	if (g_areas)
		g_areas->Process();
	vehiclePool->Process();
}

void CNetGame::UpdateNetwork()
{
	// The handlers of the messages come later; the queue must not grow.
	while (Packet *packet = rakPeer->Receive())
		rakPeer->DeallocatePacket(packet);
}

// A null payload goes through the overload that takes raw data, with no data and zero bits.
static void SendRpc(const char *name, const RakNet::BitStream *payload, PacketReliability reliability,
                    SystemAddress target, bool broadcast)
{
	if (!g_netGame)
		return;
	if (payload)
		g_netGame->rakPeer->RPC(name, payload, HIGH_PRIORITY, reliability, 0, target, broadcast);
	else
		g_netGame->rakPeer->RPC(name, nullptr, 0, HIGH_PRIORITY, reliability, 0, target, broadcast);
}

void RpcToPlayer(const char *name, const RakNet::BitStream *payload, uint8_t playerId,
                 PacketReliability reliability)
{
	if (!g_netGame)
		return;
	SystemAddress target = g_netGame->rakPeer->GetSystemAddressFromIndex(playerId);
	// An index with no connection yields the unassigned address, which is skipped here.
	if (target != UNASSIGNED_SYSTEM_ADDRESS)
		SendRpc(name, payload, reliability, target, false);
}

void RpcToAll(const char *name, const RakNet::BitStream *payload, PacketReliability reliability)
{
	SendRpc(name, payload, reliability, UNASSIGNED_SYSTEM_ADDRESS, true);
}

void RpcToAllBut(const char *name, const RakNet::BitStream *payload, uint8_t playerId,
                 PacketReliability reliability)
{
	if (!g_netGame)
		return;
	// Broadcasting with an address leaves that one system out of the broadcast.
	SendRpc(name, payload, reliability, g_netGame->rakPeer->GetSystemAddressFromIndex(playerId), true);
}
