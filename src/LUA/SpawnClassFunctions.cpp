// Spawn classes and weapon names.
#include "LUA/ScriptFunctions.h"

const ScriptFamily g_spawnClassFunctions = {nullptr, 0};
