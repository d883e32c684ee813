#ifndef YOX_SCRIPTTABLES_SQLTABLE_H
#define YOX_SCRIPTTABLES_SQLTABLE_H

#include <lua.hpp>

// The functions of the script's global table SQL, ending in a null entry.
extern const luaL_Reg g_sqlFunctions[];

#endif
