// Areas, weapon shops, weather and explosions.
#include "LUA/ScriptFunctions.h"

const ScriptFamily g_worldFunctions = {nullptr, 0};
