// Script timers and the game clock, on the test's clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LUA/TimerPool.h"
#include "LuaHostFixture.h"

namespace
{

// Each test gets a fresh timer pool and two recording handlers, tick and other, whose calls
// TakeCalls returns.
class TimerTest : public CLuaHostTest
{
protected:
	void SetUp() override
	{
		CLuaHostTest::SetUp();
		NewPool();
		ASSERT_EQ(Lua("tick = record('tick') other = record('other')"), "");
	}

	void NewPool()
	{
		// Deleting the old pool drops any timers that an earlier case created.
		delete g_timers;
		g_timers = new CTimerPool;
	}

	// One main-loop step at the given time.
	void StepAt(RakNetTime now)
	{
		// One pass at the given time; a jump over many intervals is still a single pass.
		g_testNow = now;
		g_timers->Process();
	}

	// Counts the recorded calls and clears them.
	size_t Ticks() { return TakeCalls().size(); }
};

class ClockTest : public TimerTest
{
protected:
	// getServerTime returns hour and minute, which the Lua helper joins as "h,m".
	std::string Time() { return Lua("return getServerTime()"); }
};

struct IntervalCase
{
	// The interval text passed to createTimer; start is the clock at creation and effective is the
	// interval the pool actually uses.
	const char *interval;
	RakNetTime start;
	RakNetTime effective;
};

TEST_F(TimerTest, IntervalsAreClampedAndRunAfterMoreThanTheInterval)
{
	// Below 50 becomes 50, and negative or above 1000000 becomes 1000000, so "-5" waits 1000000.
	// In the last case 4294967200 + 100 wraps to 4 on the 32-bit clock.
	const IntervalCase cases[] = {
	    {"0", 1000, 50},           {"50", 1000, 50},           {"120", 1000, 120},
	    {"-5", 1000, 1000000},     {"2000000", 1000, 1000000}, {"1000000", 1000, 1000000},
	    {"100", 4294967200u, 100}, // across the wrap of the 32-bit clock
	};
	for (const IntervalCase &c : cases)
	{
		SCOPED_TRACE(c.interval);
		g_testNow = c.start;
		NewPool();
		ASSERT_EQ(Lua(std::string("return createTimer('tick', ") + c.interval + ", 0)"), "0");
		// Nothing runs at exactly start + effective and the run comes one later, so a timer needs
		// strictly more than its interval.
		StepAt(c.start + c.effective);
		EXPECT_EQ(Ticks(), 0u);
		StepAt(c.start + c.effective + 1);
		EXPECT_EQ(Ticks(), 1u);
	}
}

TEST_F(TimerTest, CountedTimersEndAndFreeTheirId)
{
	ASSERT_EQ(Lua("return createTimer('tick', 100, 3)"), "0");
	// Ids are the lowest free slots: the first timer is 0 and the second is 1.
	ASSERT_EQ(Lua("return createTimer('other', 100, 0)"), "1");
	RakNetTime now = 1000;
	for (int run = 1; run <= 3; run++)
	{
		// 101 exceeds the 100 interval at each step; tick comes before other in id order.
		now += 101;
		StepAt(now);
		EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"tick()", "other()"})) << "run " << run;
	}
	// The endless one goes on; the counted one is gone and its id free.
	now += 101;
	StepAt(now);
	EXPECT_EQ(TakeCalls(), std::vector<std::string>{"other()"});
	// Id 0 freed by the ended timer is reused; the next free one is 2.
	EXPECT_EQ(Lua("return createTimer('tick', 100, 1)"), "0");
	EXPECT_EQ(Lua("return createTimer('tick', 100, 1)"), "2");
}

TEST_F(TimerTest, RunCountsAreCappedAndNegativeIsNotEndless)
{
	// -1 and 2000000 are both capped to 1000000 runs; 0 is endless and reports 0 remaining.
	ASSERT_EQ(Lua("return createTimer('tick', 50, -1)"), "0");
	ASSERT_EQ(Lua("return createTimer('tick', 50, 2000000)"), "1");
	ASSERT_EQ(Lua("return createTimer('tick', 50, 0)"), "2");
	EXPECT_EQ(g_timers->GetRemainingRuns(0), 1000000u);
	EXPECT_EQ(g_timers->GetRemainingRuns(1), 1000000u);
	EXPECT_EQ(g_timers->GetRemainingRuns(2), 0u);
	// 1051 is 51 after the timers were created at 1000, past the interval of 50, so all three run;
	// the capped one drops to 999999 and the endless one stays at 0.
	StepAt(1051);
	EXPECT_EQ(Ticks(), 3u);
	EXPECT_EQ(g_timers->GetRemainingRuns(0), 999999u);
	EXPECT_EQ(g_timers->GetRemainingRuns(2), 0u);
}

