// The raw synchronisation messages of present players, and the game clock.
// Each handler relays what the other players see and stores what the server
// keeps of the sender; a short message reads its missing fields as 0.
#include <cstring>

#include "LUA/TimerPool.h"
#include "game/MessageIds.h"
#include "game/netgame.h"
#include "net/GetTime.h"
#include "world/PlayerPool.h"
#include "world/VehiclePool.h"

namespace
{

// Radians to the degrees of the record: this exact factor, not 180/pi.
const double kDegreesPerRadian = 57.29577951308402;

// Offsets in the on-foot record.
const size_t kOnFootX = 2;
const size_t kOnFootY = 6;
const size_t kOnFootZ = 10;
const size_t kOnFootHeading = 14;
const size_t kOnFootHealth = 18;
const size_t kOnFootArmour = 19;
const size_t kOnFootWeapon = 20;
const size_t kOnFootCellPhone = 39;

// Offsets in the passenger record.
const size_t kPassengerSeat = 0;
const size_t kPassengerHealth = 1;
const size_t kPassengerArmour = 3;
const size_t kPassengerVehicle = 8;

// Offsets in the statistics record.
const size_t kStatsCash = 0;
const size_t kStatsInterior = 4;
const size_t kStatsWanted = 5;
const size_t kStatsSkin = 6;
const size_t kStatsOpaque = 7;

// The largest vector field: a float magnitude and three 16-bit components.
const unsigned int kMaxVectorBytes = 10;

template <class T> T ValueAt(const uint8_t *record, size_t offset)
{
	T value;
	std::memcpy(&value, record + offset, sizeof(T));
	return value;
}

// A reader over a received message, past its one leading identifier byte
// (for a time-stamped message that byte is the stamp).
class CMessageReader
{
public:
	explicit CMessageReader(const Packet *packet) : stream(packet->data, packet->length, false)
	{
		stream.IgnoreBits(8);
	}
	// A fixed record; a message too short for it reads as all zeros.
	void ReadRecord(uint8_t *record, unsigned int size) { stream.Read(reinterpret_cast<char *>(record), size); }

	RakNet::BitStream stream;
};

// What replaces what waiting toward a receiver: a relay of one kind of
// state of one player the one before it; the clock and the player's own
// ping the ones before them.
const unsigned char kReplaceableKinds[] = {ID_ONFOOT_SYNC, ID_VEHICLE_SYNC, ID_PASSENGER_SYNC,
                                           ID_SYNC_95,     ID_SYNC_98,      ID_PLAYER_STATS};
const unsigned int kKindCount = sizeof(kReplaceableKinds);
const unsigned int kWorldTimeKey = 1 + kKindCount * MAX_PLAYERS;
const unsigned int kOwnPingKey = kWorldTimeKey + 1;
static_assert(kOwnPingKey < RakPeerInterface::kReplaceKeys, "every key fits");

unsigned int RelayKey(unsigned char messageId, uint8_t senderId)
{
	for (unsigned int kind = 0; kind < kKindCount; kind++)
		if (kReplaceableKinds[kind] == messageId)
			return 1 + kind * MAX_PLAYERS + senderId;
	return 0;
}

// The start of every relay: identifier and sender.
void WriteRelayHeader(RakNet::BitStream &out, unsigned char messageId, uint8_t senderId)
{
	out.Write(uint8_t(messageId));
	out.WriteCompressed(senderId);
}

// The sender's record when it may be relayed and stored, else null.
CPlayer *ActiveSender(CNetGame *game, uint8_t playerId)
{
	CPlayer *player = game->playerPool->Get(playerId);
	return player && player->active ? player : nullptr;
}

// Reads a vector field and writes its bits unchanged, so that the relay
// loses nothing to a second rounding; a field cut short relays as zero.
void CopyVector(RakNet::BitStream &in, RakNet::BitStream &out, float &x, float &y, float &z)
{
	BitSize_t start = in.GetReadOffset();
	if (!in.ReadVector(x, y, z))
	{
		out.WriteVector(0.0f, 0.0f, 0.0f);
		return;
	}
	BitSize_t bits = in.GetReadOffset() - start;
	unsigned char raw[kMaxVectorBytes];
	in.SetReadOffset(start);
	in.ReadBits(raw, bits, true);
	out.WriteBits(raw, bits, true);
}

// A driver message up to its first vector, in the order of the wire.
struct VehicleSyncHead
{
	uint16_t vehicleId;
	uint16_t opaque2;
	uint32_t opaque3;
	uint8_t tires[4];
	uint8_t opaque8;
	uint8_t color1;
	uint8_t color2;
	uint8_t armour;
	uint32_t opaque12;
	uint16_t health;
	uint8_t opaque14;
	uint8_t opaque15;
	uint16_t vehicleHealth;
};

void ReadVehicleSyncHead(RakNet::BitStream &in, VehicleSyncHead &h)
{
	in.ReadCompressed(h.vehicleId);
	in.ReadCompressed(h.opaque2);
	in.ReadCompressed(h.opaque3);
	for (uint8_t &tire : h.tires)
		in.ReadCompressed(tire);
	in.ReadCompressed(h.opaque8);
	in.ReadCompressed(h.color1);
	in.ReadCompressed(h.color2);
	in.ReadCompressed(h.armour);
	in.ReadCompressed(h.opaque12);
	in.ReadCompressed(h.health);
	in.ReadCompressed(h.opaque14);
	in.ReadCompressed(h.opaque15);
	in.ReadCompressed(h.vehicleHealth);
}

// Everything before the vehicle health, in the notation it came in.
void WriteVehicleRelayHead(RakNet::BitStream &out, const VehicleSyncHead &h)
{
	out.WriteCompressed(h.vehicleId);
	out.WriteCompressed(h.opaque2);
	out.WriteCompressed(h.opaque3);
	for (uint8_t tire : h.tires)
		out.WriteCompressed(tire);
	out.WriteCompressed(h.opaque8);
	out.WriteCompressed(h.color1);
	out.WriteCompressed(h.color2);
	out.WriteCompressed(h.armour);
	out.WriteCompressed(h.opaque12);
	out.WriteCompressed(h.health);
	out.WriteCompressed(h.opaque14);
	out.WriteCompressed(h.opaque15);
}

// Relays a fixed record unchanged and hands it back for storing.
void RelayRecord(CNetGame *game, const Packet *packet, unsigned char messageId, uint8_t *record, unsigned int size,
                 PacketPriority priority)
{
	uint8_t senderId = uint8_t(packet->systemIndex);
	CMessageReader in(packet);
	in.ReadRecord(record, size);
	RakNet::BitStream out;
	WriteRelayHeader(out, messageId, senderId);
	out.Write(reinterpret_cast<const char *>(record), size);
	game->BroadcastToNearby(senderId, &out, priority, UNRELIABLE_SEQUENCED, RelayKey(messageId, senderId));
}

} // namespace

