// Game text, sounds and chat lines.
#include "LUA/ScriptFunctions.h"

const ScriptFamily g_textFunctions = {nullptr, 0};
