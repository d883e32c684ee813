// One player's camera and screen effects. The camera lives only in the
// client; nothing is kept here.
#include <cstdint>
#include <exception>

#include "LUA/ScriptArgs.h"
#include "LUA/ScriptFunctions.h"
#include "RPCNames.h"
#include "log.h"
#include "net/BitStream.h"
#include "netgame.h"

namespace
{

// The peer may throw (allocation, its lock); no C++ exception may reach the
// script engine.
void SendToPlayer(const char *name, const RakNet::BitStream *payload, uint8_t playerId)
{
	try
	{
		RpcToPlayer(name, payload, playerId);
	}
	catch (const std::exception &e)
	{
		LogPrintf(true, "%s failed: %s", name, e.what());
	}
}

// Sends to the player of argument 1 when present; the script gets its last
// argument either way.
int SendIfPlayer(lua_State *L, const char *name, const RakNet::BitStream *payload)
{
	uint8_t playerId;
	if (Script::CheckPlayer(L, 1, playerId))
		SendToPlayer(name, payload, playerId);
	return Script::YIELD_LAST;
}

// The low 16 bits of the signed 32-bit value: 40000 stays 40000, -1 is 65535.
uint16_t ToLow16(lua_State *L, int index)
{
	return uint16_t(uint32_t(Script::ToSigned32(L, index)) & 0xFFFF);
}

uint8_t ToOneOrZero(lua_State *L, int index)
{
	return Script::ToByte(L, index) != 0 ? 1 : 0;
}

// (player, on): the byte as it is, plain.
int SendToggle(lua_State *L, const char *name)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	RakNet::BitStream payload;
	payload.Write(Script::ToByte(L, 2));
	return SendIfPlayer(L, name, &payload);
}

// (player): a call without payload.
int SendBare(lua_State *L, const char *name)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	return SendIfPlayer(L, name, nullptr);
}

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
	RakNet::BitStream payload;
	payload.WriteCompressed(ToLow16(L, 2));
	return SendIfPlayer(L, RPCName::ShakePlayerCamera, &payload);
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
	RakNet::BitStream payload;
	for (int i = 2; i <= 4; i++)
		payload.WriteCompressed(Script::ToByte(L, i));
	payload.WriteCompressed(ToLow16(L, 5));
	payload.WriteCompressed(ToOneOrZero(L, 6));
	return SendIfPlayer(L, RPCName::FadePlayerCamera, &payload);
}

// setPlayerCameraPos(player, x, y, z)
static int sf_setPlayerCameraPos(lua_State *L)
{
	if (Script::ArgCount(L) != 4)
		return Script::NO_RESULT;
	RakNet::BitStream payload;
	payload.WriteVector(Script::ToFloat(L, 2), Script::ToFloat(L, 3), Script::ToFloat(L, 4));
	return SendIfPlayer(L, RPCName::SetPlayerCameraPos, &payload);
}

// setPlayerCameraLookAt(player, x, y, z, flag)
static int sf_setPlayerCameraLookAt(lua_State *L)
{
	if (Script::ArgCount(L) != 5)
		return Script::NO_RESULT;
	RakNet::BitStream payload;
	payload.WriteVector(Script::ToFloat(L, 2), Script::ToFloat(L, 3), Script::ToFloat(L, 4));
	payload.WriteCompressed(ToOneOrZero(L, 5));
	return SendIfPlayer(L, RPCName::SetPlayerCameraLookAt, &payload);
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
