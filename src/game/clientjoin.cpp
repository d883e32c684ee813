// "ClientJoin": the checks that decide whether a connection may join, the
// new player, and the whole shared world sent to it.
#include <cstring>

#include "LUA/ScriptHost.h"
#include "game/RPCNames.h"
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
const unsigned int kMaxJoinName = 255;
// What "InitialConnection" carries in its second field; clients expect it.
const uint8_t kInitialConnectionConstant = 2;

struct JoinRequest
{
	char name[kMaxJoinName + 1];
	uint8_t nameLength;
	uint32_t version;
};

// A field the payload cannot hold reads as 0, so a short payload fails the
// version test; the length field can claim no more than the buffer holds.
JoinRequest ReadJoinRequest(const RPCParameters *params)
{
	JoinRequest request;
	std::memset(&request, 0, sizeof(request));
	RakNet::BitStream in(params->input, unsigned((uint64_t(params->numberOfBitsOfData) + 7) / 8), false);
	in.SetNumberOfBitsUsed(params->numberOfBitsOfData);
	uint8_t length = 0;
	in.ReadCompressed(length);
	in.Read(request.name, length);
	request.nameLength = length;
	in.ReadCompressed(request.version);
	return request;
}

uint32_t ServerVersion()
{
	return SuperFastHash(kVersionTag, int(sizeof(kVersionTag)));
}

// Every byte as sent counts, a zero byte inside the name too: a control byte
// would forge log lines and garble every other client's player list.
bool HasControlBytes(const JoinRequest &request)
{
	for (unsigned int i = 0; i < request.nameLength; i++)
		if (IsControlByte(static_cast<unsigned char>(request.name[i])))
			return true;
	return false;
}

void SendToSender(const RPCParameters *params, const char *name, const RakNet::BitStream *payload,
                  PacketReliability reliability = RELIABLE)
{
	if (payload)
		g_rpcPeer->RPC(name, payload, HIGH_PRIORITY, reliability, 0, params->sender, false);
	else
		g_rpcPeer->RPC(name, nullptr, 0, HIGH_PRIORITY, reliability, 0, params->sender, false);
}

// The answer, if any, goes out now; the connection closes a little later, so
// that the answer arrives first, without holding up the main loop. A pending
// restart is announced to every client.
void Reject(const RPCParameters *params, const char *answer)
{
	if (answer && std::strcmp(answer, RPCName::InternalRestartTheGame) == 0)
		g_rpcPeer->RPC(answer, nullptr, 0, HIGH_PRIORITY, RELIABLE, 0, UNASSIGNED_SYSTEM_ADDRESS, true);
	else if (answer)
		SendToSender(params, answer, nullptr, RELIABLE_SEQUENCED);
	ScheduleClose(params->sender, REJECTED_JOIN_CLOSE_DELAY);
}

