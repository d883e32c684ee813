// Vehicles: create, change, read and remove; model names.
#include "LUA/ScriptFunctions.h"

const ScriptFamily g_vehicleFunctions = {nullptr, 0};
