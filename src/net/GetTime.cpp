#include "net/GetTime.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace RakNet
{

namespace
{

std::atomic<TimeSource> g_timeSource{nullptr};

std::chrono::steady_clock::time_point Epoch()
{
	static const std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
	return epoch;
}

} // namespace

RakNetTime GetTime()
{
	// The epoch is fixed by the first call even while a hook is installed, so
	// removing the hook later gives a clock counted from that first call.
	std::chrono::steady_clock::time_point epoch = Epoch();
	TimeSource source = g_timeSource.load(std::memory_order_acquire);
	if (source != nullptr)
		return source();
	auto elapsed = std::chrono::steady_clock::now() - epoch;
	auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
	// Wraps after about 49 days; callers compare with unsigned differences.
	return static_cast<RakNetTime>(static_cast<uint64_t>(ms));
}

void SetTimeSource(TimeSource source)
{
	g_timeSource.store(source, std::memory_order_release);
}

} // namespace RakNet

void RakSleep(unsigned int ms)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
