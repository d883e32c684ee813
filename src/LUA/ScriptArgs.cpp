/*
 * Implements the argument readers and result helpers declared in ScriptArgs.h. Each To reader
 * takes the engine's number and hands it to a Number conversion. That conversion truncates toward
 * zero and maps NaN, infinities and out-of-range values to a fixed result, so no cast sees a value
 * outside its target type. The id checks write the converted id out before asking the game's pools
 * whether it is present. The Return helpers push one value and report 1.
 */
#include "LUA/ScriptArgs.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "game/netgame.h"
#include "world/PlayerPool.h"
#include "world/VehiclePool.h"

namespace Script
{

int16_t NumberTo16(double value)
{
	double whole = std::trunc(value);
	// NaN fails both comparisons, so the negated test catches it: 40000.7 gives -32768 and -3.9
	// gives -3.
	if (!(whole >= -32768.0 && whole <= 32767.0)) // NaN fails too
		return -32768;
	return int16_t(whole);
}

uint8_t NumberToByte(double value)
{
	// 300 gives 44, -1 gives 255, and 70000 (clamped to -32768, 0x8000) gives 0.
	return uint8_t(uint16_t(NumberTo16(value)) & 0xFF);
}

uint32_t NumberTo32(double value)
{
	double whole = std::trunc(value);
	// 2^63: the 64-bit integer part exists only below it.
	if (!(whole > -9223372036854775808.0 && whole < 9223372036854775808.0))
		return 0;
	return uint32_t(uint64_t(int64_t(whole)));
}

int32_t NumberToSigned32(double value)
{
	double whole = std::trunc(value);
	if (!(whole >= -2147483648.0 && whole <= 2147483647.0))
		return 0;
	return int32_t(whole);
}

float NumberToFloat(double value)
{
	// Halfway between FLT_MAX and 2^128: from here on the nearest float is
	// an infinity; below it, FLT_MAX.
	const double overflow = 0x1.ffffffp+127;
	if (value >= overflow)
		return HUGE_VALF;
	if (value <= -overflow)
		return -HUGE_VALF;
	if (value > FLT_MAX)
		return FLT_MAX;
	if (value < -FLT_MAX)
		return -FLT_MAX;
	return float(value); // NaN stays NaN
}

uint8_t ToByte(lua_State *L, int index)
{
	return NumberToByte(lua_tonumber(L, index));
}

int16_t To16(lua_State *L, int index)
{
	return NumberTo16(lua_tonumber(L, index));
}

uint32_t To32(lua_State *L, int index)
{
	return NumberTo32(lua_tonumber(L, index));
}

int32_t ToSigned32(lua_State *L, int index)
{
	return NumberToSigned32(lua_tonumber(L, index));
}

float ToFloat(lua_State *L, int index)
{
	return NumberToFloat(lua_tonumber(L, index));
}

uint16_t ToUnsigned16(lua_State *L, int index)
{
	return uint16_t(To16(L, index));
}

uint16_t ToLow16(lua_State *L, int index)
{
	return uint16_t(uint32_t(ToSigned32(L, index)) & 0xFFFF);
}

uint8_t ToByteFlag(lua_State *L, int index)
{
	return ToByte(L, index) != 0 ? 1 : 0;
}

double ToDouble(lua_State *L, int index)
{
	return lua_tonumber(L, index);
}

bool ToFlag(lua_State *L, int index)
{
	return lua_toboolean(L, index) != 0;
}

const char *ToText(lua_State *L, int index, size_t *length)
{
	size_t size = 0;
	const char *text = lua_tolstring(L, index, &size);
	if (length)
		*length = text ? std::strlen(text) : 0; // up to the first zero byte
	return text;
}

bool CheckPlayer(lua_State *L, int index, uint8_t &playerId)
{
	// The id is written whether or not the check passes.
	playerId = ToByte(L, index);
	return g_netGame && g_netGame->playerPool && g_netGame->playerPool->IsPresent(playerId);
}

bool CheckVehicle(lua_State *L, int index, uint32_t &vehicleId)
{
	vehicleId = To32(L, index);
	return g_netGame && g_netGame->vehiclePool && vehicleId >= 1 && g_netGame->vehiclePool->GetSlotState(vehicleId);
}

int ReturnNumber(lua_State *L, double value)
{
	lua_pushnumber(L, value);
	return 1;
}

int ReturnText(lua_State *L, const char *text)
{
	lua_pushstring(L, text ? text : "");
	return 1;
}

int ReturnBool(lua_State *L, bool value)
{
	lua_pushboolean(L, value);
	return 1;
}

int ReturnNil(lua_State *L)
{
	lua_pushnil(L);
	return 1;
}

void ToLowerCopy(const char *text, char *out, size_t outSize)
{
	if (!outSize)
		return;
	size_t i = 0;
	// i + 1 < outSize keeps a byte for the terminator, so an outSize of 1 yields an empty string.
	for (; text && text[i] && i + 1 < outSize; i++)
	{
		char c = text[i];
		out[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
	}
	out[i] = 0;
}

} // namespace Script