void CNetGame::ProcessOnFootSync(const Packet *packet)
{
	CPlayer *player = ActiveSender(this, uint8_t(packet->systemIndex));
	if (!player)
		return;
	uint8_t record[ONFOOT_SYNC_SIZE];
	RelayRecord(this, packet, ID_ONFOOT_SYNC, record, ONFOOT_SYNC_SIZE, HIGH_PRIORITY);
	std::memcpy(player->lastOnFootSync, record, ONFOOT_SYNC_SIZE);
	player->vehicleId = 0;
	player->seat = 0;
	player->spawned = 1;
	player->x = ValueAt<float>(record, kOnFootX);
	player->y = ValueAt<float>(record, kOnFootY);
	player->z = ValueAt<float>(record, kOnFootZ);
	player->angle = float(double(ValueAt<float>(record, kOnFootHeading)) * kDegreesPerRadian);
	player->health = float(record[kOnFootHealth]);
	player->armour = float(record[kOnFootArmour]);
	player->weapon = record[kOnFootWeapon];
	player->cellPhone = record[kOnFootCellPhone];
}

void CNetGame::ProcessVehicleSync(const Packet *packet)
{
	uint8_t senderId = uint8_t(packet->systemIndex);
	CPlayer *player = ActiveSender(this, senderId);
	if (!player)
		return;
	CMessageReader in(packet);
	VehicleSyncHead head;
	ReadVehicleSyncHead(in.stream, head);
	float speed, heading, firstZ;
	in.stream.ReadVector(speed, heading, firstZ);

	RakNet::BitStream out;
	WriteRelayHeader(out, ID_VEHICLE_SYNC, senderId);
	WriteVehicleRelayHead(out, head);
	// The others learn the vehicle's health in place of its speed.
	out.WriteVector(float(head.vehicleHealth), heading, firstZ);
	float x, y, z, px, py, pz;
	CopyVector(in.stream, out, x, y, z);
	CopyVector(in.stream, out, x, y, z);
	CopyVector(in.stream, out, px, py, pz);
	CopyVector(in.stream, out, x, y, z);
	BroadcastToNearby(senderId, &out, HIGH_PRIORITY, UNRELIABLE_SEQUENCED, RelayKey(ID_VEHICLE_SYNC, senderId));

	// Ids 0, 500 and up, and negative ones as signed 16 bits name no vehicle.
	CVehicle *vehicle = vehiclePool->Get(head.vehicleId);
	if (!vehicle)
		return;
	player->x = px;
	player->y = py;
	player->z = pz;
	player->vehicleId = head.vehicleId;
	player->seat = 0;
	player->health = float(head.health);
	player->armour = float(head.armour);
	player->angle = heading;
	vehicle->x = px;
	vehicle->y = py;
	vehicle->z = pz;
	vehicle->angle = heading;
	vehicle->speed = speed;
	vehicle->health = float(head.vehicleHealth);
	vehicle->color1 = head.color1;
	vehicle->color2 = head.color2;
	for (unsigned int i = 0; i < 4; i++)
		vehicle->tireState[i] = head.tires[i];
	vehicle->used = 1;
	vehicle->lastUseTime = RakNet::GetTime();
}

