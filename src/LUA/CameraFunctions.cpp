// One player's camera and screen effects. The camera lives only in the
// client; nothing is kept here.
#include <cstdint>

#include "LUA/ScriptArgs.h"
#include "LUA/ScriptFunctions.h"
#include "LUA/ScriptSend.h"
#include "game/RPCNames.h"
#include "game/netgame.h"
#include "net/BitStream.h"

namespace
{

using Script::SendBare;
using Script::SendIfPlayer;
using Script::SendToggle;

} // namespace

// togglePlayerScanlines(player, on)
static int sf_togglePlayerScanlines(lua_State *L)
{
	return SendToggle(L, RPCName::TogglePlayerScanLines);
}

// togglePlayerCameraInterface(player, on)
static int sf_togglePlayerCameraInterface(lua_State *L)
{
	return SendToggle(L, RPCName::TogglePlayerCamInterface);
}

// togglePlayerBlackLines(player, on)
static int sf_togglePlayerBlackLines(lua_State *L)
{
	return SendToggle(L, RPCName::TogglePlayerBlackLines);
}

// shakePlayerCamera(player, amount)
static int sf_shakePlayerCamera(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	uint16_t amount = Script::ToLow16(L, 2);
	return SendIfPlayer(L, RPCName::ShakePlayerCamera, [amount](RakNet::BitStream &s) { s.WriteCompressed(amount); });
}

// setCameraBehindPlayer(player)
static int sf_setCameraBehindPlayer(lua_State *L)
{
	return SendBare(L, RPCName::SetCameraBehindPlayer);
}

// restorePlayerCamera(player)
static int sf_restorePlayerCamera(lua_State *L)
{
	return SendBare(L, RPCName::RestorePlayerCamera);
}

// fadePlayerCamera(player, a, b, c, d, e)
static int sf_fadePlayerCamera(lua_State *L)
{
	if (Script::ArgCount(L) != 6)
		return Script::NO_RESULT;
	return SendIfPlayer(L, RPCName::FadePlayerCamera, [L](RakNet::BitStream &s) {
		for (int i = 2; i <= 4; i++)
			s.WriteCompressed(Script::ToByte(L, i));
		s.WriteCompressed(Script::ToLow16(L, 5));
		s.WriteCompressed(Script::ToByteFlag(L, 6));
	});
}

// setPlayerCameraPos(player, x, y, z)
static int sf_setPlayerCameraPos(lua_State *L)
{
	if (Script::ArgCount(L) != 4)
		return Script::NO_RESULT;
	return SendIfPlayer(L, RPCName::SetPlayerCameraPos, [L](RakNet::BitStream &s) {
		s.WriteVector(Script::ToFloat(L, 2), Script::ToFloat(L, 3), Script::ToFloat(L, 4));
	});
}

// setPlayerCameraLookAt(player, x, y, z, flag)
static int sf_setPlayerCameraLookAt(lua_State *L)
{
	if (Script::ArgCount(L) != 5)
		return Script::NO_RESULT;
	return SendIfPlayer(L, RPCName::SetPlayerCameraLookAt, [L](RakNet::BitStream &s) {
		s.WriteVector(Script::ToFloat(L, 2), Script::ToFloat(L, 3), Script::ToFloat(L, 4));
		s.WriteCompressed(Script::ToByteFlag(L, 5));
	});
}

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
