// Vehicles: create, change, read and remove; model names.
#include <cstring>

#include "LUA/ScriptArgs.h"
#include "LUA/ScriptFunctions.h"
#include "LUA/ScriptSend.h"
#include "LUA/VehicleNames.h"
#include "game/netgame.h"
#include "world/PlayerPool.h"
#include "world/VehiclePool.h"
#include "world/WorldValues.h"

namespace
{

const unsigned int kTires = 4;
// Longer than every model name: such a search text matches none.
const size_t kSearchSize = 32;

using Script::Guarded;
using Script::SendToAll;

CVehiclePool *Pool()
{
	return g_netGame ? g_netGame->vehiclePool : nullptr;
}

// The vehicle argument as a 32-bit id, 1 to 499 and present; null otherwise.
CVehicle *CheckedVehicle(lua_State *L, int index, uint32_t &id)
{
	return Script::CheckVehicle(L, index, id) ? Pool()->Get(id) : nullptr;
}

// A vehicle named by one of the narrower id forms; slot 0 never holds one.
CVehicle *VehicleAt(int32_t id)
{
	CVehiclePool *pool = Pool();
	return pool && id >= 1 ? pool->Get(uint32_t(id)) : nullptr;
}

// Colours 101 to 127 are not vehicle colours; the bytes from 128 up (what a
// negative number gives) pass.
uint8_t CreationColor(uint8_t color)
{
	return int8_t(color) > 100 ? 0 : color;
}

int ReturnNumbers(lua_State *L, double a, double b, double c)
{
	lua_pushnumber(L, a);
	lua_pushnumber(L, b);
	lua_pushnumber(L, c);
	return 3;
}

int ReturnNumbers(lua_State *L, double a, double b)
{
	lua_pushnumber(L, a);
	lua_pushnumber(L, b);
	return 2;
}

// A getter of one vehicle and one number: no result on a wrong count, 0 for
// a bad vehicle.
template <class Read> int NumberOrZero(lua_State *L, Read read)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	uint32_t id = 0;
	CVehicle *vehicle = CheckedVehicle(L, 1, id);
	return Script::ReturnNumber(L, vehicle ? read(*vehicle) : 0);
}

// setVehicleAngle and setVehicleHealth: (vehicle, value); store keeps the
// value in the record, the call carries the id and the value.
template <class Call, class Store> int SetFloat(lua_State *L, Store store)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	float value = Script::ToFloat(L, 2);
	uint32_t id = 0;
	CVehicle *vehicle = CheckedVehicle(L, 1, id);
	if (!vehicle)
		return Script::YIELD_LAST;
	store(*vehicle, value);
	SendToAll(Call{int32_t(id), value});
	return Script::YIELD_LAST;
}

// The tyre argument as 1 to 4, or 0 when out of range.
unsigned int TireArgument(lua_State *L, int index)
{
	uint8_t tire = Script::ToByte(L, index);
	return tire >= 1 && tire <= kTires ? tire : 0;
}

} // namespace

// createVehicle(model, x, y, z, angle, color1, color2) -> vehicle id
static int sf_createVehicle(lua_State *L)
{
	if (Script::ArgCount(L) != 7)
		return Script::NO_RESULT;
	int32_t model = int32_t(Script::To32(L, 1));
	float x = Script::ToFloat(L, 2);
	float y = Script::ToFloat(L, 3);
	float z = Script::ToFloat(L, 4);
	float angle = Script::ToFloat(L, 5);
	uint8_t color1 = CreationColor(Script::ToByte(L, 6));
	uint8_t color2 = CreationColor(Script::ToByte(L, 7));
	// A refusal answers -1: the last argument, a colour, would read as a
	// vehicle id.
	CVehiclePool *pool = Pool();
	if (!pool)
		return Script::ReturnNumber(L, -1);
	// New fills the same first free slot.
	int id = pool->FindFreeSlot();
	bool created = false;
	Guarded("createVehicle", [&] { created = pool->New(model, x, y, z, angle, color1, color2) == 1; });
	if (!created)
		return Script::ReturnNumber(L, -1);
	CVehicle *vehicle = pool->Get(uint32_t(id));
	Guarded("createVehicle", [&] {
		// Each client is told the id: the vehicle pool has gaps that a
		// client joining later cannot know of.
		for (unsigned int player = 0; player < MAX_PLAYERS; player++)
			vehicle->SpawnForPlayer(uint8_t(player), uint16_t(id)); // skips free slots
	});
	return Script::ReturnNumber(L, id);
}

