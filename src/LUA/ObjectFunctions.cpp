// Objects, global and per player.
#include "LUA/ScriptFunctions.h"

const ScriptFamily g_objectFunctions = {nullptr, 0};
