// The ban list from the script: ban and unban addresses, reload the file.
#include <cstring>

#include "LUA/ScriptArgs.h"
#include "LUA/ScriptFunctions.h"
#include "LUA/ScriptSend.h"
#include "game/netgame.h"

namespace
{

const size_t kMinAddress = 7;
const size_t kMaxAddress = 15;

using Script::Guarded;

// The argument as an address text of 7 to 15 characters (up to its first
// zero byte), or null. The network game checks the characters.
const char *AddressArgument(lua_State *L)
{
	const char *text = Script::ToText(L, 1);
	size_t length = text ? std::strlen(text) : 0;
	return length >= kMinAddress && length <= kMaxAddress ? text : nullptr;
}

} // namespace

// addBanIP(address) -> address
static int sf_addBanIP(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	const char *address = AddressArgument(L);
	if (address && g_netGame)
		Guarded("addBanIP", [address] { g_netGame->BanIP(address); });
	return Script::YIELD_LAST;
}

// removeBanIP(address) -> address
static int sf_removeBanIP(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	const char *address = AddressArgument(L);
	if (address && g_netGame)
		Guarded("removeBanIP", [address] { g_netGame->UnbanIP(address); });
	return Script::YIELD_LAST;
}

// reloadBans(...) -> the last argument
static int sf_reloadBans(lua_State *)
{
	if (g_netGame)
		Guarded("reloadBans", [] { g_netGame->LoadBanList(); });
	return Script::YIELD_LAST;
}

static const ScriptFunction kBanFunctions[] = {
    {"addBanIP", sf_addBanIP},
    {"removeBanIP", sf_removeBanIP},
    {"reloadBans", sf_reloadBans},
};
const ScriptFamily g_banFunctions = SCRIPT_FAMILY(kBanFunctions);