// destroyVehicle(vehicle)
static int sf_destroyVehicle(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	uint16_t id = Script::ToLow16(L, 1);
	CVehiclePool *pool = Pool();
	if (pool && id >= 1 && pool->Delete(id))
		SendToAll(Calls::DestroyVehicle{id});
	return Script::YIELD_LAST;
}

// setVehiclePos(vehicle, x, y, z)
static int sf_setVehiclePos(lua_State *L)
{
	if (Script::ArgCount(L) != 4)
		return Script::NO_RESULT;
	float x = Script::ToFloat(L, 2);
	float y = Script::ToFloat(L, 3);
	float z = Script::ToFloat(L, 4);
	uint32_t id = 0;
	CVehicle *vehicle = CheckedVehicle(L, 1, id);
	if (!vehicle)
		return Script::YIELD_LAST;
	vehicle->x = x;
	vehicle->y = y;
	vehicle->z = z;
	SendToAll(Calls::SetVehiclePos{int32_t(id), x, y, z});
	return Script::YIELD_LAST;
}

// getVehiclePos(vehicle) -> x, y, z
static int sf_getVehiclePos(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	uint32_t id = 0;
	CVehicle *vehicle = CheckedVehicle(L, 1, id);
	if (!vehicle)
		return ReturnNumbers(L, 0, 0, 0);
	return ReturnNumbers(L, vehicle->x, vehicle->y, vehicle->z);
}

// setVehicleAngle(vehicle, angle)
static int sf_setVehicleAngle(lua_State *L)
{
	return SetFloat<Calls::SetVehicleAngle>(L, [](CVehicle &v, float value) { v.angle = value; });
}

// getVehicleAngle(vehicle) -> angle
static int sf_getVehicleAngle(lua_State *L)
{
	return NumberOrZero(L, [](const CVehicle &v) { return double(v.angle); });
}

// setVehicleColor(vehicle, color1, color2)
static int sf_setVehicleColor(lua_State *L)
{
	if (Script::ArgCount(L) != 3)
		return Script::NO_RESULT;
	uint8_t color1 = Script::ToByte(L, 2);
	uint8_t color2 = Script::ToByte(L, 3);
	uint32_t id = 0;
	CVehicle *vehicle = CheckedVehicle(L, 1, id);
	if (!vehicle)
		return Script::YIELD_LAST;
	if (color1 >= 128)
		color1 = 255;
	vehicle->color1 = color1;
	vehicle->color2 = color2;
	SendToAll(Calls::SetVehicleColor{int32_t(id), color1, color2});
	return Script::YIELD_LAST;
}

// getVehicleColor(vehicle) -> color1, color2 (as signed bytes)
static int sf_getVehicleColor(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	uint32_t id = 0;
	CVehicle *vehicle = CheckedVehicle(L, 1, id);
	if (!vehicle)
		return ReturnNumbers(L, -1, -1);
	return ReturnNumbers(L, int8_t(vehicle->color1), int8_t(vehicle->color2));
}

// setVehicleHealth(vehicle, health)
static int sf_setVehicleHealth(lua_State *L)
{
	return SetFloat<Calls::SetVehicleHealth>(L, [](CVehicle &v, float value) { v.health = value; });
}

// getVehicleHealth(vehicle) -> health
static int sf_getVehicleHealth(lua_State *L)
{
	return NumberOrZero(L, [](const CVehicle &v) { return double(v.health); });
}

// setVehicleSpeed(vehicle, speed)
static int sf_setVehicleSpeed(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	float speed = Script::ToFloat(L, 2);
	uint32_t id = 0;
	// Not stored: the driver's next synchronisation reports the speed.
	if (CheckedVehicle(L, 1, id))
		SendToAll(Calls::SetVehicleSpeed{int32_t(id), speed});
	return Script::YIELD_LAST;
}

