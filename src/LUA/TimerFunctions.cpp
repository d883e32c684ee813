// Script timers and the game clock.
#include "LUA/ScriptArgs.h"
#include "LUA/ScriptFunctions.h"
#include "LUA/TimerPool.h"

// createTimer(functionName, interval, runs)
static int sf_createTimer(lua_State *L)
{
	// Any argument count other than three gives no result and creates nothing.
	if (Script::ArgCount(L) != 3)
		return Script::NO_RESULT;
	const char *name = Script::ToText(L, 1);
	if (!name)
		return Script::NO_RESULT;
	// Add clamps the interval to 50 to 1000000 ms. A runs of 0 makes the timer endless, and more
	// than 1000000 is cut.
	uint32_t interval = Script::To32(L, 2);
	uint32_t runs = Script::To32(L, 3);
	// The slot id, or -1 when there is no pool, the pool is full, there is no script host, or the
	// name is no function now.
	return Script::ReturnNumber(L, g_timers ? g_timers->Add(name, interval, runs) : -1);
}

// destroyTimer(id)
static int sf_destroyTimer(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	// Remove ignores an id above 99 or a free slot.
	uint8_t id = Script::ToByte(L, 1);
	if (g_timers)
		g_timers->Remove(id);
	return Script::YIELD_LAST;
}

// setServerTime(hour, minute)
static int sf_setServerTime(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	uint8_t hour = Script::ToByte(L, 1);
	uint8_t minute = Script::ToByte(L, 2);
	// The clock shows the new time only after its next step, cut to 23:59.
	if (g_timers)
		g_timers->SetTime(hour, minute);
	return Script::YIELD_LAST;
}

// getServerTime()
static int sf_getServerTime(lua_State *L)
{
	if (Script::ArgCount(L) != 0 || !g_timers)
		return Script::NO_RESULT;
	lua_pushnumber(L, g_timers->GetHour());
	lua_pushnumber(L, g_timers->GetMinute());
	return 2;
}

static const ScriptFunction kTimerFunctions[] = {
    {"setServerTime", sf_setServerTime},
    {"getServerTime", sf_getServerTime},
    {"createTimer", sf_createTimer},
    {"destroyTimer", sf_destroyTimer},
};
const ScriptFamily g_timerFunctions = SCRIPT_FAMILY(kTimerFunctions);
