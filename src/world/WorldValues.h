#ifndef YOX_WORLD_WORLDVALUES_H
#define YOX_WORLD_WORLDVALUES_H

#include <cstdint>

// World-wide values that script functions set and the join and the vehicle
// pool read. They keep their values for the life of the process: no restart
// or world reset touches them.
extern uint16_t g_weather;
extern uint16_t g_ammunationsEnabled;
extern uint8_t g_staticInitialWantedLevel;
extern uint32_t g_vehicleRespawnDelay; // ms

#endif
