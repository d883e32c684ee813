// Checkpoints and coronas, global and per player.
#include "LUA/ScriptFunctions.h"

const ScriptFamily g_markerFunctions = {nullptr, 0};
