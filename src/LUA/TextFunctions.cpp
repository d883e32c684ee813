// Game text, sounds and chat lines. Nothing is kept on the server: each
// function checks its arguments and sends one call, to a player or to all.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "LUA/ScriptArgs.h"
#include "LUA/ScriptFunctions.h"
#include "LUA/ScriptSend.h"
#include "game/calls/Calls.h"
#include "game/netgame.h"

namespace
{

const size_t kMaxGameText = 128;
const size_t kMaxWaveName = 15;
// The chat line's length travels in one byte.
const size_t kMaxChatLine = 255;

using Script::kToAll;
using Script::Send;

// A text argument up to its first zero byte; a value that is no text counts
// as empty.
const char *TextArgument(lua_State *L, int index, size_t &length)
{
	const char *text = Script::ToText(L, index, &length);
	return text ? text : "";
}

// A wave name argument of 1 to 15 bytes, else null.
const char *WaveName(lua_State *L, int index, size_t &length)
{
	const char *name = TextArgument(L, index, length);
	return length >= 1 && length <= kMaxWaveName ? name : nullptr;
}

// The callers keep the length within a byte.
Wire::SText ShortText(const char *text, size_t length)
{
	return Wire::SText(text, uint32_t(length));
}

// Text, number 1 and number 2 from argument first on, sent as a game text to
// target; a text over 128 bytes gives no result.
int SendGameText(lua_State *L, int first, int target)
{
	size_t length = 0;
	const char *text = TextArgument(L, first, length);
	uint32_t number1 = Script::To32(L, first + 1);
	uint32_t number2 = Script::To32(L, first + 2);
	if (length > kMaxGameText)
		return Script::NO_RESULT;
	Send(target, Calls::GameTextForPlayer{number2, number1, ShortText(text, length)});
	return Script::YIELD_LAST;
}

void SendWave(const char *name, size_t length, int target)
{
	Send(target, Calls::PlayWaveForPlayer{ShortText(name, length)});
}

// The position from argument first on, sent with the name to target.
void SendWaveAtPos(lua_State *L, const char *name, size_t length, int first, int target)
{
	float x = Script::ToFloat(L, first);
	float y = Script::ToFloat(L, first + 1);
	float z = Script::ToFloat(L, first + 2);
	Send(target, Calls::PlayWaveForPlayerAtPos{ShortText(name, length), {x, y, z}});
}

// The four wave functions: (player, name) or (name), then x, y, z when
// atPos. A bad name gives no result; a bad player sends nothing.
int PlayWave(lua_State *L, bool forPlayer, bool atPos)
{
	int first = forPlayer ? 2 : 1;
	if (Script::ArgCount(L) != first + (atPos ? 3 : 0))
		return Script::NO_RESULT;
	size_t length = 0;
	const char *name = WaveName(L, first, length);
	if (!name)
		return Script::NO_RESULT;
	int target = kToAll;
	uint8_t playerId = 0;
	if (forPlayer)
	{
		if (!Script::CheckPlayer(L, 1, playerId))
			return Script::YIELD_LAST;
		target = playerId;
	}
	if (atPos)
		SendWaveAtPos(L, name, length, first + 1, target);
	else
		SendWave(name, length, target);
	return Script::YIELD_LAST;
}

} // namespace

// gameTextForPlayer(player, text, number1, number2)
static int sf_gameTextForPlayer(lua_State *L)
{
	if (Script::ArgCount(L) != 4)
		return Script::NO_RESULT;
	uint8_t playerId = 0;
	if (!Script::CheckPlayer(L, 1, playerId))
		return Script::YIELD_LAST;
	return SendGameText(L, 2, playerId);
}

// gameTextForAll(text, number1, number2)
static int sf_gameTextForAll(lua_State *L)
{
	if (Script::ArgCount(L) != 3)
		return Script::NO_RESULT;
	return SendGameText(L, 1, kToAll);
}

// clearGameTextForPlayer(player)
static int sf_clearGameTextForPlayer(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	uint8_t playerId = 0;
	if (Script::CheckPlayer(L, 1, playerId))
		Send(playerId, Calls::ClearGameText{});
	return Script::YIELD_LAST;
}

// clearGameTextForAll() -> the function itself
static int sf_clearGameTextForAll(lua_State *L)
{
	if (Script::ArgCount(L) != 0)
		return Script::NO_RESULT;
	Send(kToAll, Calls::ClearGameText{});
	return Script::YIELD_LAST;
}

// playSoundForPlayer(player, sound, x, y, z)
static int sf_playSoundForPlayer(lua_State *L)
{
	if (Script::ArgCount(L) != 5)
		return Script::NO_RESULT;
	uint8_t playerId = 0;
	if (!Script::CheckPlayer(L, 1, playerId))
		return Script::YIELD_LAST;
	uint16_t sound = Script::ToLow16(L, 2);
	float x = Script::ToFloat(L, 3);
	float y = Script::ToFloat(L, 4);
	float z = Script::ToFloat(L, 5);
	Send(playerId, Calls::PlaySoundForPlayer{sound, x, y, z});
	return Script::YIELD_LAST;
}

// playWaveForPlayer(player, name)
static int sf_playWaveForPlayer(lua_State *L)
{
	return PlayWave(L, true, false);
}

// playWaveForAll(name)
static int sf_playWaveForAll(lua_State *L)
{
	return PlayWave(L, false, false);
}

// playWaveForPlayerAtPos(player, name, x, y, z)
static int sf_playWaveForPlayerAtPos(lua_State *L)
{
	return PlayWave(L, true, true);
}

// playWaveForAllAtPos(name, x, y, z)
static int sf_playWaveForAllAtPos(lua_State *L)
{
	return PlayWave(L, false, true);
}

// outputChatBox(text, byte1, byte2, byte3, byte4)
// outputChatBox(player, text, byte1, byte2, byte3, byte4)
static int sf_outputChatBox(lua_State *L)
{
	int count = Script::ArgCount(L);
	if (count != 5 && count != 6)
		return Script::NO_RESULT;
	int target = kToAll;
	int first = 1;
	if (count == 6)
	{
		uint8_t playerId = 0;
		if (!Script::CheckPlayer(L, 1, playerId))
			return Script::YIELD_LAST;
		target = playerId;
		first = 2;
	}
	size_t length = 0;
	const char *text = TextArgument(L, first, length);
	// Cut rather than let the length byte wrap: 256 bytes would arrive empty.
	length = std::min(length, kMaxChatLine);
	Calls::OutputChatBox line{ShortText(text, length), {}};
	for (int i = 0; i < 4; i++)
		line.colour[i] = Script::ToByte(L, first + 1 + i);
	Send(target, line);
	return Script::YIELD_LAST;
}

static const ScriptFunction kTextFunctions[] = {
    {"outputChatBox", sf_outputChatBox},
    {"gameTextForPlayer", sf_gameTextForPlayer},
    {"gameTextForAll", sf_gameTextForAll},
    {"clearGameTextForPlayer", sf_clearGameTextForPlayer},
    {"clearGameTextForAll", sf_clearGameTextForAll},
    {"playSoundForPlayer", sf_playSoundForPlayer},
    {"playWaveForPlayer", sf_playWaveForPlayer},
    {"playWaveForAll", sf_playWaveForAll},
    {"playWaveForPlayerAtPos", sf_playWaveForPlayerAtPos},
    {"playWaveForAllAtPos", sf_playWaveForAllAtPos},
};
const ScriptFamily g_textFunctions = SCRIPT_FAMILY(kTextFunctions);
