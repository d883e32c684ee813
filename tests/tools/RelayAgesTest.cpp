#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "client/RelayAges.h"
#include "tools/TestPeer.h"

namespace
{

using Clock = std::chrono::steady_clock;

const Clock::time_point kNow = Clock::time_point(std::chrono::hours(100));

uint64_t MicrosecondsOf(Clock::time_point time)
{
	return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count());
}

// A relay arriving at kNow, less its last cut bytes; stamp 0 leaves the
// record unstamped.
CClientEvent Relay(unsigned char id, uint8_t sender, uint64_t stamp, size_t cut = 0)
{
	CClientEvent event;
	event.kind = CClientEvent::kRaw;
	event.code = id;
	event.bytes = OnFootRelay(sender, stamp, id);
	event.bytes.resize(event.bytes.size() - cut);
	event.bits = BitSize_t(event.bytes.size() * 8);
	event.time = kNow;
	return event;
}

uint64_t AgedUs(uint64_t ageUs)
{
	return MicrosecondsOf(kNow) - ageUs;
}

TEST(RelayAges, CountsStampedOnFootRelaysOnly)
{
	const struct
	{
		const char *name;
		CClientEvent event;
		int counted;
	} kCases[] = {
	    {"sender in a nibble", Relay(92, 3, AgedUs(99500)), 1},
	    // Nine bits of sender: the record starts off the byte boundary.
	    {"sender in a byte", Relay(92, 200, AgedUs(299500)), 1},
	    {"stamped after the arrival", Relay(92, 4, MicrosecondsOf(kNow) + 500), 1},
	    {"no stamp", Relay(92, 3, 0), 0},
	    {"record cut short", Relay(92, 3, AgedUs(1000), 1), 0},
	    {"another message", Relay(93, 3, AgedUs(1000)), 0},
	};
	CRelayAges ages;
	ages.Start(kNow, 0);
	for (const auto &c : kCases)
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(c.counted, ages.Note(c.event));
	}
	CClientEvent call = Relay(92, 3, AgedUs(1000));
	call.kind = CClientEvent::kRpc;
	EXPECT_EQ(0, ages.Note(call));
	// Ages 0, 99.5 and 299.5 ms in 1 ms buckets: the median's bucket ends at
	// 100 ms; the top one is capped by the exact maximum.
	EXPECT_EQ("ages count=3 p50_ms=100.0 p99_ms=299.5 max_ms=299.5", ages.Summary());
}

TEST(RelayAges, CountsOnlyOnceStartedAndPastTheSkippedTime)
{
	CRelayAges ages;
	CClientEvent relay = Relay(92, 3, AgedUs(5000));
	EXPECT_FALSE(ages.IsOn());
	EXPECT_EQ(-1, ages.Note(relay));

	ages.Start(kNow - std::chrono::milliseconds(999), 1000);
	EXPECT_EQ(0, ages.Note(relay));
	EXPECT_EQ("ages count=0 p50_ms=- p99_ms=- max_ms=-", ages.Summary());
	ages.Start(kNow - std::chrono::milliseconds(1000), 1000);
	EXPECT_EQ(1, ages.Note(relay));
	// A new start forgets what was counted.
	ages.Start(kNow, 0);
	EXPECT_EQ("ages count=0 p50_ms=- p99_ms=- max_ms=-", ages.Summary());
}

} // namespace
