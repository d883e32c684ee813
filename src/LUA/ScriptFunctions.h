#ifndef YOX_LUA_SCRIPTFUNCTIONS_H
#define YOX_LUA_SCRIPTFUNCTIONS_H

#include <cstddef>

#include <lua.hpp>

// A family of script functions: one source file's table of globals.
struct ScriptFunction
{
	const char *name;
	lua_CFunction function;
};

struct ScriptFamily
{
	const ScriptFunction *functions;
	size_t count;
};

#define SCRIPT_FAMILY(table)                                                                                           \
	{                                                                                                                  \
		table, sizeof(table) / sizeof((table)[0])                                                                      \
	}

// The registration order and the families whose functions bind its names.
struct ScriptBindings
{
	const char *const *names;
	size_t nameCount;
	const ScriptFamily *const *families;
	size_t familyCount;
};

// This build's.
extern const ScriptBindings g_scriptBindings;

// The first name that no family binds; null when every name has its
// function.
const char *FindUnboundName(const ScriptBindings &bindings);

// Stores every script function as a global, in the fixed registration order.
void RegisterScriptFunctions(lua_State *L);

// The number of names in the registration order.
size_t ScriptFunctionNameCount();
const char *ScriptFunctionName(size_t index);

// The families of this build, so that checks can find a family name that
// the registration order lacks (it would never be registered).
size_t ScriptFamilyCount();
const ScriptFamily *GetScriptFamily(size_t index);

// The families, each defined beside its functions.
extern const ScriptFamily g_hostFunctions;
extern const ScriptFamily g_commandFunctions;
extern const ScriptFamily g_timerFunctions;
extern const ScriptFamily g_serverFunctions;
extern const ScriptFamily g_banFunctions;
extern const ScriptFamily g_playerStateFunctions;
extern const ScriptFamily g_cameraFunctions;
extern const ScriptFamily g_playerQueryFunctions;
extern const ScriptFamily g_playerAdminFunctions;
extern const ScriptFamily g_vehicleFunctions;
extern const ScriptFamily g_textFunctions;
extern const ScriptFamily g_markerFunctions;
extern const ScriptFamily g_actorFunctions;
extern const ScriptFamily g_worldFunctions;
extern const ScriptFamily g_spawnClassFunctions;
extern const ScriptFamily g_iconFunctions;
extern const ScriptFamily g_pickupFunctions;
extern const ScriptFamily g_objectFunctions;

#endif
