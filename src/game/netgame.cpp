#include "game/netgame.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "LUA/ScriptHost.h"
#include "game/MessageIds.h"
#include "game/masterlist.h"
#include "game/pendingcloses.h"
#include "game/pingreply.h"
#include "game/rpchandlers.h"
#include "log.h"
#include "net/GetTime.h"
#include "net/MessageIdentifiers.h"
#include "scripttables/IRCBot.h"
#include "scripttables/IRCBotPool.h"
#include "settings.h"
#include "world/AreaPool.h"
#include "world/PlayerPool.h"
#include "world/VehiclePool.h"

CNetGame *g_netGame = nullptr;

// When the master-list peer was last pumped.
uint32_t g_lastMasterListTick = 0;
// When the game clock was last sent.
uint32_t g_last200msTick = 0;

static const RakNetTime kConnectionTimeout = 3000;
static const int kNetworkThreadSleep = 5;
static const RakNetTime kClockPeriod = 200;
static const RakNetTime kMasterListPeriod = 500;
// Players may join again this long after a restart began.
static const RakNetTime kRestartWait = 5000;
// An accepted connection must have joined this long after its accept.
static const RakNetTime kJoinDeadline = 10000;
// Relays always reach players this close; farther ones one time in eight.
static const float kNearbyDistance = 200.0f;

CNetGame::CNetGame()
    : playerPool(new CPlayerPool), vehiclePool(new CVehiclePool), rakPeer(RakNetworkFactory::GetRakPeerInterface()),
      restartPending(0), restartTime(0), restartRequested(0)
{
	g_lastMasterListTick = RakNet::GetTime();
}

CNetGame::~CNetGame()
{
	UnregisterRPCs(rakPeer);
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
	// Before the socket opens: no banned address gets in meanwhile, and a
	// ban file that cannot be read is reported before the server listens.
	LoadBanList();
	SocketDescriptor socket(port, bindAddress);
	bool started = rakPeer->Startup(limit, kNetworkThreadSleep, &socket, 1);
	listenError = started ? 0 : errno;
	RegisterRPCs(rakPeer);
	return started;
}

static void ReadIRCBots();

void CNetGame::Process()
{
	// A restart requested from a script call begins here, outside any.
	if (restartRequested)
		BeginRestart();
	ProcessPendingCloses();
	UpdateNetwork();
	if (RakNet::GetTime() - g_last200msTick > kClockPeriod)
	{
		ReadIRCBots();
		SendWorldTime();
		CloseUnjoinedConnections();
		WritePeerLog();
		g_last200msTick = RakNet::GetTime();
	}
	if (restartPending && RakNet::GetTime() - restartTime > kRestartWait)
		CompleteRestart();
	if (g_areas)
		g_areas->Process();
	vehiclePool->Process();
	if (g_serverSettings.announceFlag && RakNet::GetTime() - g_lastMasterListTick > kMasterListPeriod)
	{
		ProcessMasterList(this);
		g_lastMasterListTick = RakNet::GetTime();
	}
}

// Each bot's socket, in slot order.
static void ReadIRCBots()
{
	if (!g_ircBots)
		return;
	for (uint8_t i = 0; i < CIRCBotPool::kMaxBots; i++)
		if (CIRCBot *bot = g_ircBots->GetBot(i))
			bot->Receive();
}

// The script sees the player leave while the record and the name still
// stand; the pool then frees the slot and tells the others.
static void RemoveLeavingPlayer(CNetGame *game, uint8_t playerId, uint8_t reason)
{
	if (g_scriptHost)
		g_scriptHost->CallOnPlayerDisconnect(playerId, reason);
	game->playerPool->Delete(playerId, reason);
	UpdateOfflinePingResponse();
}

