#include "net/peer/CycleTimer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <thread>

// steady_clock is CLOCK_MONOTONIC: its time points are the timer's.
CCycleTimer::CCycleTimer() : fd(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC)) {}

CCycleTimer::~CCycleTimer()
{
	if (fd >= 0)
		close(fd);
}

void CCycleTimer::ArmAt(Clock::time_point at)
{
	// A time of 0 would disarm the timer: the earliest is 1 ns.
	int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
	if (ns < 1)
		ns = 1;
	armedNs = ns;
	if (fd < 0)
		return;
	itimerspec spec = {};
	spec.it_value.tv_sec = time_t(ns / 1000000000);
	spec.it_value.tv_nsec = long(ns % 1000000000);
	timerfd_settime(fd, TFD_TIMER_ABSTIME, &spec, nullptr);
}

void CCycleTimer::Wait()
{
	if (fd < 0)
	{
		std::this_thread::sleep_until(Clock::time_point(std::chrono::nanoseconds(armedNs.load())));
		return;
	}
	uint64_t expirations = 0;
	// An error (a signal) ends the wait early: the caller looks again.
	ssize_t got = read(fd, &expirations, sizeof expirations);
	(void)got;
}
