/*
 * Owns heap vehicles in slots 1 to 499, each slot with a present flag and a respawn state machine.
 * New and Delete allocate and free the CVehicle and reset the slot to idle. ReportDeath moves an
 * idle slot to died. Process runs each cycle: it marks used vehicles left standing past the delay
 * as due, then ProcessRespawn advances each state and sends explosion and respawn calls to all
 * players.
 */
#include "world/VehiclePool.h"

#include <cstring>

#include "game/CallSend.h"
#include "game/netgame.h"
#include "net/GetTime.h"
#include "world/PlayerPool.h"
#include "world/WorldValues.h"

// Model numbers inside the range that name no vehicle.
static const int32_t kMissingModels[] = {165, 180, 181, 213};

CVehicle::CVehicle(int32_t model, float x, float y, float z, float angle, uint8_t color1, uint8_t color2)
{
	// The memset leaves locked, speed, tireState, lastUseTime and used at 0.
	std::memset(static_cast<void *>(this), 0, sizeof(CVehicle));
	this->model = model;
	spawnHealth = health = 1000.0f;
	spawnX = this->x = x;
	spawnY = this->y = y;
	spawnZ = this->z = z;
	spawnAngle = this->angle = angle;
	spawnColor1 = this->color1 = color1;
	spawnColor2 = this->color2 = color2;
}

void CVehicle::SpawnForPlayer(uint8_t playerId, uint16_t vehicleId)
{
	if (!g_netGame || !g_netGame->playerPool || !g_netGame->playerPool->IsPresent(playerId))
		return;
	SendCall(Calls::SpawnVehicle{int32_t(vehicleId), model, spawnX, spawnY, spawnZ, spawnAngle, spawnColor1,
	                             spawnColor2, spawnHealth, x, y, z, angle, color1, color2, health, locked},
	         playerId);
}

CVehiclePool::CVehiclePool()
{
	std::memset(present, 0, sizeof(present));
	std::memset(respawnState, 0, sizeof(respawnState));
	std::memset(explodeFlag, 0, sizeof(explodeFlag));
	std::memset(deathTime, 0, sizeof(deathTime));
	for (unsigned int i = 0; i < MAX_VEHICLES; i++)
		vehicles[i] = nullptr;
}

CVehiclePool::~CVehiclePool()
{
	for (unsigned int i = 0; i < MAX_VEHICLES; i++)
		Delete(i);
}

bool CVehiclePool::IsValidModel(int32_t model)
{
	// Example: 129 and 237 fail the range check, 165 is refused by the list, and 166 passes.
	if (model < VEHICLE_MODEL_FIRST || model > VEHICLE_MODEL_LAST)
		return false;
	for (int32_t missing : kMissingModels)
		if (model == missing)
			return false;
	return true;
}

int CVehiclePool::New(int32_t model, float x, float y, float z, float angle, uint8_t color1, uint8_t color2)
{
	int id = FindFreeSlot();
	// Nothing is allocated or marked until both the free slot and the model check pass.
	if (id < 0 || !IsValidModel(model))
		return 0;
	vehicles[id] = new CVehicle(model, x, y, z, angle, color1, color2);
	present[id] = 1;
	// This clears any state left behind by a ReportDeath on the empty slot.
	ResetRespawn(uint32_t(id));
	return 1;
}

int CVehiclePool::Delete(uint32_t id)
{
	if (id >= MAX_VEHICLES || !present[id])
		return 0;
	delete vehicles[id];
	vehicles[id] = nullptr;
	present[id] = 0;
	ResetRespawn(id);
	return 1;
}

int CVehiclePool::GetSlotState(uint32_t id) const
{
	return Get(id) ? 1 : 0;
}

int CVehiclePool::FindFreeSlot() const
{
	for (unsigned int id = 1; id < MAX_VEHICLES; id++)
		if (!present[id])
			return int(id);
	return -1;
}

CVehicle *CVehiclePool::Get(uint32_t id) const
{
	if (id >= MAX_VEHICLES || !present[id])
		return nullptr;
	return vehicles[id];
}

int CVehiclePool::ReportDeath(uint32_t id, bool explode)
{
	// Slot 0 and ids of 500 or more are refused. A wreck already in died, waiting or due also
	// gives 0.
	if (!IsVehicleId(id) || respawnState[id] != RESPAWN_IDLE)
		return 0;
	respawnState[id] = RESPAWN_DIED;
	explodeFlag[id] = explode ? 1 : 0;
	deathTime[id] = RakNet::GetTime();
	return 1;
}

void CVehiclePool::Process()
{
	for (unsigned int id = 1; id < MAX_VEHICLES; id++)
	{
		if (!present[id])
			continue;
		CVehicle *vehicle = vehicles[id];
		// A used vehicle left standing goes back to its spawn, even one that
		// is already waiting after a death.
		if (vehicle->used && vehicle->lastUseTime != 0 &&
		    RakNet::GetTime() - vehicle->lastUseTime > g_vehicleRespawnDelay)
			respawnState[id] = RESPAWN_DUE;
		// ProcessRespawn runs after the idle check, so a vehicle marked due respawns in the same
		// pass.
		ProcessRespawn(uint16_t(id));
	}
}

void CVehiclePool::ProcessRespawn(uint16_t id)
{
	if (id >= MAX_VEHICLES || !present[id])
		return;
	switch (respawnState[id])
	{
	case RESPAWN_DIED:
		// The explosion goes out a pass before the respawn, never with it.
		if (explodeFlag[id])
			SendCallToAll(Calls::RespawnExplodeVehicle{id});
		// The wait counts from the reported death time. Example: a death at 5000 ms respawns on
		// the first pass after 15000 ms.
		respawnState[id] = RESPAWN_WAITING;
		explodeFlag[id] = 0;
		break;
	case RESPAWN_WAITING:
		if (RakNet::GetTime() - deathTime[id] > VEHICLE_DEATH_WAIT)
			Respawn(id);
		break;
	case RESPAWN_DUE:
		Respawn(id);
		break;
	default:
		break;
	}
}

void CVehiclePool::Respawn(uint16_t id)
{
	SendCallToAll(Calls::RespawnRespawnVehicle{id});
	ResetRespawn(id);
	// The current fields stay: clients put the vehicle back at its spawn, and
	// the next synchronisation brings the server's record along.
	vehicles[id]->lastUseTime = 0;
	// With lastUseTime and used both cleared, Process marks the vehicle due again only after both
	// are set anew.
	vehicles[id]->used = 0;
}

void CVehiclePool::ResetRespawn(uint32_t id)
{
	respawnState[id] = RESPAWN_IDLE;
	explodeFlag[id] = 0;
	deathTime[id] = 0;
}
