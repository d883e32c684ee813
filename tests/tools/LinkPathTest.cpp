// The link model on a clock of its own: what the drop-tail queue takes and
// when each datagram is due, jitter that keeps the order, and the seeded
// draws of loss, duplication and reordering.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "link/LinkPath.h"

namespace
{

const int64_t kNsPerMs = 1000000;

struct CArrival
{
	double atMs;
	size_t bytes;
	double dueMs; // -1: dropped at the queue
};

struct CQueueCase
{
	const char *name;
	uint64_t rate;
	uint64_t queueBytes;
	double delayMs;
	size_t poolSlots;
	std::vector<CArrival> arrivals;
};

// Rounds half up to whole nanoseconds for times that are not negative; for example, 2.5 ms becomes
// 2500000 ns.
int64_t Ns(double ms)
{
	return int64_t(ms * kNsPerMs + 0.5);
}

// A path on a pool of its own, with datagrams numbered in their first bytes.
class CPathBench
{
public:
	// pool and tally are declared before path, so they exist when Reset is given their addresses
	// and are destroyed after it; the destructor also clears the path first.
	explicit CPathBench(const CLinkDirection &direction, size_t slots = 4096, uint32_t seed = 1) : random(seed)
	{
		pool.Allocate(slots);
		path.Reset(direction, &pool, &tally);
	}
	~CPathBench() { path.Clear(); }

	int Offer(int64_t atNs, uint32_t number, size_t bytes)
	{
		// The buffer is at least four bytes so the number always fits, but the path is offered
		// only bytes of it.
		std::vector<unsigned char> data(std::max(bytes, sizeof(number)));
		std::memcpy(data.data(), &number, sizeof(number));
		// Passes on Offer's result: the queue cases expect 1 for a datagram that was taken and 0
		// for one that was dropped.
		return path.Offer(atNs, data.data(), bytes, random);
	}

	// The next datagram in due order: its number and due time; false when
	// none is left. It is not due a nanosecond earlier.
	bool Next(uint32_t &number, int64_t &dueNs, bool &duplicate)
	{
		dueNs = path.NextDueNs();
		if (dueNs == INT64_MAX)
			return false;
		// Taking one nanosecond before the due time must yield nothing, so no datagram is released
		// early.
		EXPECT_EQ(-1, path.TakeDue(dueNs - 1));
		int slot = path.TakeDue(dueNs);
		if (slot < 0)
			return false;
		std::memcpy(&number, pool.Bytes(slot), sizeof(number));
		duplicate = pool.Slot(slot).duplicate;
		// Each slot that is taken out is given back, so later offers find free slots.
		pool.Give(slot);
		return true;
	}