void CNetGame::ProcessPassengerSync(const Packet *packet)
{
	CPlayer *player = ActiveSender(this, uint8_t(packet->systemIndex));
	if (!player)
		return;
	uint8_t record[PASSENGER_SYNC_SIZE];
	RelayRecord(this, packet, ID_PASSENGER_SYNC, record, PASSENGER_SYNC_SIZE, LOW_PRIORITY);
	uint32_t vehicleId = ValueAt<uint32_t>(record, kPassengerVehicle);
	CVehicle *vehicle = vehiclePool->Get(vehicleId);
	if (!vehicle)
		return;
	vehicle->used = 1;
	vehicle->lastUseTime = RakNet::GetTime();
	player->vehicleId = int32_t(vehicleId);
	player->health = float(ValueAt<uint16_t>(record, kPassengerHealth));
	player->armour = float(record[kPassengerArmour]);
	player->seat = record[kPassengerSeat];
	// A passenger sends no position of its own.
	player->x = vehicle->x;
	player->y = vehicle->y;
	player->z = vehicle->z;
}

void CNetGame::ProcessSync95(const Packet *packet)
{
	if (!ActiveSender(this, uint8_t(packet->systemIndex)))
		return;
	uint8_t record[SYNC_95_SIZE];
	RelayRecord(this, packet, ID_SYNC_95, record, SYNC_95_SIZE, MEDIUM_PRIORITY);
}

void CNetGame::ProcessSync98(const Packet *packet)
{
	if (!ActiveSender(this, uint8_t(packet->systemIndex)))
		return;
	uint8_t record[SYNC_98_SIZE];
	RelayRecord(this, packet, ID_SYNC_98, record, SYNC_98_SIZE, MEDIUM_PRIORITY);
}

void CNetGame::ProcessPlayerStats(const Packet *packet)
{
	uint8_t senderId = uint8_t(packet->systemIndex);
	CPlayer *player = ActiveSender(this, senderId);
	if (!player)
		return;
	uint8_t record[PLAYER_STATS_SIZE];
	CMessageReader in(packet);
	in.ReadRecord(record, PLAYER_STATS_SIZE);
	int32_t cash = ValueAt<int32_t>(record, kStatsCash);
	player->cash = cash;
	player->interior = record[kStatsInterior];
	player->skin = record[kStatsSkin];
	player->wantedLevel = record[kStatsWanted];

	RakNet::BitStream out;
	WriteRelayHeader(out, ID_PLAYER_STATS, senderId);
	out.Write(cash);
	out.Write(uint32_t(rakPeer->GetLastPing(packet->systemAddress)));
	out.Write(ValueAt<uint32_t>(record, kStatsOpaque));
	out.Write(int8_t(player->team));
	out.Write(int32_t(player->score));
	BroadcastToNearby(senderId, &out, MEDIUM_PRIORITY, UNRELIABLE_SEQUENCED, RelayKey(ID_PLAYER_STATS, senderId));

	RakNet::BitStream ping;
	ping.Write(uint8_t(ID_PLAYER_PING));
	ping.WriteCompressed(uint32_t(rakPeer->GetLastPing(packet->systemAddress)));
	SystemIndex self = SystemIndex(senderId);
	rakPeer->Send(&ping, MEDIUM_PRIORITY, UNRELIABLE_SEQUENCED, 0, &self, 1, kOwnPingKey);
}

void CNetGame::SendWorldTime()
{
	if (!g_timers || !playerPool)
		return;
	uint8_t hour = g_timers->GetHour();
	uint8_t minute = g_timers->GetMinute();
	if (hour == 0 && minute == 0)
		return;
	RakNet::BitStream out;
	out.Write(uint8_t(ID_WORLD_TIME));
	out.Write(minute);
	out.Write(hour);
	SystemIndex receivers[MAX_PLAYERS];
	unsigned int count = 0;
	for (unsigned int i = 0; i < MAX_PLAYERS; i++)
		if (playerPool->IsPresent(i) && playerPool->players[i]->spawned)
			receivers[count++] = SystemIndex(i);
	if (count)
		rakPeer->Send(&out, MEDIUM_PRIORITY, UNRELIABLE_SEQUENCED, 0, receivers, count, kWorldTimeKey);
}
