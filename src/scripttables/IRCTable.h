#ifndef YOX_SCRIPTTABLES_IRCTABLE_H
#define YOX_SCRIPTTABLES_IRCTABLE_H

#include <lua.hpp>

// The functions of the script table IRC, in registration order, ended by a
// null entry. They work on the bots of g_ircBots; IRC.addCommand fills
// g_ircCommands.
extern const luaL_Reg g_ircFunctions[];

#endif
