// One player's state in that player's game client.
#include "LUA/ScriptFunctions.h"

const ScriptFamily g_playerStateFunctions = {nullptr, 0};
