// Server settings, console output, the end of the process and a few
// utilities: host lookup, random numbers, text to number, a blocking pause.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "LUA/ScriptArgs.h"
#include "LUA/ScriptFunctions.h"
#include "LUA/ScriptSend.h"
#include "game/CallSend.h"
#include "game/netgame.h"
#include "game/pingreply.h"
#include "game/shutdown.h"
#include "log.h"
#include "net/GetTime.h"
#include "resolve.h"
#include "settings.h"
#include "world/WorldValues.h"

namespace
{

const size_t kMaxNameLength = 50;
const size_t kMaxBindLength = 15;

using Script::Guarded;

// A text that is missing, empty or too long sets the default.
void SetName(char (&field)[SETTINGS_NAME_SIZE], lua_State *L, const char *defaultName)
{
	size_t length = 0;
	const char *text = Script::ToText(L, 1, &length);
	if (!text || length == 0 || length > kMaxNameLength)
		text = defaultName;
	std::snprintf(field, sizeof(field), "%s", text);
}

// setServerName and setModeName: (name); the ping answer then carries it.
int SetNameSetting(lua_State *L, char (&field)[SETTINGS_NAME_SIZE], const char *defaultName, const char *function)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	SetName(field, L, defaultName);
	Guarded(function, UpdateOfflinePingResponse);
	return Script::YIELD_LAST;
}

} // namespace

// outputConsole(text, ...) -> the argument before the last
static int sf_outputConsole(lua_State *L)
{
	if (Script::ArgCount(L) < 1)
		return Script::NO_RESULT;
	const char *text = Script::ToText(L, 1);
	LogPrintf(true, "[CONSOLE] %s", text ? text : "");
	lua_pop(L, 1);
	return Script::YIELD_LAST;
}

// exitServer() -> does not return
static int sf_exitServer(lua_State *L)
{
	if (Script::ArgCount(L) != 0)
		return Script::NO_RESULT;
	Guarded("exitServer", [] { ShutdownAndExit(0); });
	// Reached only when the orderly stop threw: end anyway.
	std::fflush(stdout);
	std::exit(0);
}

// restartGameMode()
static int sf_restartGameMode(lua_State *L)
{
	if (Script::ArgCount(L) != 0)
		return Script::NO_RESULT;
	// Only recorded: the restart replaces what the calling script still uses.
	if (g_netGame)
		g_netGame->RestartServer();
	return Script::YIELD_LAST;
}

// hostToIP(hostName) -> dotted address, or the name when it does not resolve
static int sf_hostToIP(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	size_t length = 0;
	const char *host = Script::ToText(L, 1, &length);
	char address[INET_ADDRSTRLEN];
	if (!host || length == 0 || !ResolveIPv4(host, address))
		return Script::YIELD_LAST;
	return Script::ReturnText(L, address);
}

// setServerPort(port) -> port
static int sf_setServerPort(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	g_serverSettings.port = Script::ToLow16(L, 1);
	return Script::YIELD_LAST;
}

// setMaxPlayers(count) -> count
static int sf_setMaxPlayers(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	g_serverSettings.maxPlayers = Script::ToLow16(L, 1);
	Guarded("setMaxPlayers", [] {
		UpdateOfflinePingResponse();
		SendCallToAll(Calls::ServerSetMaxPlayers{g_serverSettings.maxPlayers});
	});
	return Script::YIELD_LAST;
}

// getMaxPlayers() -> player limit
static int sf_getMaxPlayers(lua_State *L)
{
	return Script::ReturnNumber(L, g_serverSettings.maxPlayers);
}

// setServerName(name) -> name
static int sf_setServerName(lua_State *L)
{
	return SetNameSetting(L, g_serverSettings.serverName, DEFAULT_SERVER_NAME, "setServerName");
}

// setModeName(name) -> name
static int sf_setModeName(lua_State *L)
{
	return SetNameSetting(L, g_serverSettings.modeName, DEFAULT_MODE_NAME, "setModeName");
}

