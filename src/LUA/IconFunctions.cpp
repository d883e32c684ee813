// Map icons, global and per player.
#include "LUA/ScriptFunctions.h"

const ScriptFamily g_iconFunctions = {nullptr, 0};
