// One player's camera and screen effects. The camera lives only in the
// client; nothing is kept here.
#include <cstdint>

#include "LUA/ScriptArgs.h"
#include "LUA/ScriptFunctions.h"
#include "LUA/ScriptSend.h"
#include "game/netgame.h"

namespace
{

using Script::SendBare;
using Script::SendIfPlayer;
using Script::SendToggle;

} // namespace

// togglePlayerScanlines(player, on)
static int sf_togglePlayerScanlines(lua_State *L)
{
	return SendToggle<Calls::TogglePlayerScanLines>(L);
}

// togglePlayerCameraInterface(player, on)
static int sf_togglePlayerCameraInterface(lua_State *L)
{
	return SendToggle<Calls::TogglePlayerCamInterface>(L);
}

// togglePlayerBlackLines(player, on)
static int sf_togglePlayerBlackLines(lua_State *L)
{
	return SendToggle<Calls::TogglePlayerBlackLines>(L);
}

// shakePlayerCamera(player, amount)
static int sf_shakePlayerCamera(lua_State *L)
{
	// Any count other than two returns NO_RESULT before an argument is read or a message is built.
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	// The message is built from argument 2 before SendIfPlayer looks at the player in argument 1,
	// so it is built even when the player is refused.
	return SendIfPlayer(L, Calls::ShakePlayerCamera{Script::ToLow16(L, 2)});
}

// setCameraBehindPlayer(player)
static int sf_setCameraBehindPlayer(lua_State *L)
{
	// Only the message type is chosen here; no argument is read in this body.
	return SendBare<Calls::SetCameraBehindPlayer>(L);
}

// restorePlayerCamera(player)
static int sf_restorePlayerCamera(lua_State *L)
{
	return SendBare<Calls::RestorePlayerCamera>(L);
}

// fadePlayerCamera(player, a, b, c, d, e)
static int sf_fadePlayerCamera(lua_State *L)
{
	if (Script::ArgCount(L) != 6)
		return Script::NO_RESULT;
	// The player is argument 1; arguments 2 to 6 fill the message fields in order: three bytes,
	// then a ToLow16 value, then a byte flag.
	return SendIfPlayer(L, Calls::FadePlayerCamera{Script::ToByte(L, 2), Script::ToByte(L, 3), Script::ToByte(L, 4),
	                                               Script::ToLow16(L, 5), Script::ToByteFlag(L, 6)});
}

// setPlayerCameraPos(player, x, y, z)
static int sf_setPlayerCameraPos(lua_State *L)
{
	if (Script::ArgCount(L) != 4)
		return Script::NO_RESULT;
	// The inner braces make the three floats the message's first member, one position.
	return SendIfPlayer(
	    L, Calls::SetPlayerCameraPos{{Script::ToFloat(L, 2), Script::ToFloat(L, 3), Script::ToFloat(L, 4)}});
}

// setPlayerCameraLookAt(player, x, y, z, flag)
static int sf_setPlayerCameraLookAt(lua_State *L)
{
	if (Script::ArgCount(L) != 5)
		return Script::NO_RESULT;
	// The same position member as setPlayerCameraPos, followed by the flag from argument 5.
	return SendIfPlayer(
	    L, Calls::SetPlayerCameraLookAt{{Script::ToFloat(L, 2), Script::ToFloat(L, 3), Script::ToFloat(L, 4)},
	                                    Script::ToByteFlag(L, 5)});
}

// The names scripts call, each paired with its handler; SCRIPT_FAMILY below wraps the whole array
// as one family.
static const ScriptFunction kCameraFunctions[] = {
    {"togglePlayerScanlines", sf_togglePlayerScanlines},
    {"togglePlayerCameraInterface", sf_togglePlayerCameraInterface},
    {"togglePlayerBlackLines", sf_togglePlayerBlackLines},
    {"shakePlayerCamera", sf_shakePlayerCamera},
    {"setCameraBehindPlayer", sf_setCameraBehindPlayer},
    {"restorePlayerCamera", sf_restorePlayerCamera},
    {"fadePlayerCamera", sf_fadePlayerCamera},
    {"setPlayerCameraPos", sf_setPlayerCameraPos},
    {"setPlayerCameraLookAt", sf_setPlayerCameraLookAt},
};
const ScriptFamily g_cameraFunctions = SCRIPT_FAMILY(kCameraFunctions);
