// What the server knows of one player.
#include "LUA/ScriptFunctions.h"

const ScriptFamily g_playerQueryFunctions = {nullptr, 0};
