// "ClientJoin": the checks that decide whether a connection may join, the
// new player, and the whole shared world sent to it.
#include <cstring>

#include "LUA/ScriptHost.h"
#include "game/CallSend.h"
#include "game/netgame.h"
#include "game/pendingcloses.h"
#include "game/pingreply.h"
#include "game/rpchandlers.h"
#include "log.h"
#include "net/BitStream.h"
#include "net/SuperFastHash.h"
#include "settings.h"
#include "world/Ammunation.h"
#include "world/IconPools.h"
#include "world/MarkerPool.h"
#include "world/ObjectPools.h"
#include "world/PickupPools.h"
#include "world/PlayerPool.h"
#include "world/SpawnClassPool.h"
#include "world/StaticActorPool.h"
#include "world/VehiclePool.h"
#include "world/WorldValues.h"

namespace
{

// The tag every current client shares; it sends the tag's hash.
const char kVersionTag[] = {'Y', 'O', 'X', '0', '1'};
// What "InitialConnection" carries in its second field; clients expect it.
const uint8_t kInitialConnectionConstant = 2;

uint32_t ServerVersion()
{
	return SuperFastHash(kVersionTag, int(sizeof(kVersionTag)));
}

// Every byte as sent counts, a zero byte inside the name too: a control byte
// would forge log lines and garble every other client's player list.
bool HasControlBytes(const Wire::SText &name)
{
	for (unsigned int i = 0; i < name.length; i++)
		if (IsControlByte(static_cast<unsigned char>(name.data[i])))
			return true;
	return false;
}

template <class Call> void SendToSender(const RPCParameters *params, const Call &call)
{
	RakNet::BitStream payload;
	WritePayload(payload, call);
	g_rpcPeer->RPC(Call::kName, &payload, HIGH_PRIORITY, Calls::ReliabilityOf<Call>(), 0, params->sender, false);
}

enum ERejection
{
	JOIN_ALLOWED,
	REJECT_VERSION,
	REJECT_RESTART,
	REJECT_NAME_FORM,
	REJECT_NAME_TAKEN,
	REJECT_SILENTLY
};

// The answer, if any, goes out now; the connection closes a little later, so
// that the answer arrives first, without holding up the main loop. A pending
// restart is announced to every client.
void Reject(const RPCParameters *params, ERejection rejection)
{
	switch (rejection)
	{
	case REJECT_VERSION:
		SendToSender(params, Calls::InvalidVersion{});
		break;
	case REJECT_RESTART:
	{
		RakNet::BitStream payload;
		WritePayload(payload, Calls::InternalRestartTheGame{});
		g_rpcPeer->RPC(Calls::InternalRestartTheGame::kName, &payload, HIGH_PRIORITY,
		               Calls::ReliabilityOf<Calls::InternalRestartTheGame>(), 0, UNASSIGNED_SYSTEM_ADDRESS, true);
		break;
	}
	case REJECT_NAME_FORM:
		SendToSender(params, Calls::InvalidNamePhysical{});
		break;
	case REJECT_NAME_TAKEN:
		SendToSender(params, Calls::InvalidName{});
		break;
	default:
		break;
	}
	ScheduleClose(params->sender, REJECTED_JOIN_CLOSE_DELAY);
}

ERejection CheckJoin(const Calls::ClientJoin &request)
{
	if (request.version != ServerVersion())
		return REJECT_VERSION;
	if (g_netGame->restartPending)
		return REJECT_RESTART;
	if (!IsValidPlayerName(request.name.data) || HasControlBytes(request.name))
		return REJECT_NAME_FORM;
	if (IsNameInUse(request.name.data))
		return REJECT_NAME_TAKEN;
	return JOIN_ALLOWED;
}

template <class Record> uint16_t CountUsed(const Record *records, unsigned int count)
{
	uint16_t used = 0;
	for (unsigned int i = 0; i < count; i++)
		if (IsSlotUsed(records[i]))
			used++;
	return used;
}

uint16_t CountVehicles(const CVehiclePool *pool)
{
	uint16_t count = 0;
	for (unsigned int id = 1; id < MAX_VEHICLES; id++)
		if (pool->vehicles[id])
			count++;
	return count;
}

void SendInitialConnection(const RPCParameters *params, uint8_t id)
{
	SendToSender(params, Calls::InitialConnection{
	                         id,
	                         kInitialConnectionConstant,
	                         uint8_t(g_weather & 0xFF),
	                         uint8_t(g_ammunationsEnabled & 0xFF),
	                         g_serverSettings.maxPlayers,
	                         g_staticInitialWantedLevel,
	                         CountUsed(g_globalMarkers->records, MAX_GLOBAL_MARKERS),
	                         CountUsed(g_globalPickups->records, MAX_GLOBAL_PICKUPS),
	                         CountUsed(g_globalObjects->records, MAX_GLOBAL_OBJECTS),
	                         CountUsed(g_globalIcons->records, MAX_GLOBAL_ICONS),
	                         CountUsed(g_staticActors->records, MAX_STATIC_ACTORS),
	                         CountUsed(g_spawnClasses->classes, MAX_SPAWN_CLASSES),
	                         CountVehicles(g_netGame->vehiclePool),
	                     });
}

// Every used slot of a pool, as the call that make builds of it.
template <class Record, class Make>
void SendUsedSlots(const RPCParameters *params, const Record *records, unsigned int count, Make make)
{
	for (unsigned int slot = 0; slot < count; slot++)
		if (IsSlotUsed(records[slot]))
			SendToSender(params, make(slot, records[slot]));
}

// The records of the pools that the client takes whole, after the slot.
template <class Call, class Record> Call SlotAndRecord(unsigned int slot, const Record &record)
{
	return Call{decltype(Call::slot)(slot), record};
}

Calls::MarkerData MarkerCall(unsigned int slot, const MarkerRecord &m)
{
	return {uint8_t(slot), m.type, m.red, m.green, m.blue, m.x, m.y, m.z, m.radius};
}

// Every shop, all its offers, set or not.
void SendShops(const RPCParameters *params)
{
	for (unsigned int shop = 0; shop < MAX_SHOPS; shop++)
	{
		Calls::AmmunationData call{uint8_t(shop), {}};
		for (unsigned int i = 0; i < MAX_SHOP_OFFERS; i++)
		{
			const ShopOffer &offer = g_ammunation->offers[shop][i];
			call.offers[i] = {offer.weapon, offer.ammo, offer.price};
		}
		SendToSender(params, call);
	}
}

Calls::VehicleData VehicleCall(uint32_t id, const CVehicle &v)
{
	return {id,
	        uint32_t(v.model),
	        v.spawnX,
	        v.spawnY,
	        v.spawnZ,
	        v.spawnAngle,
	        v.spawnColor1,
	        v.spawnColor2,
	        v.spawnHealth,
	        v.x,
	        v.y,
	        v.z,
	        v.angle,
	        v.color1,
	        v.color2,
	        v.health,
	        v.locked};
}

void SendVehicles(const RPCParameters *params)
{
	const CVehiclePool *pool = g_netGame->vehiclePool;
	for (uint32_t id = 1; id < MAX_VEHICLES; id++)
		if (pool->vehicles[id])
			SendToSender(params, VehicleCall(id, *pool->vehicles[id]));
}

void SendPlayers(const RPCParameters *params, uint8_t newId)
{
	const CPlayerPool *pool = g_netGame->playerPool;
	for (unsigned int id = 0; id < MAX_PLAYERS; id++)
	{
		if (id == newId || !pool->IsPresent(id))
			continue;
		const char *name = pool->GetName(id);
		SendToSender(params,
		             Calls::PlayerData{uint8_t(id), Wire::SText(name, uint32_t(strnlen(name, MAX_PLAYER_NAME)))});
	}
}

void SendSpawnedPlayers(uint8_t newId)
{
	CPlayerPool *pool = g_netGame->playerPool;
	for (unsigned int id = 0; id < MAX_PLAYERS; id++)
		if (id != newId && pool->IsPresent(id) && pool->players[id]->spawned)
			pool->SendSpawnInfo(uint8_t(id), newId);
}

// The order is the client's: it counts what follows "InitialConnection" and
// takes "DownloadComplete" as the end.
void SendWorld(const RPCParameters *params, uint8_t id)
{
	SendInitialConnection(params, id);
	SendUsedSlots(params, g_globalMarkers->records, MAX_GLOBAL_MARKERS, MarkerCall);
	SendUsedSlots(params, g_globalPickups->records, MAX_GLOBAL_PICKUPS, SlotAndRecord<Calls::PickupData, PickupRecord>);
	SendShops(params);
	SendUsedSlots(params, g_globalObjects->records, MAX_GLOBAL_OBJECTS, SlotAndRecord<Calls::ObjectData, ObjectRecord>);
	SendUsedSlots(params, g_globalIcons->records, MAX_GLOBAL_ICONS, SlotAndRecord<Calls::IconData, IconRecord>);
	SendUsedSlots(params, g_staticActors->records, MAX_STATIC_ACTORS,
	              SlotAndRecord<Calls::ActorData, StaticActorRecord>);
	SendUsedSlots(params, g_spawnClasses->classes, MAX_SPAWN_CLASSES,
	              SlotAndRecord<Calls::SpawnData, SpawnClassRecord>);
	SendVehicles(params);
	SendPlayers(params, id);
	SendSpawnedPlayers(id);
	SendToSender(params, Calls::DownloadComplete{});
}

} // namespace

void ClientJoin(RPCParameters *params)
{
	if (!params || !g_rpcPeer || !g_netGame || !g_netGame->playerPool)
		return;
	int index = g_rpcPeer->GetIndexFromSystemAddress(params->sender);
	// A joined connection keeps its player as it is; one already rejected
	// only waits for its close.
	if (g_netGame->playerPool->IsPresent(unsigned(index)) || IsClosePending(params->sender))
		return;

	Calls::ClientJoin request = Calls::ReadPayload<Calls::ClientJoin>(params->input, params->numberOfBitsOfData);
	if (ERejection rejection = CheckJoin(request))
	{
		Reject(params, rejection);
		return;
	}
	// Only an index that is a player id can hold a player.
	if (index < 0 || index >= int(MAX_PLAYERS))
	{
		Reject(params, REJECT_SILENTLY);
		return;
	}

	uint8_t id = uint8_t(index);
	g_netGame->playerPool->New(id, request.name.data);
	LogPrintf(true, "[JOIN] %s has joined the server. [%s]", request.name.data, params->sender.ToString(false));
	SendWorld(params, id);
	UpdateOfflinePingResponse();
	if (g_scriptHost)
		g_scriptHost->CallOnPlayerConnect(id);
}
