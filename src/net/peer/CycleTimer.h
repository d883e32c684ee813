#ifndef YOX_NET_CYCLETIMER_H
#define YOX_NET_CYCLETIMER_H

// When the network thread of a peer next wakes. While the program waits for
// messages it runs the cycles itself, and moves this time on past each one:
// a kernel timer re-armed with one call, so that the thread sleeps through
// the cycles the program runs rather than waking for each to find it done
// (a wake-up of a thread costs tens of microseconds on a virtual machine).
// Either thread may arm it; the thread waits on it.

#include <atomic>
#include <chrono>
#include <cstdint>

class CCycleTimer
{
public:
	using Clock = std::chrono::steady_clock;

	CCycleTimer();
	~CCycleTimer();
	CCycleTimer(const CCycleTimer &) = delete;
	CCycleTimer &operator=(const CCycleTimer &) = delete;

	// The next Wait returns at this time, at once if it has passed; a later
	// call moves the time, also for a Wait in progress.
	void ArmAt(Clock::time_point at);
	// Sleeps until the time armed last (or a signal).
	void Wait();

private:
	int fd;
	// For a machine without the kernel timer: Wait sleeps until it, and
	// does not see the time moved meanwhile.
	std::atomic<int64_t> armedNs{0};
};

#endif
