#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "net/peer/CycleTimer.h"

namespace
{

using Clock = CCycleTimer::Clock;
using std::chrono::milliseconds;

// How long a Wait took, in ms; a wait past a second is released (and
// counted as such) so that a timer that never fires cannot hang the test.
long long TimedWait(CCycleTimer &timer)
{
	Clock::time_point start = Clock::now();
	std::future<void> waited = std::async(std::launch::async, [&] { timer.Wait(); });
	if (waited.wait_for(std::chrono::seconds(1)) != std::future_status::ready)
	{
		timer.ArmAt(Clock::now());
		waited.wait();
	}
	return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

} // namespace

// A time that has passed, even the clock's zero (which would disarm the
// kernel's timer and leave the network thread asleep for good), ends the
// wait at once; a future one ends it then.
TEST(CycleTimer, WaitsUntilTheTimeArmedAndNoLonger)
{
	CCycleTimer timer;
	timer.ArmAt(Clock::now() - milliseconds(5));
	EXPECT_LT(TimedWait(timer), 500) << "a passed time";
	timer.ArmAt(Clock::time_point());
	EXPECT_LT(TimedWait(timer), 500) << "the clock's zero";
	timer.ArmAt(Clock::now() + milliseconds(60));
	long long waited = TimedWait(timer);
	EXPECT_GE(waited, 55);
	EXPECT_LT(waited, 900);
}

// The program moves the time on while the network thread sleeps: the
// thread sleeps on until the new time, and wakes sooner when it is moved
// closer.
TEST(CycleTimer, AMoveReachesAWaitInProgress)
{
	CCycleTimer timer;
	Clock::time_point start = Clock::now();
	timer.ArmAt(start + milliseconds(300));
	std::future<void> waited = std::async(std::launch::async, [&] { timer.Wait(); });
	std::this_thread::sleep_for(milliseconds(10));
	Clock::time_point moved = Clock::now();
	timer.ArmAt(start + milliseconds(600));
	// (A machine too slow to move it well before the old time proves
	// nothing here.)
	if (moved < start + milliseconds(250))
	{
		EXPECT_EQ(waited.wait_until(start + milliseconds(450)), std::future_status::timeout) << "woke at the old time";
	}
	timer.ArmAt(Clock::now());
	ASSERT_EQ(waited.wait_for(std::chrono::seconds(1)), std::future_status::ready) << "not woken by the move closer";
}