	CDatagramPool pool;
	CLinkTally tally;
	CLinkRandom random;
	CLinkPath path;
};

TEST(LinkPath, DropTailTakesExactlyWhatFitsAndSerialisesAtTheRate)
{
	// At 1000 bytes per second a 1000-byte datagram takes 1000 ms to leave, so a burst of five
	// into 3000 bytes is due at 1000, 2000 and 3000 ms, and the last two are dropped. With a queue
	// of 3500, adding 600 to the 3000 queued bytes would exceed it, while 500 just fits and is due
	// at 3500 ms.
	const std::vector<CQueueCase> cases = {
	    {"a burst past the queue",
	     1000,
	     3000,
	     0,
	     4096,
	     {{0, 1000, 1000}, {0, 1000, 2000}, {0, 1000, 3000}, {0, 1000, -1}, {0, 1000, -1}}},
	    {"a smaller one fits after a larger one did not",
	     1000,
	     3500,
	     0,
	     4096,
	     {{0, 1000, 1000}, {0, 1000, 2000}, {0, 1000, 3000}, {0, 600, -1}, {0, 500, 3500}}},
	    {"one larger than the whole queue", 1000, 500, 0, 4096, {{0, 600, -1}, {0, 400, 400}}},
	    {"a datagram is queued until its last byte has left",
	     1000,
	     2000,
	     10,
	     4096,
	     {{0, 1000, 1010}, {0, 1000, 2010}, {999, 1000, -1}, {1000, 1000, 3010}}},
	    {"an idle bottleneck starts at the arrival", 1000, 2000, 5, 4096, {{0, 500, 505}, {2000, 500, 2505}}},
	    {"an unlimited rate has no queue", 0, 100, 10, 4096, {{0, 1000, 10}, {0, 1000, 10}, {3, 1000, 13}}},
	    {"a datagram over a slot", 0, 65536, 0, 4096, {{0, 2048, 0}, {0, 2049, -1}}},
	    {"a full pool", 0, 65536, 1, 2, {{0, 100, 1}, {0, 100, 1}, {0, 100, -1}}},
	};
	// In the fourth case, at 999 ms the first datagram has not fully left, so 2000 bytes are
	// queued and the third is dropped. At 1000 ms it has left, so the fourth is due at 2000 + 1000
	// + 10 = 3010 ms. An idle queue starts at the arrival: 2000 + 500 + 5 = 2505 ms.
	for (const CQueueCase &c : cases)
	{
		SCOPED_TRACE(c.name);
		CLinkDirection direction;
		direction.rate = c.rate;
		direction.queueBytes = c.queueBytes;
		direction.delayMs = c.delayMs;
		CPathBench bench(direction, c.poolSlots);
		std::vector<double> wanted;
		uint64_t dropped = 0, most = 0, queued = 0;
		for (uint32_t i = 0; i < c.arrivals.size(); i++)
		{
			const CArrival &a = c.arrivals[i];
			EXPECT_EQ(a.dueMs < 0 ? 0 : 1, bench.Offer(Ns(a.atMs), i, a.bytes)) << "datagram " << i;
			if (a.dueMs < 0)
				dropped++;
			else
				wanted.push_back(a.dueMs);
			// The peak is tracked only when there is a rate, because with rate 0 the test expects
			// maxQueueBytes to stay 0.
			if (c.rate > 0)
				most = std::max(most, bench.path.QueuedBytes());
			queued = bench.path.QueuedBytes();
		}
		// After the offers, the tally's queued bytes must match what the path reports.
		EXPECT_EQ(queued, bench.tally.queuedBytes.load());
		uint32_t number;
		int64_t dueNs;
		bool duplicate;
		std::vector<double> got;
		// The size bound ends the loop even if Next kept returning datagrams.
		while (got.size() <= c.arrivals.size() && bench.Next(number, dueNs, duplicate))
		{
			// Each datagram carries its own index, so its due time is checked against its own
			// entry as well as in due order.
			EXPECT_EQ(c.arrivals[number].dueMs, double(dueNs) / kNsPerMs);
			got.push_back(double(dueNs) / kNsPerMs);
		}
		EXPECT_EQ(wanted, got);
		CLinkCounters counters = bench.tally.Read();
		EXPECT_EQ(dropped, counters.droppedQueue);
		EXPECT_EQ(c.arrivals.size(), counters.datagramsIn);
		EXPECT_EQ(most, counters.maxQueueBytes);
		EXPECT_EQ(0u, counters.queuedBytes);
		EXPECT_EQ(0u, counters.lost);
	}
}

// Datagrams every 0.05 ms through a 10 ms delay and a jitter of 0 to 20 ms.
struct COrderRun
{
	std::vector<uint32_t> order;
	int64_t mostExtraNs = 0; // the largest wait past the delay
	int64_t leastExtraNs = INT64_MAX;
	CLinkCounters counters;
};

COrderRun RunJittered(double reorderPercent)
{
	// Datagrams are 50 µs apart and jitter reaches 20 ms, so independent jitter draws would often
	// put later datagrams ahead of earlier ones; keeping the order has to come from the path.
	const uint32_t kCount = 2000;
	const int64_t kSpacingNs = 50000;
	CLinkDirection direction;
	direction.delayMs = 10;
	direction.jitterMs = 20;
	direction.reorderPercent = reorderPercent;
	CPathBench bench(direction);
	for (uint32_t i = 0; i < kCount; i++)
		bench.Offer(i * kSpacingNs, i, 100);
	COrderRun run;
	uint32_t number;
	int64_t dueNs;
	bool duplicate;
	while (run.order.size() < kCount && bench.Next(number, dueNs, duplicate))
	{
		run.order.push_back(number);
		// extra is the wait beyond the send time plus the 10 ms delay; for example, datagram 3,
		// sent at 0.15 ms and due at 12.15 ms, has 2 ms extra.
		int64_t extra = dueNs - int64_t(number) * kSpacingNs - 10 * kNsPerMs;
		run.mostExtraNs = std::max(run.mostExtraNs, extra);
		run.leastExtraNs = std::min(run.leastExtraNs, extra);
	}
	run.counters = bench.tally.Read();
	return run;
}

TEST(LinkPath, JitterKeepsTheOrderUnlessReorderingIsAsked)
{
	COrderRun kept = RunJittered(0);
	ASSERT_EQ(2000u, kept.order.size());
	for (uint32_t i = 0; i < kept.order.size(); i++)
		ASSERT_EQ(i, kept.order[i]);
	EXPECT_GE(kept.leastExtraNs, 0);
	// Over 2000 draws, the largest extra must exceed 15 ms yet stay within the 20 ms jitter, and
	// no datagram may be due before the delay has passed.
	EXPECT_GT(kept.mostExtraNs, 15 * kNsPerMs);
	EXPECT_LE(kept.mostExtraNs, 20 * kNsPerMs);
	EXPECT_EQ(0u, kept.counters.reordered);

	// A reordered datagram is passed by later ones; the rest keep their order.
	COrderRun reordered = RunJittered(10);
	ASSERT_EQ(2000u, reordered.order.size());
	// passed counts datagrams taken after a higher-numbered one, that is, the ones that were
	// overtaken.
	uint64_t passed = 0;
	uint32_t highest = 0;
	for (uint32_t number : reordered.order)
	{
		if (number < highest)
			passed++;
		highest = std::max(highest, number);
	}
	// 10 percent of 2000 is 200. Every overtaken datagram must be a reordered one, and more than
	// half of the reordered ones must actually be overtaken.
	EXPECT_NEAR(200.0, double(reordered.counters.reordered), 60.0);
	EXPECT_GT(passed, reordered.counters.reordered / 2);
	EXPECT_LE(passed, reordered.counters.reordered);
}

struct CDrawCase
{
	double lossPercent;
	double duplicatePercent;
	double reorderPercent;
	uint32_t seed;
};

TEST(LinkPath, SeededLossDuplicationAndReorderingMatchTheirSettings)
{
	// Uses 10000 datagrams of 64 bytes, 1 µs apart, with no rate limit, a 1 ms delay and a
	// 16384-slot pool.
	const uint32_t kCount = 10000;
	const std::vector<CDrawCase> cases = {
	    {10, 0, 0, 1}, {0, 5, 0, 2}, {2.5, 1, 3, 3}, {50, 50, 50, 4}, {0.1, 0, 0, 5}, {100, 0, 0, 6}, {0, 100, 100, 7},
	};
	for (const CDrawCase &c : cases)
	{
		SCOPED_TRACE(testing::Message() << "loss " << c.lossPercent << " dup " << c.duplicatePercent << " reorder "
		                                << c.reorderPercent);
		CLinkDirection direction;
		direction.lossPercent = c.lossPercent;
		direction.duplicatePercent = c.duplicatePercent;
		direction.reorderPercent = c.reorderPercent;
		direction.delayMs = 1;
		CPathBench bench(direction, 16384, c.seed);
		for (uint32_t i = 0; i < kCount; i++)
			bench.Offer(int64_t(i) * 1000, i, 64);
		uint64_t taken = 0, duplicates = 0;
		uint32_t number;
		int64_t dueNs;
		bool duplicate;
		// The count bound keeps the loop finite.
		while (taken < kCount && bench.Next(number, dueNs, duplicate))
		{
			taken++;
			duplicates += duplicate ? 1 : 0;
		}
		CLinkCounters counters = bench.tally.Read();
		// Every offered datagram must be either lost or taken out.
		EXPECT_EQ(kCount, counters.lost + taken);
		EXPECT_EQ(duplicates, counters.duplicated);
		// About one point of tolerance: the draws of one seed are fixed.
		EXPECT_NEAR(c.lossPercent, 100.0 * double(counters.lost) / kCount, 1.0);
		if (taken > 0)
		{
			EXPECT_NEAR(c.duplicatePercent, 100.0 * double(duplicates) / double(taken), 1.5);
			EXPECT_NEAR(c.reorderPercent, 100.0 * double(counters.reordered) / double(taken), 1.5);
		}
		EXPECT_EQ(0u, counters.droppedQueue);
	}
}

} // namespace
