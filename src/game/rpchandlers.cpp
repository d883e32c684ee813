// The client-to-server calls other than the join: what a client reports of
// its own player, checked against the connection it came from, relayed to the
// others and raised as script events.
#include "game/rpchandlers.h"

#include "LUA/ScriptHost.h"
#include "game/RPCNames.h"
#include "game/netgame.h"
#include "log.h"
#include "net/BitStream.h"
#include "world/PlayerPool.h"
#include "world/VehiclePool.h"

RakPeerInterface *g_rpcPeer = nullptr;

namespace
{

// Chat lines and commands are kept in 256 bytes with their terminator.
const unsigned int kMaxText = 255;

// Reads a call's payload in place; fields beyond its bits read as 0.
class CPayloadReader : public RakNet::BitStream
{
public:
	explicit CPayloadReader(RPCParameters *params)
	    : BitStream(params->input, unsigned((uint64_t(params->numberOfBitsOfData) + 7) / 8), false)
	{
		SetNumberOfBitsUsed(params->numberOfBitsOfData);
	}
};

// The sender's player id, when the sender is a present player.
bool GetSenderPlayer(const RPCParameters *params, uint8_t &playerId)
{
	if (!g_rpcPeer || !g_netGame || !g_netGame->playerPool)
		return false;
	int index = g_rpcPeer->GetIndexFromSystemAddress(params->sender);
	if (index < 0 || !g_netGame->playerPool->IsPresent(unsigned(index)))
		return false;
	playerId = uint8_t(index);
	return true;
}

// The payload's player id is the sender's own and names a present player.
bool IsSendersOwnId(const RPCParameters *params, unsigned int payloadId)
{
	uint8_t senderId = 0;
	return GetSenderPlayer(params, senderId) && senderId == payloadId;
}

// A text of length bytes, cut at kMaxText. A length that runs past the
// payload reads as the empty text, like any field the payload cannot hold.
void ReadText(RakNet::BitStream &in, uint32_t length, char (&text)[kMaxText + 1])
{
	text[0] = '\0';
	if (uint64_t(length) * 8 > in.GetNumberOfUnreadBits())
		return;
	unsigned int kept = length < kMaxText ? length : kMaxText;
	in.Read(text, kept);
	text[kept] = '\0';
}

// The call's bits as received, to every connection, the sender included.
void RelayToAll(const char *name, const RPCParameters *params)
{
	g_rpcPeer->RPC(name, reinterpret_cast<const char *>(params->input), params->numberOfBitsOfData, HIGH_PRIORITY,
	               RELIABLE, 0, UNASSIGNED_SYSTEM_ADDRESS, true);
}

// The pickup and marker reports: the player id, then one or two values that
// reach the event as received.
struct SEventReport
{
	uint8_t valueCount;
	void (*raise)(uint8_t playerId, uint8_t first, uint8_t second);
};

enum EEventReport
{
	REPORT_ENTER_GLOBAL_PICKUP,
	REPORT_ENTER_LOCAL_PICKUP,
	REPORT_ENTER_GLOBAL_MARKER,
	REPORT_EXIT_GLOBAL_MARKER,
	REPORT_ENTER_LOCAL_MARKER,
	REPORT_EXIT_LOCAL_MARKER,
	REPORT_COUNT
};

const SEventReport kEventReports[] = {
    {1, [](uint8_t p, uint8_t a, uint8_t) { g_scriptHost->CallOnPlayerEnterGlobalPickup(p, a); }},
    {1, [](uint8_t p, uint8_t a, uint8_t) { g_scriptHost->CallOnPlayerEnterLocalPickup(p, a); }},
    {2, [](uint8_t p, uint8_t a, uint8_t b) { g_scriptHost->CallOnPlayerEnterGlobalMarker(p, a, b); }},
    {2, [](uint8_t p, uint8_t a, uint8_t b) { g_scriptHost->CallOnPlayerExitGlobalMarker(p, a, b); }},
    {2, [](uint8_t p, uint8_t a, uint8_t b) { g_scriptHost->CallOnPlayerEnterLocalMarker(p, a, b); }},
    {2, [](uint8_t p, uint8_t a, uint8_t b) { g_scriptHost->CallOnPlayerExitLocalMarker(p, a, b); }},
};
static_assert(sizeof(kEventReports) / sizeof(kEventReports[0]) == REPORT_COUNT, "one row per report");

template <EEventReport Report> void EventReport(RPCParameters *params)
{
	const SEventReport &report = kEventReports[Report];
	CPayloadReader in(params);
	uint8_t playerId = 0, first = 0, second = 0;
	in.Read(playerId);
	in.Read(first);
	if (report.valueCount == 2)
		in.Read(second);
	if (IsSendersOwnId(params, playerId) && g_scriptHost)
		report.raise(playerId, first, second);
}

void OnPlayerEnterVehicle(RPCParameters *params)
{
	CPayloadReader in(params);
	uint8_t playerId = 0, seat = 0;
	uint32_t vehicleId = 0;
	in.Read(playerId);
	in.Read(vehicleId);
	in.Read(seat);
	if (IsSendersOwnId(params, playerId) && g_scriptHost)
		g_scriptHost->CallOnPlayerEnterVehicle(playerId, vehicleId, seat);
}

void OnPlayerExitVehicle(RPCParameters *params)
{
	CPayloadReader in(params);
	uint8_t playerId = 0;
	uint16_t vehicleId = 0;
	in.ReadCompressed(playerId);
	in.ReadCompressed(vehicleId);
	if (IsSendersOwnId(params, playerId) && g_scriptHost)
		g_scriptHost->CallOnPlayerExitVehicle(playerId, int16_t(vehicleId));
}

void OnPlayerKeyPress(RPCParameters *params)
{
	uint8_t playerId = 0;
	if (!GetSenderPlayer(params, playerId))
		return;
	CPayloadReader in(params);
	uint32_t key = 0;
	in.ReadCompressed(key);
	if (g_scriptHost)
		g_scriptHost->CallOnPlayerKeyPress(playerId, uint8_t(key));
}

void NewSpawn(RPCParameters *params)
{
	uint8_t playerId = 0;
	if (!GetSenderPlayer(params, playerId))
		return;
	CPayloadReader in(params);
	uint16_t classId = 0, classMember = 0;
	// The position and angle pass on bit for bit.
	uint32_t x = 0, y = 0, z = 0, angle = 0;
	uint8_t skin = 0;
	in.ReadCompressed(classId);
	in.ReadCompressed(classMember);
	in.Read(x);
	in.Read(y);
	in.Read(z);
	in.Read(angle);
	in.ReadCompressed(skin);

	CPlayer *player = g_netGame->playerPool->Get(playerId);
	player->spawned = 1;
	player->active = 1;
	player->classId = classId;
	player->classMember = classMember;
	player->skin = skin;

	RakNet::BitStream out;
	out.WriteCompressed(playerId);
	out.Write(x);
	out.Write(y);
	out.Write(z);
	out.Write(angle);
	out.WriteCompressed(skin);
	RpcToAllBut(RPCName::NewSpawn, &out, playerId);
	if (g_scriptHost)
		g_scriptHost->CallOnPlayerSpawn(playerId);
}

void CommandSend(RPCParameters *params)
{
	uint8_t playerId = 0;
	if (!GetSenderPlayer(params, playerId))
		return;
	CPayloadReader in(params);
	uint32_t length = 0;
	in.Read(length);
	char text[kMaxText + 1];
	ReadText(in, length, text);
	if (g_scriptHost)
		g_scriptHost->ProcessCommand(playerId, text);
}

void PlayerChat(RPCParameters *params)
{
	uint8_t senderId = 0;
	if (!GetSenderPlayer(params, senderId))
		return;
	CPayloadReader in(params);
	uint8_t playerId = 0, length = 0;
	in.Read(playerId);
	in.Read(length);
	char text[kMaxText + 1];
	ReadText(in, length, text);

	CPlayer *player = g_netGame->playerPool->Get(senderId);
	if (playerId == senderId && player->joined)
	{
		char logText[kMaxText + 1];
		LogSafeCopy(logText, sizeof(logText), text);
		const char *name = g_netGame->playerPool->GetName(senderId);
		if (player->muted)
			LogPrintf(true, "[MUTED] %s: %s", name, logText);
		else
		{
			RelayToAll(RPCName::PlayerChat, params);
			LogPrintf(true, "[CHAT] %s: %s", name, logText);
		}
	}
	// Refused and muted lines reach the script too.
	if (g_scriptHost)
		g_scriptHost->CallOnPlayerChat(senderId, text);
}

void PlayerDeath(RPCParameters *params)
{
	CPayloadReader in(params);
	uint8_t playerId = 0, second = 0, third = 0;
	in.Read(playerId);
	in.Read(second);
	in.Read(third);
	if (!IsSendersOwnId(params, playerId))
		return;
	g_netGame->playerPool->Get(playerId)->spawned = 0;
	RelayToAll(RPCName::PlayerDeath, params);
	// The event takes the two bytes the other way round.
	if (g_scriptHost)
		g_scriptHost->CallOnPlayerDeath(playerId, third, second);
}

void SendVehicleEntry(RPCParameters *params)
{
	uint8_t playerId = 0;
	if (!GetSenderPlayer(params, playerId))
		return;
	CPayloadReader in(params);
	uint16_t vehicleId = 0;
	uint8_t seat = 0;
	in.ReadCompressed(vehicleId);
	in.ReadCompressed(seat);
	// Relayed without a check: the clients judge the vehicle and the seat.
	RakNet::BitStream out;
	out.WriteCompressed(playerId);
	out.WriteCompressed(vehicleId);
	out.WriteCompressed(seat);
	RpcToAllBut(RPCName::SendVehicleEntry, &out, playerId);
}

void VehicleDeath(RPCParameters *params)
{
	uint8_t playerId = 0;
	if (!GetSenderPlayer(params, playerId) || !g_netGame->vehiclePool)
		return;
	CPayloadReader in(params);
	uint16_t vehicleId = 0;
	bool explode = false;
	in.ReadCompressed(vehicleId);
	in.ReadBit(explode);
	int16_t id = int16_t(vehicleId);
	if (id < 1 || id >= int16_t(MAX_VEHICLES))
		return;
	g_netGame->vehiclePool->ReportDeath(uint32_t(id), explode);
}

struct SHandler
{
	const char *name;
	RPCFunction function;
};

const SHandler kHandlers[] = {
    {RPCName::ClientJoin, ClientJoin},
    {RPCName::NewSpawn, NewSpawn},
    {RPCName::CommandSend, CommandSend},
    {RPCName::PlayerDeath, PlayerDeath},
    {RPCName::PlayerChat, PlayerChat},
    {RPCName::OnPlayerEnterGlobalPickup, EventReport<REPORT_ENTER_GLOBAL_PICKUP>},
    {RPCName::OnPlayerEnterLocalPickup, EventReport<REPORT_ENTER_LOCAL_PICKUP>},
    {RPCName::OnPlayerEnterGlobalMarker, EventReport<REPORT_ENTER_GLOBAL_MARKER>},
    {RPCName::OnPlayerExitGlobalMarker, EventReport<REPORT_EXIT_GLOBAL_MARKER>},
    {RPCName::OnPlayerEnterLocalMarker, EventReport<REPORT_ENTER_LOCAL_MARKER>},
    {RPCName::OnPlayerExitLocalMarker, EventReport<REPORT_EXIT_LOCAL_MARKER>},
    {RPCName::OnPlayerEnterVehicle, OnPlayerEnterVehicle},
    {RPCName::OnPlayerExitVehicle, OnPlayerExitVehicle},
    {RPCName::OnPlayerKeyPress, OnPlayerKeyPress},
    {RPCName::SendVehicleEntry, SendVehicleEntry},
    {RPCName::VehicleDeath, VehicleDeath},
};

} // namespace

void RegisterRPCs(RakPeerInterface *peer)
{
	g_rpcPeer = peer;
	if (!peer)
		return;
	for (const SHandler &handler : kHandlers)
		peer->RegisterAsRemoteProcedureCall(handler.name, handler.function);
}

void UnregisterRPCs(RakPeerInterface *peer)
{
	g_rpcPeer = nullptr;
	if (!peer)
		return;
	for (const SHandler &handler : kHandlers)
		peer->UnregisterAsRemoteProcedureCall(handler.name);
}
