// One player's camera and screen effects.
#include "LUA/ScriptFunctions.h"

const ScriptFamily g_cameraFunctions = {nullptr, 0};
