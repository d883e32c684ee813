/*
 * Gives the world values their start: the vehicle respawn delay begins at 120000 ms, which is two
 * minutes.
 */
#include "world/WorldValues.h"

uint16_t g_weather = 0;
uint16_t g_ammunationsEnabled = 0;
uint8_t g_staticInitialWantedLevel = 0;
uint32_t g_vehicleRespawnDelay = 120000;