TEST_F(TimerTest, EachTimerRunsAtMostOncePerStep)
{
	ASSERT_EQ(Lua("return createTimer('tick', 50, 0)"), "0");
	// 500 late still gives a single run.
	StepAt(1000 + 500);
	EXPECT_EQ(Ticks(), 1u);
	// The next run counts from the previous one, not from the creation.
	StepAt(1000 + 550);
	EXPECT_EQ(Ticks(), 0u);
	StepAt(1000 + 551);
	EXPECT_EQ(Ticks(), 1u);
}

TEST_F(TimerTest, CreateTimerRefusals)
{
	// An unknown or empty function name gives -1; a non-string name or a wrong argument count
	// returns nothing at all.
	EXPECT_EQ(Lua("return createTimer('undefinedFunction', 100, 1)"), "-1");
	EXPECT_EQ(Lua("return createTimer('', 100, 1)"), "-1");
	EXPECT_EQ(Lua("return select('#', createTimer({}, 100, 1))"), "0");
	EXPECT_EQ(Lua("return select('#', createTimer('tick', 100))"), "0");
	EXPECT_EQ(Lua("return select('#', createTimer('tick', 100, 1, 1))"), "0");
	// The hundred timers take ids 0..99; the next is refused with -1.
	ASSERT_EQ(Lua("for i = 1, 100 do assert(createTimer('tick', 100, 0) == i - 1) end"), "");
	EXPECT_EQ(Lua("return createTimer('tick', 100, 0)"), "-1");
}

TEST_F(TimerTest, DestroyTimer)
{
	ASSERT_EQ(Lua("return createTimer('tick', 100, 0)"), "0");
	// Ids the pool does not have change nothing; the answer is the argument.
	EXPECT_EQ(Lua("return destroyTimer(100)"), "100");
	EXPECT_EQ(Lua("return destroyTimer(255)"), "255");
	// Only id 0 exists, so destroying 1 leaves the timer that runs at 1101.
	EXPECT_EQ(Lua("return destroyTimer(1)"), "1");
	StepAt(1101);
	EXPECT_EQ(Ticks(), 1u);
	// 256 is the byte 0.
	EXPECT_EQ(Lua("return destroyTimer(256)"), "256");
	StepAt(1500);
	EXPECT_EQ(Ticks(), 0u);
	EXPECT_EQ(Lua("return createTimer('tick', 100, 0)"), "0");
}

TEST_F(TimerTest, ATimerThatRecreatesItselfKeepsTheNewTimer)
{
	// again destroys its own timer and creates one with a 200 interval and two runs, which takes
	// the freed slot 0.
	ASSERT_EQ(Lua("function again() calls[#calls + 1] = 'again' destroyTimer(id) id = createTimer('again', 200, 2) end "
	              "id = createTimer('again', 100, 1)"),
	          "");
	StepAt(1101);
	EXPECT_EQ(Ticks(), 1u);
	// The old timer had one run; the new one in its slot keeps its two.
	EXPECT_EQ(Lua("return id"), "0");
	EXPECT_EQ(g_timers->GetRemainingRuns(0), 2u);
	// 1301 is exactly 200 after the run at 1101, so the new timer waits until 1302.
	StepAt(1301);
	EXPECT_EQ(Ticks(), 0u);
	StepAt(1302);
	EXPECT_EQ(Ticks(), 1u);
}

TEST_F(TimerTest, ATimerThatDestroysItselfStaysFree)
{
	// The timer frees its own slot while it runs; the pool must not restore it, so nothing runs at
	// 2000 and id 0 is free.
	ASSERT_EQ(Lua("function once() calls[#calls + 1] = 'once' destroyTimer(0) end "
	              "return createTimer('once', 100, 0)"),
	          "0");
	StepAt(1101);
	EXPECT_EQ(Ticks(), 1u);
	StepAt(2000);
	EXPECT_EQ(Ticks(), 0u);
	EXPECT_EQ(Lua("return createTimer('tick', 100, 0)"), "0");
}

