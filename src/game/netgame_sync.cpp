// The raw synchronisation messages of present players, and the game clock.
// Each handler relays what the other players see and stores what the server
// keeps of the sender; a short message reads its missing fields as 0.
#include <cstring>

#include "LUA/TimerPool.h"
#include "game/MessageIds.h"
#include "game/calls/Calls.h"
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

template <class T> T ValueAt(const uint8_t *record, size_t offset)
{
	T value;
	std::memcpy(&value, record + offset, sizeof(T));
	return value;
}

// A message's fields, past its identifier byte (for a time-stamped message
// that byte is the stamp); a message too short for a field reads it as zeros.
template <class Message> Message ReadMessage(const Packet *packet)
{
	return Calls::ReadMessage<Message>(packet->data, packet->length);
}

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

// The message to the players near the sender, as the table sends it.
template <class Message> void Relay(CNetGame *game, uint8_t senderId, const Message &relay)
{
	RakNet::BitStream out;
	Calls::WriteMessage(out, relay);
	game->BroadcastToNearby(senderId, &out, Calls::PriorityOf<Message>(), Calls::ReliabilityOf<Message>(),
	                        RelayKey(Message::kId, senderId));
}

// The sender's record when it may be relayed and stored, else null.
CPlayer *ActiveSender(CNetGame *game, uint8_t playerId)
{
	CPlayer *player = game->playerPool->Get(playerId);
	return player && player->active ? player : nullptr;
}

// Relays a fixed record unchanged and hands the message back for storing.
template <class Message, class RelayMessage> Message RelayRecord(CNetGame *game, const Packet *packet)
{
	uint8_t senderId = uint8_t(packet->systemIndex);
	Message in = ReadMessage<Message>(packet);
	Relay(game, senderId, RelayMessage{senderId, in.record});
	return in;
}

} // namespace

void CNetGame::ProcessOnFootSync(const Packet *packet)
{
	CPlayer *player = ActiveSender(this, uint8_t(packet->systemIndex));
	if (!player)
		return;
	Calls::OnFootSync sync = RelayRecord<Calls::OnFootSync, Calls::OnFootRelay>(this, packet);
	const uint8_t *record = sync.record.data;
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
	Calls::VehicleSync in = ReadMessage<Calls::VehicleSync>(packet);
	const Calls::VehicleSyncHead &head = in.head;
	float speed = in.motion.x, heading = in.motion.y;
	// The others learn the vehicle's health in place of its speed.
	Relay(this, senderId,
	      Calls::VehicleRelay{senderId,
	                          head,
	                          {float(in.vehicleHealth), heading, in.motion.z},
	                          in.vector2,
	                          in.vector3,
	                          in.position,
	                          in.vector5});

	// Ids 0, 500 and up, and negative ones as signed 16 bits name no vehicle.
	CVehicle *vehicle = vehiclePool->Get(head.vehicleId);
	if (!vehicle)
		return;
	const Wire::SVector &p = in.position.value;
	player->x = p.x;
	player->y = p.y;
	player->z = p.z;
	player->vehicleId = head.vehicleId;
	player->seat = 0;
	player->health = float(head.health);
	player->armour = float(head.armour);
	player->angle = heading;
	vehicle->x = p.x;
	vehicle->y = p.y;
	vehicle->z = p.z;
	vehicle->angle = heading;
	vehicle->speed = speed;
	vehicle->health = float(in.vehicleHealth);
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
	Calls::PassengerSync sync = RelayRecord<Calls::PassengerSync, Calls::PassengerRelay>(this, packet);
	const uint8_t *record = sync.record.data;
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
	if (ActiveSender(this, uint8_t(packet->systemIndex)))
		RelayRecord<Calls::Sync95, Calls::Sync95Relay>(this, packet);
}

void CNetGame::ProcessSync98(const Packet *packet)
{
	if (ActiveSender(this, uint8_t(packet->systemIndex)))
		RelayRecord<Calls::Sync98, Calls::Sync98Relay>(this, packet);
}

void CNetGame::ProcessPlayerStats(const Packet *packet)
{
	uint8_t senderId = uint8_t(packet->systemIndex);
	CPlayer *player = ActiveSender(this, senderId);
	if (!player)
		return;
	Calls::PlayerStats stats = ReadMessage<Calls::PlayerStats>(packet);
	const uint8_t *record = stats.record.data;
	int32_t cash = ValueAt<int32_t>(record, kStatsCash);
	player->cash = cash;
	player->interior = record[kStatsInterior];
	player->skin = record[kStatsSkin];
	player->wantedLevel = record[kStatsWanted];

	uint32_t ping = uint32_t(rakPeer->GetLastPing(packet->systemAddress));
	Relay(this, senderId,
	      Calls::PlayerStatsRelay{senderId, cash, ping, ValueAt<uint32_t>(record, kStatsOpaque), int8_t(player->team),
	                              int32_t(player->score)});

	RakNet::BitStream own;
	Calls::WriteMessage(own, Calls::PlayerPing{ping});
	SystemIndex self = SystemIndex(senderId);
	rakPeer->Send(&own, Calls::PriorityOf<Calls::PlayerPing>(), Calls::ReliabilityOf<Calls::PlayerPing>(), 0, &self, 1,
	              kOwnPingKey);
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
	Calls::WriteMessage(out, Calls::WorldTime{minute, hour});
	SystemIndex receivers[MAX_PLAYERS];
	unsigned int count = 0;
	for (unsigned int i = 0; i < MAX_PLAYERS; i++)
		if (playerPool->IsPresent(i) && playerPool->players[i]->spawned)
			receivers[count++] = SystemIndex(i);
	if (count)
		rakPeer->Send(&out, Calls::PriorityOf<Calls::WorldTime>(), Calls::ReliabilityOf<Calls::WorldTime>(), 0,
		              receivers, count, kWorldTimeKey);
}
