// Static actors.
#include "LUA/ScriptFunctions.h"

const ScriptFamily g_actorFunctions = {nullptr, 0};
