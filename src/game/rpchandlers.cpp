// The client-to-server calls other than the join: what a client reports of
// its own player, checked against the connection it came from, relayed to the
// others and raised as script events.
#include "game/rpchandlers.h"

#include "LUA/ScriptHost.h"
#include "game/CallSend.h"
#include "game/netgame.h"
#include "log.h"
#include "world/PlayerPool.h"
#include "world/VehiclePool.h"

// Set by RegisterRPCs and cleared by UnregisterRPCs. Each handler reaches it through
// GetSenderPlayer, which checks it first, so RelayToAll can use it unchecked.
RakPeerInterface *g_rpcPeer = nullptr;

namespace
{

// A call's fields from its payload; those beyond its bits read as 0.
template <class Call> Call Read(const RPCParameters *params)
{
	return Calls::ReadPayload<Call>(params->input, params->numberOfBitsOfData);
}

// The sender's player id, when the sender is a present player.
bool GetSenderPlayer(const RPCParameters *params, uint8_t &playerId)
{
	// Returns false while no peer is registered or the network game or its player pool is missing.
	// A handler that gets true can therefore dereference g_rpcPeer, g_netGame and its playerPool.
	if (!g_rpcPeer || !g_netGame || !g_netGame->playerPool)
		return false;
	// The sender's connection index serves as its player id. A negative index means the address
	// has no connection.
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
	// The payload id is compared only when the sender is a present player. A sender at index 3
	// reporting id 4 gets false, so a client cannot raise events for another player.
	return GetSenderPlayer(params, senderId) && senderId == payloadId;
}

// The call's bits as received, to every connection, the sender included.
template <class Call> void RelayToAll(const RPCParameters *params)
{
	static_assert(Call::kDirection == Calls::RELAYED, "a call the server passes on");
	// Sends the received bits unchanged. UNASSIGNED_SYSTEM_ADDRESS with broadcast true reaches
	// every connection. Priority and reliability come from the call type.
	g_rpcPeer->RPC(Call::kName, reinterpret_cast<const char *>(params->input), params->numberOfBitsOfData,
	               Calls::PriorityOf<Call>(), Calls::ReliabilityOf<Call>(), 0, UNASSIGNED_SYSTEM_ADDRESS, true);
}

// The pickup reports: the player id and the pickup, as received.
template <class Report, void (CScriptHost::*Raise)(uint8_t, uint8_t)> void PickupReport(RPCParameters *params)
{
	Report report = Read<Report>(params);
	// After the check the payload id equals the sender's id, so the event gets the sender's own
	// player.
	if (IsSendersOwnId(params, report.playerId) && g_scriptHost)
		(g_scriptHost->*Raise)(report.playerId, report.pickup);
}

// The marker reports: the player id and two bytes, as received.
template <class Report, void (CScriptHost::*Raise)(uint8_t, uint8_t, uint8_t)> void MarkerReport(RPCParameters *params)
{
	Report report = Read<Report>(params);
	if (IsSendersOwnId(params, report.playerId) && g_scriptHost)
		(g_scriptHost->*Raise)(report.playerId, report.first, report.second);
}

void OnPlayerEnterVehicle(RPCParameters *params)
{
	Calls::OnPlayerEnterVehicle report = Read<Calls::OnPlayerEnterVehicle>(params);
	if (IsSendersOwnId(params, report.playerId) && g_scriptHost)
		g_scriptHost->CallOnPlayerEnterVehicle(report.playerId, report.vehicleId, report.seat);
}

void OnPlayerExitVehicle(RPCParameters *params)
{
	Calls::OnPlayerExitVehicle report = Read<Calls::OnPlayerExitVehicle>(params);
	if (IsSendersOwnId(params, report.playerId) && g_scriptHost)
		g_scriptHost->CallOnPlayerExitVehicle(report.playerId, int16_t(report.vehicleId));
}

void OnPlayerKeyPress(RPCParameters *params)
{
	// The key report carries no id to check: the event uses the sender's id alone.
	uint8_t playerId = 0;
	if (!GetSenderPlayer(params, playerId))
		return;
	Calls::OnPlayerKeyPress report = Read<Calls::OnPlayerKeyPress>(params);
	if (g_scriptHost)
		g_scriptHost->CallOnPlayerKeyPress(playerId, uint8_t(report.key));
}

void NewSpawn(RPCParameters *params)
{
	uint8_t playerId = 0;
	if (!GetSenderPlayer(params, playerId))
		return;
	Calls::NewSpawnRequest spawn = Read<Calls::NewSpawnRequest>(params);

	// The spawn values are stored and relayed without any check. Setting active here makes the
	// player count in the browser reply and in IsNameInUse.
	CPlayer *player = g_netGame->playerPool->Get(playerId);
	player->spawned = 1;
	player->active = 1;
	player->classId = spawn.classId;
	player->classMember = spawn.classMember;
	player->skin = spawn.skin;

	// Goes to every connection except the sender's.
	SendCallToAllBut(Calls::NewSpawn{playerId, spawn.x, spawn.y, spawn.z, spawn.angle, spawn.skin}, playerId);
	if (g_scriptHost)
		g_scriptHost->CallOnPlayerSpawn(playerId);
}

void CommandSend(RPCParameters *params)
{
	uint8_t playerId = 0;
	if (!GetSenderPlayer(params, playerId))
		return;
	Calls::CommandSend command = Read<Calls::CommandSend>(params);
	if (g_scriptHost)
		g_scriptHost->ProcessCommand(playerId, command.text.data);
}

void PlayerChat(RPCParameters *params)
{
	uint8_t senderId = 0;
	if (!GetSenderPlayer(params, senderId))
		return;
	Calls::PlayerChat chat = Read<Calls::PlayerChat>(params);
	const char *text = chat.text.data;

	CPlayer *player = g_netGame->playerPool->Get(senderId);
	// Relay and log need both the sender's own id and a joined player. A line that fails either
	// check is neither relayed nor logged.
	if (chat.playerId == senderId && player->joined)
	{
		char logText[Wire::SText::kMaxText + 1];
		// Only the log line gets the copy with control bytes replaced. The relay passes the
		// original bits, and the script gets the original text.
		LogSafeCopy(logText, sizeof(logText), text);
		const char *name = g_netGame->playerPool->GetName(senderId);
		if (player->muted)
			LogPrintf(true, "[MUTED] %s: %s", name, logText);
		else
		{
			RelayToAll<Calls::PlayerChat>(params);
			LogPrintf(true, "[CHAT] %s: %s", name, logText);
		}
	}
	// Refused and muted lines reach the script too.
	if (g_scriptHost)
		g_scriptHost->CallOnPlayerChat(senderId, text);
}

void PlayerDeath(RPCParameters *params)
{
	Calls::PlayerDeath death = Read<Calls::PlayerDeath>(params);
	if (!IsSendersOwnId(params, death.playerId))
		return;
	// spawned is cleared before the relay, so the pool is already updated when other clients hear
	// of the death.
	g_netGame->playerPool->Get(death.playerId)->spawned = 0;
	RelayToAll<Calls::PlayerDeath>(params);
	// The event takes the two bytes the other way round.
	if (g_scriptHost)
		g_scriptHost->CallOnPlayerDeath(death.playerId, death.third, death.second);
}

void SendVehicleEntry(RPCParameters *params)
{
	uint8_t playerId = 0;
	if (!GetSenderPlayer(params, playerId))
		return;
	Calls::SendVehicleEntryRequest entry = Read<Calls::SendVehicleEntryRequest>(params);
	// Relayed without a check: the clients judge the vehicle and the seat.
	SendCallToAllBut(Calls::SendVehicleEntry{playerId, entry.vehicleId, entry.seat}, playerId);
}

void VehicleDeath(RPCParameters *params)
{
	uint8_t playerId = 0;
	// Reading the pool is guarded here because, unlike the player pool, GetSenderPlayer does not
	// check it.
	if (!GetSenderPlayer(params, playerId) || !g_netGame->vehiclePool)
		return;
	Calls::VehicleDeath death = Read<Calls::VehicleDeath>(params);
	// Read as signed, so an id of 0xFFFF becomes -1. It is refused just like 0 or anything at or
	// above MAX_VEHICLES.
	int16_t id = int16_t(death.vehicleId);
	if (id < 1 || id >= int16_t(MAX_VEHICLES))
		return;
	g_netGame->vehiclePool->ReportDeath(uint32_t(id), death.explode);
}

// One registration entry: the call's name on the wire and the function the peer runs for it.
struct SHandler
{
	const char *name;
	RPCFunction function;
};

template <class Call> SHandler Handler(RPCFunction function)
{
	// A compile-time guard: a call sent only to clients cannot get a server handler.
	static_assert(Call::kDirection != Calls::TO_CLIENT, "a call the server handles");
	return {Call::kName, function};
}

using CHost = CScriptHost;
// Sixteen entries. Registration and removal walk this same array, so the two always cover the same
// names.
const SHandler kHandlers[] = {
    Handler<Calls::ClientJoin>(ClientJoin),
    Handler<Calls::NewSpawnRequest>(NewSpawn),
    Handler<Calls::CommandSend>(CommandSend),
    Handler<Calls::PlayerDeath>(PlayerDeath),
    Handler<Calls::PlayerChat>(PlayerChat),
    Handler<Calls::OnPlayerEnterGlobalPickup>(
        PickupReport<Calls::OnPlayerEnterGlobalPickup, &CHost::CallOnPlayerEnterGlobalPickup>),
    Handler<Calls::OnPlayerEnterLocalPickup>(
        PickupReport<Calls::OnPlayerEnterLocalPickup, &CHost::CallOnPlayerEnterLocalPickup>),
    Handler<Calls::OnPlayerEnterGlobalMarker>(
        MarkerReport<Calls::OnPlayerEnterGlobalMarker, &CHost::CallOnPlayerEnterGlobalMarker>),
    Handler<Calls::OnPlayerExitGlobalMarker>(
        MarkerReport<Calls::OnPlayerExitGlobalMarker, &CHost::CallOnPlayerExitGlobalMarker>),
    Handler<Calls::OnPlayerEnterLocalMarker>(
        MarkerReport<Calls::OnPlayerEnterLocalMarker, &CHost::CallOnPlayerEnterLocalMarker>),
    Handler<Calls::OnPlayerExitLocalMarker>(
        MarkerReport<Calls::OnPlayerExitLocalMarker, &CHost::CallOnPlayerExitLocalMarker>),
    Handler<Calls::OnPlayerEnterVehicle>(OnPlayerEnterVehicle),
    Handler<Calls::OnPlayerExitVehicle>(OnPlayerExitVehicle),
    Handler<Calls::OnPlayerKeyPress>(OnPlayerKeyPress),
    Handler<Calls::SendVehicleEntryRequest>(SendVehicleEntry),
    Handler<Calls::VehicleDeath>(VehicleDeath),
};

} // namespace

void RegisterRPCs(RakPeerInterface *peer)
{
	// Set before the null check, so RegisterRPCs(nullptr) still clears the handlers' peer.
	// ResetPools calls UnregisterRPCs and then RegisterRPCs with the same peer.
	g_rpcPeer = peer;
	if (!peer)
		return;
	for (const SHandler &handler : kHandlers)
		peer->RegisterAsRemoteProcedureCall(handler.name, handler.function);
}

void UnregisterRPCs(RakPeerInterface *peer)
{
	// Cleared first: once removal starts, the handlers find no peer and refuse every call.
	g_rpcPeer = nullptr;
	if (!peer)
		return;
	for (const SHandler &handler : kHandlers)
		peer->UnregisterAsRemoteProcedureCall(handler.name);
}