// announce(on) -> on
static int sf_announce(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	g_serverSettings.announceFlag = Script::ToFlag(L, 1) ? 1 : 0;
	return Script::YIELD_LAST;
}

// setServerPassword(password) -> password
static int sf_setServerPassword(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	size_t length = 0;
	const char *text = Script::ToText(L, 1, &length);
	if (text && length > SETTINGS_PASSWORD_MAX)
	{
		// Dropping the password here would open a protected server.
		LogPrintf(true, "Server password not changed: longer than %u characters.", SETTINGS_PASSWORD_MAX);
		return Script::YIELD_LAST;
	}
	SetSettingsPassword(length ? text : nullptr);
	// Players type what the filter leaves, so the peer must get the same.
	FilterInvalidChars(g_serverSettings.password, true);
	Guarded("setServerPassword", [] {
		UpdateOfflinePingResponse();
		if (g_netGame)
			g_netGame->rakPeer->SetIncomingPassword(g_serverSettings.password,
			                                        int(std::strlen(g_serverSettings.password)));
	});
	return Script::YIELD_LAST;
}

// bindToIP(address) -> address
static int sf_bindToIP(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	size_t length = 0;
	const char *text = Script::ToText(L, 1, &length);
	if (text && length >= 1 && length <= kMaxBindLength)
		std::snprintf(g_serverSettings.bindAddress, sizeof(g_serverSettings.bindAddress), "%s", text);
	return Script::YIELD_LAST;
}

// toggleStaticInitialWantedLevel(on) -> on
static int sf_toggleStaticInitialWantedLevel(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	g_staticInitialWantedLevel = Script::ToByteFlag(L, 1);
	return Script::YIELD_LAST;
}

// random(first, count) -> first + a draw of rand() modulo count; first when
// count is 0
static int sf_random(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::ReturnNumber(L, 0);
	int64_t first = Script::ToSigned32(L, 1);
	int64_t count = Script::ToSigned32(L, 2);
	if (count == 0)
		return Script::ReturnNumber(L, double(first));
	// 64-bit: first near a limit plus the remainder must not overflow.
	int64_t draw = std::rand();
	return Script::ReturnNumber(L, double(first + draw % count));
}

// strval(text) -> leading decimal integer, clamped to 32 bits signed
static int sf_strval(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::ReturnNumber(L, 1);
	const char *text = Script::ToText(L, 1);
	long value = std::strtol(text ? text : "", nullptr, 10);
	if (value > INT32_MAX)
		value = INT32_MAX;
	else if (value < INT32_MIN)
		value = INT32_MIN;
	return Script::ReturnNumber(L, double(value));
}

// delay(milliseconds) -> milliseconds
static int sf_delay(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	// Read unsigned, a negative value would pause for weeks.
	double value = Script::ToDouble(L, 1);
	if (value > 0)
		RakSleep(Script::NumberTo32(value));
	return Script::YIELD_LAST;
}

static const ScriptFunction kServerFunctions[] = {
    {"outputConsole", sf_outputConsole},
    {"exitServer", sf_exitServer},
    {"restartGameMode", sf_restartGameMode},
    {"hostToIP", sf_hostToIP},
    {"setServerPort", sf_setServerPort},
    {"setMaxPlayers", sf_setMaxPlayers},
    {"getMaxPlayers", sf_getMaxPlayers},
    {"setServerName", sf_setServerName},
    {"setModeName", sf_setModeName},
    {"announce", sf_announce},
    {"setServerPassword", sf_setServerPassword},
    {"bindToIP", sf_bindToIP},
    {"toggleStaticInitialWantedLevel", sf_toggleStaticInitialWantedLevel},
    {"random", sf_random},
    {"strval", sf_strval},
    {"delay", sf_delay},
};
const ScriptFamily g_serverFunctions = SCRIPT_FAMILY(kServerFunctions);