// getVehicleSpeed(vehicle) -> the speed that the driver last reported
static int sf_getVehicleSpeed(lua_State *L)
{
	return NumberOrZero(L, [](const CVehicle &v) { return double(v.speed); });
}

// repairVehicle(vehicle)
static int sf_repairVehicle(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	uint32_t id = 0;
	if (CheckedVehicle(L, 1, id))
		SendToAll(Calls::RepairVehicle{id});
	return Script::YIELD_LAST;
}

// explodeVehicle(vehicle)
static int sf_explodeVehicle(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	uint32_t id = 0;
	if (CheckedVehicle(L, 1, id))
		SendToAll(Calls::ExplodeVehicle{int32_t(id)});
	return Script::YIELD_LAST;
}

// setVehicleToRespawn(vehicle)
static int sf_setVehicleToRespawn(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	uint32_t id = 0;
	CVehicle *vehicle = CheckedVehicle(L, 1, id);
	if (!vehicle)
		return Script::YIELD_LAST;
	vehicle->x = vehicle->spawnX;
	vehicle->y = vehicle->spawnY;
	vehicle->z = vehicle->spawnZ;
	vehicle->angle = vehicle->spawnAngle;
	// Unused again: the idle respawn waits for the next use.
	vehicle->lastUseTime = 0;
	vehicle->used = 0;
	SendToAll(Calls::SetVehicleToRespawn{int32_t(id)});
	return Script::YIELD_LAST;
}

// setVehicleSpawnInfo(vehicle, x, y, z, angle)
static int sf_setVehicleSpawnInfo(lua_State *L)
{
	if (Script::ArgCount(L) != 5)
		return Script::NO_RESULT;
	float x = Script::ToFloat(L, 2);
	float y = Script::ToFloat(L, 3);
	float z = Script::ToFloat(L, 4);
	float angle = Script::ToFloat(L, 5);
	uint32_t id = 0;
	CVehicle *vehicle = CheckedVehicle(L, 1, id);
	if (!vehicle)
		return Script::YIELD_LAST;
	vehicle->spawnX = x;
	vehicle->spawnY = y;
	vehicle->spawnZ = z;
	vehicle->spawnAngle = angle;
	SendToAll(Calls::SetVehicleSpawnInfo{int32_t(id), x, y, z, angle});
	return Script::YIELD_LAST;
}

// setVehicleLockedState(vehicle, state)
static int sf_setVehicleLockedState(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	uint8_t state = Script::ToByte(L, 2);
	uint32_t id = 0;
	CVehicle *vehicle = CheckedVehicle(L, 1, id);
	if (!vehicle)
		return Script::YIELD_LAST;
	vehicle->locked = state;
	SendToAll(Calls::ToggleVehicleLocked{int32_t(id), state});
	return Script::YIELD_LAST;
}

// getVehicleLockedState(vehicle) -> state
static int sf_getVehicleLockedState(lua_State *L)
{
	return NumberOrZero(L, [](const CVehicle &v) { return double(v.locked); });
}

// toggleVehicleLights(vehicle, on)
static int sf_toggleVehicleLights(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	int16_t id = Script::To16(L, 1);
	uint8_t lights = Script::ToByteFlag(L, 2);
	if (VehicleAt(id))
		SendToAll(Calls::ToggleVehicleLights{uint16_t(id), lights});
	return Script::YIELD_LAST;
}

// setVehicleTireState(vehicle, tire, state); the vehicle as a byte
static int sf_setVehicleTireState(lua_State *L)
{
	if (Script::ArgCount(L) != 3)
		return Script::NO_RESULT;
	uint8_t id = Script::ToByte(L, 1);
	uint8_t tire = uint8_t(TireArgument(L, 2));
	uint8_t state = Script::ToByte(L, 3);
	// Not stored: the driver's next synchronisation reports the tyres.
	if (VehicleAt(id) && tire && state <= 1)
		SendToAll(Calls::SetVehicleTireState{id, tire, state});
	return Script::YIELD_LAST;
}

