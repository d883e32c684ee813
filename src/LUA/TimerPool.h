#ifndef YOX_LUA_TIMERPOOL_H
#define YOX_LUA_TIMERPOOL_H

#include <cstdint>

#include "net/NetTypes.h"

// The script timers (global functions called by name after an interval, a
// number of times or without end) and the game clock, which advances one
// minute per second of real time.
class CTimerPool
{
public:
	static constexpr unsigned int kMaxTimers = 100;
	static constexpr unsigned int kMaxName = 255;
	static constexpr uint32_t kMinInterval = 50;
	static constexpr uint32_t kMaxInterval = 1000000;
	static constexpr uint32_t kMaxRuns = 1000000;

	CTimerPool();
	~CTimerPool();
	CTimerPool(const CTimerPool &) = delete;
	CTimerPool &operator=(const CTimerPool &) = delete;

	// A timer calling the global `name` every interval ms, runs times (0:
	// without end). The lowest free id, or -1: pool full, no script host, or
	// the name is no function now.
	int Add(const char *name, uint32_t interval, uint32_t runs);
	// Frees the slot; an id above 99 or a free slot changes nothing.
	void Remove(unsigned int id);
	// Once per main-loop iteration: one clock step when due, then each due
	// timer once. Nothing at all while there is no script host.
	void Process();
	// Milliseconds until Process has a clock step or a timer to run; 0 when
	// one is due now (a timer whose function is missing stays due).
	uint32_t MsUntilDue() const;

	// The next clock step shows hour:minute (cut to 23:59); until then the
	// clock shows the old time.
	void SetTime(uint8_t hour, uint8_t minute);
	uint8_t GetHour() const { return hour; }
	uint8_t GetMinute() const { return minute; }
	// Runs left of a counted timer (0 for an endless one or a free slot).
	uint32_t GetRemainingRuns(unsigned int id) const { return id < kMaxTimers ? remainingRuns[id] : 0; }

private:
	void Clear();
	void StepClock();
	void RunTimer(unsigned int id);

	uint8_t active[kMaxTimers];
	uint8_t endless[kMaxTimers];
	RakNetTime lastFire[kMaxTimers];
	uint32_t interval[kMaxTimers];
	uint32_t remainingRuns[kMaxTimers];
	char names[kMaxTimers][kMaxName + 1];
	// A number per Add, so that a run can tell its own timer from one that
	// its function created in the same slot.
	uint32_t serial[kMaxTimers];
	uint32_t lastSerial;
	uint8_t hour;
	uint8_t minute;
	uint16_t minuteOfDay; // 65535 only until the step after setting 00:00
	RakNetTime lastTick;
};

extern CTimerPool *g_timers;

#endif