void CNetGame::UpdateNetwork()
{
	while (Packet *packet = rakPeer->Receive())
	{
		// Until its join a connection has nothing to say here, and whatever
		// it sends is passed over: it must not hold anyone else's messages
		// back.
		if (!playerPool->IsPresent(packet->systemIndex))
		{
			if (packet->data[0] == ID_NEW_INCOMING_CONNECTION && packet->systemIndex < kMaxConnections)
				acceptedAt[packet->systemIndex] = {true, RakNet::GetTime()};
			rakPeer->DeallocatePacket(packet);
			continue;
		}
		uint8_t playerId = uint8_t(packet->systemIndex);
		switch (GetPacketIdentifier(packet))
		{
		case ID_DISCONNECTION_NOTIFICATION:
			RemoveLeavingPlayer(this, playerId, LEAVE_QUIT);
			break;
		case ID_CONNECTION_LOST:
			// A connection cut off for passing a bound has its line waiting:
			// it goes before the leave's.
			WritePeerLog();
			RemoveLeavingPlayer(this, playerId, LEAVE_TIMEOUT);
			break;
		case ID_ONFOOT_SYNC:
			ProcessOnFootSync(packet);
			break;
		case ID_VEHICLE_SYNC:
			ProcessVehicleSync(packet);
			break;
		case ID_PASSENGER_SYNC:
			ProcessPassengerSync(packet);
			break;
		case ID_SYNC_95:
			ProcessSync95(packet);
			break;
		case ID_PLAYER_STATS:
			ProcessPlayerStats(packet);
			break;
		case ID_SYNC_98:
			ProcessSync98(packet);
			break;
		default:
			break;
		}
		rakPeer->DeallocatePacket(packet);
	}
}

// An accepted connection that has not joined in time is closed, so that
// connections that never join cannot fill the server.
void CNetGame::CloseUnjoinedConnections()
{
	RakNetTime now = RakNet::GetTime();
	for (unsigned short i = 0; i < kMaxConnections; i++)
	{
		CAccepted &accepted = acceptedAt[i];
		if (!accepted.waiting)
			continue;
		if (playerPool->IsPresent(i))
			accepted.waiting = false;
		else if (now - accepted.time > kJoinDeadline)
		{
			accepted.waiting = false;
			SystemAddress address = rakPeer->GetSystemAddressFromIndex(i);
			if (address != UNASSIGNED_SYSTEM_ADDRESS)
				rakPeer->CloseConnection(address, true);
		}
	}
}

// What the peer has to say for the log, such as a password guesser it now
// refuses, a little later rather than a lock per cycle; a lost player's
// at once (the bound it passed, if any, before its leave).
void CNetGame::WritePeerLog()
{
	peerLogLines.clear();
	rakPeer->TakeLogLines(peerLogLines);
	for (const std::string &line : peerLogLines)
		LogPrintf(true, "%s", line.c_str());
}

unsigned char CNetGame::GetPacketIdentifier(const Packet *packet) const
{
	if (!packet || !packet->data || packet->length == 0)
		return ID_NONE;
	if (packet->data[0] != ID_TIMESTAMP)
		return packet->data[0];
	// A u32 time follows the stamp; the identifier comes after it.
	const unsigned int kStampedIdOffset = 1 + sizeof(uint32_t);
	return packet->length > kStampedIdOffset ? packet->data[kStampedIdOffset] : ID_NONE;
}

void CNetGame::BroadcastToNearby(uint16_t senderId, const RakNet::BitStream *stream, PacketPriority priority,
                                 PacketReliability reliability, unsigned int replaceKey)
{
	if (!playerPool || !playerPool->IsPresent(senderId) || !playerPool->players[senderId]->active)
		return;
	uint8_t sender = uint8_t(senderId);
	// A player's id is its connection index: one send to all receivers.
	SystemIndex receivers[MAX_PLAYERS];
	unsigned int count = 0;
	for (unsigned int i = 0; i < MAX_PLAYERS; i++)
	{
		if (i == sender || !playerPool->IsPresent(i))
			continue;
		const CPlayer *receiver = playerPool->players[i];
		if (!receiver->active || !receiver->spawned)
			continue;
		// Broken positions measure as infinitely far: the one-in-eight rule.
		if (playerPool->IsNear2D(sender, uint8_t(i), kNearbyDistance) || std::rand() % 8 == 0)
			receivers[count++] = SystemIndex(i);
	}
	if (count)
		rakPeer->Send(stream, priority, reliability, 0, receivers, count, replaceKey);
}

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

void RpcToPlayer(const char *name, const RakNet::BitStream *payload, uint8_t playerId, PacketReliability reliability)
{
	if (!g_netGame)
		return;
	SystemAddress target = g_netGame->rakPeer->GetSystemAddressFromIndex(playerId);
	if (target != UNASSIGNED_SYSTEM_ADDRESS)
		SendRpc(name, payload, reliability, target, false);
}

void RpcToAll(const char *name, const RakNet::BitStream *payload, PacketReliability reliability)
{
	SendRpc(name, payload, reliability, UNASSIGNED_SYSTEM_ADDRESS, true);
}

void RpcToAllBut(const char *name, const RakNet::BitStream *payload, uint8_t playerId, PacketReliability reliability)
{
	if (!g_netGame)
		return;
	SendRpc(name, payload, reliability, g_netGame->rakPeer->GetSystemAddressFromIndex(playerId), true);
}