// getVehicleTireState(vehicle, tire) -> state; the vehicle as a byte
static int sf_getVehicleTireState(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	CVehicle *vehicle = VehicleAt(Script::ToByte(L, 1));
	unsigned int tire = TireArgument(L, 2);
	if (!vehicle || !tire)
		return Script::YIELD_LAST;
	return Script::ReturnNumber(L, vehicle->tireState[tire - 1]);
}

// getVehicleModel(vehicle) -> model
static int sf_getVehicleModel(lua_State *L)
{
	return NumberOrZero(L, [](const CVehicle &v) { return double(v.model); });
}

// getVehicleModelIDFromName(name) -> the first model whose name contains the
// text, ignoring ASCII case; -1 for none
static int sf_getVehicleModelIDFromName(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::ReturnNumber(L, -1);
	size_t length = 0;
	const char *text = Script::ToText(L, 1, &length);
	// A value that is no text names nothing.
	if (!text || length >= kSearchSize)
		return Script::ReturnNumber(L, -1);
	char search[kSearchSize];
	Script::ToLowerCopy(text, search, sizeof(search));
	for (int i = 0; i < VEHICLE_MODEL_NAME_COUNT; i++)
	{
		char name[kSearchSize];
		Script::ToLowerCopy(g_vehicleModelNames[i], name, sizeof(name));
		if (std::strstr(name, search))
			return Script::ReturnNumber(L, VEHICLE_MODEL_FIRST + i);
	}
	return Script::ReturnNumber(L, -1);
}

// getVehicleNameFromModelID(model) -> name, or nil
static int sf_getVehicleNameFromModelID(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::ReturnNil(L);
	uint16_t model = Script::ToLow16(L, 1);
	if (!CVehiclePool::IsValidModel(model))
		return Script::ReturnNil(L);
	return Script::ReturnText(L, g_vehicleModelNames[model - VEHICLE_MODEL_FIRST]);
}

// setVehicleRespawnDelay(milliseconds)
static int sf_setVehicleRespawnDelay(lua_State *L)
{
	if (Script::ArgCount(L) == 1)
		g_vehicleRespawnDelay = Script::To32(L, 1);
	return Script::NO_RESULT;
}

static const ScriptFunction kVehicleFunctions[] = {
    {"createVehicle", sf_createVehicle},
    {"destroyVehicle", sf_destroyVehicle},
    {"getVehiclePos", sf_getVehiclePos},
    {"setVehiclePos", sf_setVehiclePos},
    {"getVehicleAngle", sf_getVehicleAngle},
    {"setVehicleAngle", sf_setVehicleAngle},
    {"getVehicleColor", sf_getVehicleColor},
    {"setVehicleColor", sf_setVehicleColor},
    {"getVehicleHealth", sf_getVehicleHealth},
    {"setVehicleHealth", sf_setVehicleHealth},
    {"setVehicleSpeed", sf_setVehicleSpeed},
    {"getVehicleSpeed", sf_getVehicleSpeed},
    {"repairVehicle", sf_repairVehicle},
    {"explodeVehicle", sf_explodeVehicle},
    {"getVehicleModel", sf_getVehicleModel},
    {"setVehicleToRespawn", sf_setVehicleToRespawn},
    {"setVehicleLockedState", sf_setVehicleLockedState},
    {"getVehicleLockedState", sf_getVehicleLockedState},
    {"setVehicleSpawnInfo", sf_setVehicleSpawnInfo},
    {"setVehicleTireState", sf_setVehicleTireState},
    {"getVehicleTireState", sf_getVehicleTireState},
    {"toggleVehicleLights", sf_toggleVehicleLights},
    {"setVehicleRespawnDelay", sf_setVehicleRespawnDelay},
    {"getVehicleNameFromModelID", sf_getVehicleNameFromModelID},
    {"getVehicleModelIDFromName", sf_getVehicleModelIDFromName},
};
const ScriptFamily g_vehicleFunctions = SCRIPT_FAMILY(kVehicleFunctions);
