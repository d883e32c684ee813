// Player administration: skin, name, mute, kick and ban.
#include "LUA/ScriptFunctions.h"

const ScriptFamily g_playerAdminFunctions = {nullptr, 0};
