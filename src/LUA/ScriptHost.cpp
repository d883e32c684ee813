#include "LUA/ScriptHost.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "LUA/CommandTable.h"
#include "LUA/ScriptArgs.h"
#include "LUA/ScriptFunctions.h"
#include "log.h"
#include "scripttables/IRCTable.h"
#include "scripttables/SQLTable.h"
#include "scripttables/XMLTable.h"

CScriptHost *g_scriptHost = nullptr;
uint16_t g_nextExtensionId = 1;

static const unsigned int kMaxExtensionId = 199;
static const size_t kMaxExtensionName = 49;

CScriptHost::CScriptHost()
{
	state = luaL_newstate();
	// The script tables, in this order, before the standard libraries.
	const struct
	{
		const char *name;
		const luaL_Reg *functions;
	} tables[] = {{"XML", g_xmlFunctions}, {"IRC", g_ircFunctions}, {"SQL", g_sqlFunctions}};
	for (const auto &table : tables)
	{
		luaL_register(state, table.name, table.functions);
		lua_pop(state, 1);
	}
	luaL_openlibs(state);
	g_nextExtensionId = 1;
	g_commands.ResetForNewHost();
	g_ircCommands.ResetForNewHost();
	g_commandParsePos = 0;
	ConnectAreaEvents();
}

CScriptHost::~CScriptHost()
{
	g_commands.ClearParameterCounts();
	g_ircCommands.ClearParameterCounts();
	lua_close(state);
	state = nullptr;
}

// Logs the error on top of the stack (texts and numbers only) and pops it.
static void LogScriptError(lua_State *L)
{
	if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER)
		LogPrintf(true, "%s", lua_tostring(L, -1));
	lua_pop(L, 1);
}

bool ScriptProtectedCall(lua_State *L, int nargs)
{
	if (lua_pcall(L, nargs, 0, 0) == 0)
		return true;
	LogScriptError(L);
	return false;
}

bool ScriptPushFunction(lua_State *L, const char *name)
{
	lua_getfield(L, LUA_GLOBALSINDEX, name);
	if (lua_isfunction(L, -1))
		return true;
	lua_pop(L, 1);
	return false;
}

// Loads and runs a file as one chunk; false (the error logged) on failure.
static bool RunFile(lua_State *L, const char *path)
{
	if (luaL_loadfile(L, path) != 0)
	{
		LogScriptError(L);
		return false;
	}
	return ScriptProtectedCall(L, 0);
}

int CScriptHost::LoadMain()
{
	static const char kMainFile[] = "Main.lua";
	RegisterScriptFunctions(state);
	if (RunFile(state, kMainFile))
		return 1;
	// Only a file that is not there at all counts as no game mode.
	bool missing = access(kMainFile, F_OK) != 0 && errno == ENOENT;
	return missing ? 0 : -1;
}

// loadExtension(fileName)
static int sf_loadExtension(lua_State *L)
{
	if (Script::ArgCount(L) != 1 || g_nextExtensionId > kMaxExtensionId)
		return Script::NO_RESULT;
	size_t length = 0;
	const char *name = Script::ToText(L, 1, &length);
	if (!name || length == 0 || length > kMaxExtensionName)
		return Script::YIELD_LAST;
	// The name stays on the stack for the answer; copy it for the log.
	char fileName[kMaxExtensionName + 1];
	std::memcpy(fileName, name, length + 1);
	LogPrintf(true, "[EXTENSION] Extension '%s' has been loaded. [ID: %d]", fileName, g_nextExtensionId);
	bool ok = RunFile(L, fileName);
	g_nextExtensionId++;
	if (ok)
		lua_pop(L, 1); // the script receives the function itself
	return Script::YIELD_LAST;
}

static const ScriptFunction kHostFunctions[] = {
    {"loadExtension", sf_loadExtension},
};
const ScriptFamily g_hostFunctions = SCRIPT_FAMILY(kHostFunctions);