TEST_F(TimerTest, AnErroringTimerIsLoggedAndCountsAsARun)
{
	ASSERT_EQ(Lua("function broken() error('the timer broke') end "
	              "createTimer('broken', 100, 2) createTimer('tick', 100, 1)"),
	          "");
	// The broken timer's error is logged without changing the stack or stopping tick in the same
	// pass, and it still uses a run: 2 become 1.
	int top = lua_gettop(L());
	StepAt(1101);
	EXPECT_EQ(lua_gettop(L()), top);
	EXPECT_EQ(TakeCalls(), std::vector<std::string>{"tick()"});
	EXPECT_NE(Log().find("the timer broke"), std::string::npos);
	EXPECT_EQ(g_timers->GetRemainingRuns(0), 1u);
}

TEST_F(TimerTest, AMissingFunctionWaitsWithoutUsingARun)
{
	ASSERT_EQ(Lua("return createTimer('tick', 100, 1)"), "0");
	// With tick nil the timer is due but cannot run; it keeps its run through both passes.
	ASSERT_EQ(Lua("saved = tick tick = nil"), "");
	StepAt(1101);
	StepAt(1500);
	EXPECT_EQ(g_timers->GetRemainingRuns(0), 1u);
	ASSERT_EQ(Lua("tick = saved"), "");
	StepAt(1501);
	EXPECT_EQ(Ticks(), 1u);
	// The one run was used at 1501, so the timer ended and id 0 is free.
	EXPECT_EQ(Lua("return createTimer('tick', 100, 1)"), "0");
}

TEST_F(TimerTest, WithoutAHostNothingRunsAndTheClockStands)
{
	ASSERT_EQ(Lua("return createTimer('tick', 100, 0)"), "0");
	StopHost();
	// With no host, Add refuses and the passes neither run timers nor move the clock from 12:00.
	EXPECT_EQ(g_timers->Add("tick", 100, 0), -1);
	StepAt(5000);
	StepAt(10000);
	EXPECT_EQ(g_timers->GetHour(), 12);
	EXPECT_EQ(g_timers->GetMinute(), 0);
	// A new host meets the pool as it was left (the restart replaces both).
	StartHost();
	// The new host has a new Lua state, so tick must be recorded again before the pass.
	ASSERT_EQ(Lua("tick = record('tick')"), "");
	StepAt(10001);
	EXPECT_EQ(Ticks(), 1u);
	EXPECT_EQ(g_timers->GetMinute(), 1);
}

TEST_F(ClockTest, StartsAtNoonAndStepsOneMinuteAfterMoreThanASecond)
{
	EXPECT_EQ(Time(), "12,0");
	// 2000 is exactly 1000 after the start, so no minute passes; 2001 is past it.
	StepAt(2000);
	EXPECT_EQ(Time(), "12,0");
	StepAt(2001);
	EXPECT_EQ(Time(), "12,1");
	// Lost time is not caught up.
	StepAt(10000);
	// The long gap from 2001 to 10000 still adds only one minute.
	EXPECT_EQ(Time(), "12,2");
	EXPECT_EQ(Lua("return select('#', getServerTime(1))"), "0");
}

TEST_F(ClockTest, SetServerTimeShowsAtTheNextStep)
{
	// setServerTime returns the minute it was given; 25 and 70 show as 23,59 at the next pass, and
	// the pass after that rolls over to 0,0.
	EXPECT_EQ(Lua("return setServerTime(25, 70)"), "70");
	EXPECT_EQ(Time(), "12,0");
	StepAt(2001);
	EXPECT_EQ(Time(), "23,59");
	StepAt(3002);
	EXPECT_EQ(Time(), "0,0");
	StepAt(4003);
	EXPECT_EQ(Time(), "0,1");

	// The new time replaces the current 0,1 only at the next pass.
	EXPECT_EQ(Lua("return setServerTime(0, 0)"), "0");
	EXPECT_EQ(Time(), "0,1");
	StepAt(5004);
	EXPECT_EQ(Time(), "0,0");

	EXPECT_EQ(Lua("return setServerTime(6, 30)"), "30");
	StepAt(6005);
	EXPECT_EQ(Time(), "6,30");
	// With one argument nothing is returned and nothing is set, so the clock steps on from 6,30 to
	// 6,31.
	EXPECT_EQ(Lua("return select('#', setServerTime(1))"), "0");
	StepAt(7006);
	EXPECT_EQ(Time(), "6,31");
}

} // namespace