// The rejection's answer, or null when the request may join.
const char *CheckJoin(const JoinRequest &request)
{
	if (request.version != ServerVersion())
		return RPCName::InvalidVersion;
	if (g_netGame->restartPending)
		return RPCName::InternalRestartTheGame;
	if (!IsValidPlayerName(request.name) || HasControlBytes(request))
		return RPCName::InvalidNamePhysical;
	if (IsNameInUse(request.name))
		return RPCName::InvalidName;
	return nullptr;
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

// The whole packed record as it stands in memory.
template <class Record> void WriteRaw(RakNet::BitStream &out, const Record &record)
{
	out.Write(reinterpret_cast<const char *>(&record), unsigned(sizeof(Record)));
}

void SendInitialConnection(const RPCParameters *params, uint8_t id)
{
	const uint16_t counts[] = {
	    CountUsed(g_globalMarkers->records, MAX_GLOBAL_MARKERS),
	    CountUsed(g_globalPickups->records, MAX_GLOBAL_PICKUPS),
	    CountUsed(g_globalObjects->records, MAX_GLOBAL_OBJECTS),
	    CountUsed(g_globalIcons->records, MAX_GLOBAL_ICONS),
	    CountUsed(g_staticActors->records, MAX_STATIC_ACTORS),
	    CountUsed(g_spawnClasses->classes, MAX_SPAWN_CLASSES),
	    CountVehicles(g_netGame->vehiclePool),
	};
	RakNet::BitStream out;
	out.WriteCompressed(id);
	out.WriteCompressed(kInitialConnectionConstant);
	out.WriteCompressed(uint8_t(g_weather & 0xFF));
	out.WriteCompressed(uint8_t(g_ammunationsEnabled & 0xFF));
	out.WriteCompressed(g_serverSettings.maxPlayers);
	out.WriteCompressed(g_staticInitialWantedLevel);
	for (uint16_t count : counts)
		out.WriteCompressed(count);
	SendToSender(params, RPCName::InitialConnection, &out);
}

void SendMarkers(const RPCParameters *params)
{
	for (unsigned int slot = 0; slot < MAX_GLOBAL_MARKERS; slot++)
	{
		MarkerRecord marker = g_globalMarkers->records[slot];
		if (!IsSlotUsed(marker))
			continue;
		RakNet::BitStream out;
		out.WriteCompressed(uint8_t(slot));
		out.WriteCompressed(marker.type);
		out.WriteCompressed(marker.red);
		out.WriteCompressed(marker.green);
		out.WriteCompressed(marker.blue);
		out.Write(marker.x);
		out.Write(marker.y);
		out.Write(marker.z);
		out.Write(marker.radius);
		SendToSender(params, RPCName::MarkerData, &out);
	}
}

void SendPickups(const RPCParameters *params)
{
	for (unsigned int slot = 0; slot < MAX_GLOBAL_PICKUPS; slot++)
	{
		const PickupRecord &pickup = g_globalPickups->records[slot];
		if (!IsSlotUsed(pickup))
			continue;
		RakNet::BitStream out;
		out.WriteCompressed(uint16_t(slot));
		WriteRaw(out, pickup);
		SendToSender(params, RPCName::PickupData, &out);
	}
}

// Ammunition goes before the price, the reverse of the record.
void SendShops(const RPCParameters *params)
{
	for (unsigned int shop = 0; shop < MAX_SHOPS; shop++)
	{
		RakNet::BitStream out;
		out.WriteCompressed(uint8_t(shop));
		for (unsigned int i = 0; i < MAX_SHOP_OFFERS; i++)
		{
			ShopOffer offer = g_ammunation->offers[shop][i];
			out.WriteCompressed(offer.weapon);
			out.WriteCompressed(offer.ammo);
			out.WriteCompressed(offer.price);
		}
		SendToSender(params, RPCName::AmmunationData, &out);
	}
}

void SendObjects(const RPCParameters *params)
{
	for (unsigned int slot = 0; slot < MAX_GLOBAL_OBJECTS; slot++)
	{
		const ObjectRecord &object = g_globalObjects->records[slot];
		if (!IsSlotUsed(object))
			continue;
		RakNet::BitStream out;
		out.Write(uint32_t(slot));
		WriteRaw(out, object);
		SendToSender(params, RPCName::ObjectData, &out);
	}
}

void SendIcons(const RPCParameters *params)
{
	for (unsigned int slot = 0; slot < MAX_GLOBAL_ICONS; slot++)
	{
		const IconRecord &icon = g_globalIcons->records[slot];
		if (!IsSlotUsed(icon))
			continue;
		RakNet::BitStream out;
		out.WriteCompressed(uint32_t(slot));
		WriteRaw(out, icon);
		SendToSender(params, RPCName::IconData, &out);
	}
}

void SendActors(const RPCParameters *params)
{
	for (unsigned int slot = 0; slot < MAX_STATIC_ACTORS; slot++)
	{
		const StaticActorRecord &actor = g_staticActors->records[slot];
		if (!IsSlotUsed(actor))
			continue;
		RakNet::BitStream out;
		out.WriteCompressed(uint16_t(slot));
		WriteRaw(out, actor);
		SendToSender(params, RPCName::ActorData, &out);
	}
}

// The whole class, all 180 members, used or not.
void SendSpawnClasses(const RPCParameters *params)
{
	for (unsigned int slot = 0; slot < MAX_SPAWN_CLASSES; slot++)
	{
		const SpawnClassRecord &spawnClass = g_spawnClasses->classes[slot];
		if (!IsSlotUsed(spawnClass))
			continue;
		RakNet::BitStream out;
		out.WriteCompressed(uint8_t(slot));
		WriteRaw(out, spawnClass);
		SendToSender(params, RPCName::SpawnData, &out);
	}
}

void SendVehicle(const RPCParameters *params, uint32_t id, const CVehicle &v)
{
	RakNet::BitStream out;
	out.WriteCompressed(id);
	out.WriteCompressed(uint32_t(v.model));
	out.Write(v.spawnX);
	out.Write(v.spawnY);
	out.Write(v.spawnZ);
	out.Write(v.spawnAngle);
	out.WriteCompressed(v.spawnColor1);
	out.WriteCompressed(v.spawnColor2);
	out.Write(v.spawnHealth);
	out.Write(v.x);
	out.Write(v.y);
	out.Write(v.z);
	out.Write(v.angle);
	out.WriteCompressed(v.color1);
	out.WriteCompressed(v.color2);
	out.Write(v.health);
	out.WriteCompressed(v.locked);
	SendToSender(params, RPCName::VehicleData, &out);
}

void SendVehicles(const RPCParameters *params)
{
	const CVehiclePool *pool = g_netGame->vehiclePool;
	for (uint32_t id = 1; id < MAX_VEHICLES; id++)
		if (pool->vehicles[id])
			SendVehicle(params, id, *pool->vehicles[id]);
}

void SendPlayers(const RPCParameters *params, uint8_t newId)
{
	const CPlayerPool *pool = g_netGame->playerPool;
	for (unsigned int id = 0; id < MAX_PLAYERS; id++)
	{
		if (id == newId || !pool->IsPresent(id))
			continue;
		const char *name = pool->GetName(id);
		uint8_t length = uint8_t(strnlen(name, MAX_PLAYER_NAME));
		RakNet::BitStream out;
		out.WriteCompressed(uint8_t(id));
		out.WriteCompressed(length);
		out.Write(name, length);
		SendToSender(params, RPCName::PlayerData, &out);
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
	SendMarkers(params);
	SendPickups(params);
	SendShops(params);
	SendObjects(params);
	SendIcons(params);
	SendActors(params);
	SendSpawnClasses(params);
	SendVehicles(params);
	SendPlayers(params, id);
	SendSpawnedPlayers(id);
	SendToSender(params, RPCName::DownloadComplete, nullptr);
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

	JoinRequest request = ReadJoinRequest(params);
	if (const char *answer = CheckJoin(request))
	{
		Reject(params, answer);
		return;
	}
	// Only an index that is a player id can hold a player.
	if (index < 0 || index >= int(MAX_PLAYERS))
	{
		Reject(params, nullptr);
		return;
	}

	uint8_t id = uint8_t(index);
	g_netGame->playerPool->New(id, request.name);
	LogPrintf(true, "[JOIN] %s has joined the server. [%s]", request.name, params->sender.ToString(false));
	SendWorld(params, id);
	UpdateOfflinePingResponse();
	if (g_scriptHost)
		g_scriptHost->CallOnPlayerConnect(id);
}
