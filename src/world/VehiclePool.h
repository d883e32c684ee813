#ifndef YOX_WORLD_VEHICLEPOOL_H
#define YOX_WORLD_VEHICLEPOOL_H

#include <cstdint>

// Vehicle ids are 1 to 499; slot 0 is never used.
const unsigned int MAX_VEHICLES = 500;
const int VEHICLE_MODEL_FIRST = 130;
const int VEHICLE_MODEL_LAST = 236;
// How long a reported wreck stays before it respawns.
const uint32_t VEHICLE_DEATH_WAIT = 10000; // ms

// The respawn machine's states, one per slot.
enum VehicleRespawnState : uint8_t
{
	RESPAWN_IDLE = 0,
	RESPAWN_DIED = 1,
	RESPAWN_WAITING = 2,
	RESPAWN_DUE = 3,
};

// One vehicle. Spawn and current values interleave. Packed: never take a
// pointer or reference to a field.
#pragma pack(push, 1)
class CVehicle
{
public:
	CVehicle(int32_t model, float x, float y, float z, float angle, uint8_t color1, uint8_t color2);

	// Sends the whole vehicle to one present player ("SpawnVehicle").
	void SpawnForPlayer(uint8_t playerId, uint16_t vehicleId);

	uint8_t locked;
	int32_t model;
	float spawnHealth;
	float health;
	float speed;
	float spawnX, x;
	float spawnY, y;
	float spawnZ, z;
	float spawnAngle, angle;
	uint8_t spawnColor1, color1;
	uint8_t spawnColor2, color2;
	uint8_t tireState[4];
	uint32_t lastUseTime; // 0 = not synchronised since creation or respawn
	uint8_t used;
};
#pragma pack(pop)
static_assert(sizeof(CVehicle) == 62, "CVehicle layout");

class CVehiclePool
{
public:
	CVehiclePool();
	~CVehiclePool();
	CVehiclePool(const CVehiclePool &) = delete;
	CVehiclePool &operator=(const CVehiclePool &) = delete;

	// Creates the vehicle in the lowest free slot (the one FindFreeSlot
	// names). 1 on success, 0 when the pool is full or the model is refused.
	int New(int32_t model, float x, float y, float z, float angle, uint8_t color1, uint8_t color2);
	// 1 when a vehicle was removed, else 0.
	int Delete(uint32_t id);
	// 1 when the id holds a vehicle, else 0.
	int GetSlotState(uint32_t id) const;
	// Lowest free id from 1, or -1 when all are taken.
	int FindFreeSlot() const;
	// The vehicle at id, or null.
	CVehicle *Get(uint32_t id) const;

	// A client's death report: from idle only, so repeated reports of one
	// wreck start a single respawn. The slot need not hold a vehicle (New
	// starts the slot idle again). 1 when the report was taken, else 0.
	int ReportDeath(uint32_t id, bool explode);

	// Once per main-loop cycle: idle respawns and one respawn step for every
	// vehicle.
	void Process();
	void ProcessRespawn(uint16_t id);

	static bool IsValidModel(int32_t model);

	uint8_t present[MAX_VEHICLES];
	uint8_t respawnState[MAX_VEHICLES];
	uint8_t explodeFlag[MAX_VEHICLES];
	uint32_t deathTime[MAX_VEHICLES];
	CVehicle *vehicles[MAX_VEHICLES];

private:
	static bool IsVehicleId(uint32_t id) { return id >= 1 && id < MAX_VEHICLES; }
	void ResetRespawn(uint32_t id);
	void Respawn(uint16_t id);
};

#endif
