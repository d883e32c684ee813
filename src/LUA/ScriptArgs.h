#ifndef YOX_LUA_SCRIPTARGS_H
#define YOX_LUA_SCRIPTARGS_H

// The common shape of every script function: argument counts, the fixed
// number and text conversions, the player and vehicle checks and the kinds of
// result.

#include <cstddef>
#include <cstdint>

#include <lua.hpp>

namespace Script
{

// Results. NO_RESULT: the script gets nothing. YIELD_LAST: one result without
// a push, so the script gets its last argument as read (or, called without
// arguments, the function itself).
const int NO_RESULT = 0;
const int YIELD_LAST = 1;

inline int ArgCount(lua_State *L)
{
	return lua_gettop(L);
}

// Conversions of a number, truncating toward zero; defined for NaN,
// infinities and huge values too.
int16_t NumberTo16(double value);       // outside -32768..32767: -32768
uint8_t NumberToByte(double value);     // low byte of NumberTo16
uint32_t NumberTo32(double value);      // low 32 bits of the 64-bit integer part; 0 outside its range
int32_t NumberToSigned32(double value); // truncated to 32 bits signed; 0 outside its range
float NumberToFloat(double value);      // nearest float; an infinity once that is nearer than FLT_MAX

// Arguments (1-based), read with the engine's number conversion: a number, or
// a text that reads as one; anything else is 0.
uint8_t ToByte(lua_State *L, int index);
int16_t To16(lua_State *L, int index);
uint32_t To32(lua_State *L, int index);
int32_t ToSigned32(lua_State *L, int index);
float ToFloat(lua_State *L, int index);
// The 16-bit value read unsigned, so that a negative id is out of range.
uint16_t ToUnsigned16(lua_State *L, int index);
// The low 16 bits of the signed 32-bit value: 40000 stays 40000, -1 is 65535.
uint16_t ToLow16(lua_State *L, int index);
// The byte reduced to 1 when it is not 0, else 0.
uint8_t ToByteFlag(lua_State *L, int index);
double ToDouble(lua_State *L, int index);
bool ToFlag(lua_State *L, int index);
// A string as it is, a number converted to text in its own place; null for
// anything else. The engine owns the bytes: copy what you keep.
const char *ToText(lua_State *L, int index, size_t *length = nullptr);

// The player id argument as a byte, below 100 and present.
bool CheckPlayer(lua_State *L, int index, uint8_t &playerId);
// The vehicle id argument as a 32-bit value, 1 to 499 and present.
bool CheckVehicle(lua_State *L, int index, uint32_t &vehicleId);

int ReturnNumber(lua_State *L, double value);
int ReturnText(lua_State *L, const char *text);
int ReturnBool(lua_State *L, bool value);
int ReturnNil(lua_State *L);

// ASCII lower-case copy, up to the first zero byte, cut to fit out.
void ToLowerCopy(const char *text, char *out, size_t outSize);

} // namespace Script

#endif
