// Pickups, global and per player.
#include "LUA/ScriptFunctions.h"

const ScriptFamily g_pickupFunctions = {nullptr, 0};
