#ifndef YOX_LUA_VEHICLENAMES_H
#define YOX_LUA_VEHICLENAMES_H

#include "world/VehiclePool.h"

// One name for every model from VEHICLE_MODEL_FIRST to VEHICLE_MODEL_LAST, in
// model order: the name of model m is entry m - VEHICLE_MODEL_FIRST. Models
// without a vehicle hold the placeholder "00".
const int VEHICLE_MODEL_NAME_COUNT = VEHICLE_MODEL_LAST - VEHICLE_MODEL_FIRST + 1;
extern const char *const g_vehicleModelNames[VEHICLE_MODEL_NAME_COUNT];

#endif
