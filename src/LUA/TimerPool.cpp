#include "LUA/TimerPool.h"

#include <cstdint>
#include <cstring>

#include "LUA/ScriptHost.h"
#include "net/GetTime.h"

CTimerPool *g_timers = nullptr;

static const uint16_t kMinutesPerDay = 1440;

CTimerPool::CTimerPool()
{
	Clear();
	minuteOfDay = 12 * 60;
	hour = 12;
	minute = 0;
	lastTick = RakNet::GetTime();
}

CTimerPool::~CTimerPool()
{
	Clear();
}

void CTimerPool::Clear()
{
	std::memset(active, 0, sizeof(active));
	std::memset(endless, 0, sizeof(endless));
	std::memset(lastFire, 0, sizeof(lastFire));
	std::memset(interval, 0, sizeof(interval));
	std::memset(remainingRuns, 0, sizeof(remainingRuns));
	std::memset(names, 0, sizeof(names));
	std::memset(serial, 0, sizeof(serial));
	lastSerial = 0;
	hour = 0;
	minute = 0;
	minuteOfDay = 0;
	lastTick = 0;
}

int CTimerPool::Add(const char *name, uint32_t newInterval, uint32_t runs)
{
	unsigned int id = 0;
	while (id < kMaxTimers && active[id])
		id++;
	if (id == kMaxTimers || !g_scriptHost)
		return -1;
	if (newInterval < kMinInterval)
		newInterval = kMinInterval;
	else if (newInterval > kMaxInterval)
		newInterval = kMaxInterval;
	if (!name)
		return -1;
	// The stored copy is what every run looks up, so check that one.
	char copy[kMaxName + 1];
	size_t length = strnlen(name, kMaxName);
	std::memcpy(copy, name, length);
	copy[length] = 0;
	lua_State *L = g_scriptHost->GetState();
	if (!ScriptPushFunction(L, copy))
		return -1;
	lua_pop(L, 1);

	std::memcpy(names[id], copy, length + 1);
	lastFire[id] = RakNet::GetTime();
	interval[id] = newInterval;
	remainingRuns[id] = runs > kMaxRuns ? kMaxRuns : runs;
	endless[id] = runs == 0;
	serial[id] = ++lastSerial;
	active[id] = 1;
	return int(id);
}

void CTimerPool::Remove(unsigned int id)
{
	if (id >= kMaxTimers || !active[id])
		return;
	active[id] = 0;
	endless[id] = 0;
	lastFire[id] = 0;
	interval[id] = 0;
	remainingRuns[id] = 0;
	std::memset(names[id], 0, sizeof(names[id]));
	serial[id] = 0;
}

void CTimerPool::SetTime(uint8_t newHour, uint8_t newMinute)
{
	if (newHour > 23)
		newHour = 23;
	if (newMinute > 59)
		newMinute = 59;
	// One before: the next step lands on it (00:00 wraps to 65535, which the
	// step turns into 0).
	minuteOfDay = uint16_t(newHour * 60 + newMinute - 1);
}

void CTimerPool::Process()
{
	if (!g_scriptHost)
		return;
	StepClock();
	for (unsigned int id = 0; id < kMaxTimers; id++)
		if (active[id] && RakNet::GetTime() - lastFire[id] > interval[id])
			RunTimer(id);
}

// Process acts once more than the interval has passed.
static uint32_t MsUntil(RakNetTime last, uint32_t interval, RakNetTime now)
{
	uint32_t waited = now - last;
	return waited > interval ? 0 : interval + 1 - waited;
}

uint32_t CTimerPool::MsUntilDue() const
{
	if (!g_scriptHost)
		return UINT32_MAX; // Process does nothing without one
	RakNetTime now = RakNet::GetTime();
	uint32_t soonest = MsUntil(lastTick, 1000, now);
	for (unsigned int id = 0; id < kMaxTimers; id++)
		if (active[id] && soonest > 0)
		{
			uint32_t due = MsUntil(lastFire[id], interval[id], now);
			if (due < soonest)
				soonest = due;
		}
	return soonest;
}

// At most one minute per call, counted from this step: lost time is not
// caught up.
void CTimerPool::StepClock()
{
	RakNetTime now = RakNet::GetTime();
	if (now - lastTick <= 1000)
		return;
	if (minuteOfDay >= kMinutesPerDay - 1)
		minuteOfDay = 0;
	else
		minuteOfDay++;
	hour = uint8_t(minuteOfDay / 60);
	minute = uint8_t(minuteOfDay % 60);
	lastTick = now;
}

void CTimerPool::RunTimer(unsigned int id)
{
	lua_State *L = g_scriptHost->GetState();
	// A missing function leaves the timer waiting until it exists again.
	if (!ScriptPushFunction(L, names[id]))
		return;
	uint32_t fired = serial[id];
	ScriptProtectedCall(L, 0);
	// The function may have destroyed its timer, or made a new one here.
	if (!active[id] || serial[id] != fired)
		return;
	lastFire[id] = RakNet::GetTime();
	if (endless[id])
		return;
	if (--remainingRuns[id] == 0)
		Remove(id);
}
