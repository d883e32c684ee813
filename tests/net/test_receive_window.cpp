// The receive window as CReliabilityLayer drives it (Check, then Mark what
// Check called new; Expire at every update of the connection) against forged
// message numbers and against a lossy peer that runs for minutes.

#include "net/reliability/ReceiveWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

namespace
{

// The connection's update period: Expire runs that often.
const RakNetTime kUpdateMs = 10;

// Deterministic pseudo-random numbers (xorshift32).
class CPseudoRandom
{
public:
	explicit CPseudoRandom(uint32_t seed) : state(seed ? seed : 1) {}
	uint32_t Next()
	{
		state ^= state << 13;
		state ^= state >> 17;
		state ^= state << 5;
		return state;
	}
	// True once in `in` draws, on average.
	bool OneIn(uint32_t in) { return Next() % in == 0; }

private:
	uint32_t state;
};

struct CDrivenWindow
{
	CReceiveWindow window;
	RakNetTime now = 1000;
	RakNetTime lastUpdate = 1000;

	// What the layer makes of a message with this number: 1 delivered, 0 a
	// duplicate, -1 dropped unacknowledged.
	int Offer(uint32_t number)
	{
		int fresh = window.Check(number, now);
		if (fresh > 0)
			window.Mark(number, now);
		return fresh;
	}
	// The clock moves on; the connection updates every kUpdateMs.
	void Advance(RakNetTime ms)
	{
		now += ms;
		while (now - lastUpdate >= kUpdateMs)
		{
			lastUpdate += kUpdateMs;
			window.Expire(lastUpdate);
		}
		// Once a second of the clock: a check walks every hole, and the
		// cases run for minutes in 10-ms steps.
		if (now / 1000 != (now - ms) / 1000)
			window.CheckInvariants();
	}
};

const uint32_t kForged = 1100;
const uint32_t kForgedStep = 900;

} // namespace

// A peer has sent every number below kPeerAt when 1,100 forged datagrams
// arrive "from" it, numbers 900 apart from a little above its own. The
// window keeps the hole the peer is filling: every later number of the peer
// is new, for the 70 s of the case (past the 60 s hole lifetime), whether it
// loses some of its own messages (each loss then splits the hole it is
// filling while the list is full) or sends only when probed. The peer's own
// message at a number the forger used first counts as a duplicate: the wire
// cannot tell the two apart, so that one message is lost, acknowledged if
// reliable. That is the wire's and stays.
TEST(ReceiveWindow, ForgedNumbersAboveAPeerNeverSilenceIt)
{
	struct Case
	{
		const char *name;
		uint32_t perSecond;
		uint32_t lossOneIn; // 0: no loss
	};
	const Case cases[] = {
	    {"20 a second, none lost", 20, 0},
	    {"20 a second, one in a hundred lost", 20, 100},
	    {"3,000 a second, one in a hundred lost", 3000, 100},
	    {"one a second (answers to the server's probes)", 1, 0},
	};
	const uint32_t kPeerAt = 5000;
	const uint32_t kForgedAbove = 10;
	const RakNetTime kRunMs = 70000;
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		CDrivenWindow w;
		for (uint32_t n = 0; n < kPeerAt; n++)
			ASSERT_EQ(w.Offer(n), 1);
		w.Advance(1);

		std::set<uint32_t> forged;
		unsigned refused = 0;
		for (uint32_t i = 0; i < kForged; i++)
		{
			uint32_t number = kPeerAt + kForgedAbove + i * kForgedStep;
			int fresh = w.Offer(number);
			if (fresh > 0)
				forged.insert(number);
			refused += fresh < 0;
			ASSERT_LE(w.window.HoleCount(), CReceiveWindow::kMaxHoles);
		}
		// Each one opened a hole until the list was full; the rest were
		// refused, since the front hole (the peer's) is young.
		EXPECT_EQ(forged.size(), CReceiveWindow::kMaxHoles);
		EXPECT_EQ(refused, kForged - CReceiveWindow::kMaxHoles);

		CPseudoRandom random(7);
		uint32_t next = kPeerAt;
		unsigned wrong = 0, lostToForgery = 0;
		const RakNetTime kStepMs = 10;
		for (RakNetTime t = 0; t < kRunMs; t += kStepMs)
		{
			// The numbers due in this step.
			uint32_t due = uint32_t(uint64_t(t + kStepMs) * c.perSecond / 1000 - uint64_t(t) * c.perSecond / 1000);
			for (uint32_t k = 0; k < due; k++, next++)
			{
				if (c.lossOneIn && random.OneIn(c.lossOneIn))
					continue;
				int expected = forged.count(next) ? 0 : 1;
				lostToForgery += expected == 0;
				int fresh = w.Offer(next);
				if (fresh != expected && wrong++ < 5)
					ADD_FAILURE() << "number " << next << " (" << next - kPeerAt << " after the attack) at " << t
					              << " ms: " << fresh << ", expected " << expected;
			}
			ASSERT_LE(w.window.HoleCount(), CReceiveWindow::kMaxHoles);
			w.Advance(kStepMs);
		}
		EXPECT_EQ(wrong, 0u);
		// The lowest missing number never passed the peer's next one.
		EXPECT_LE(w.window.LowestMissing(), next);
		EXPECT_EQ(w.Offer(next), 1);
		if (c.perSecond >= 3000)
		{
			EXPECT_GT(lostToForgery, 100u) << "the peer walked through forged holes";
		}
	}
}

// A connection that takes 3,000 unreliable messages a second for 10 minutes
// and loses one in a hundred (those holes never fill), its window expired as
// the layer does: every number that arrives is new, the hole list stays
// within its cap (and reaches it), and a second copy of a received number is
// still a duplicate.
TEST(ReceiveWindow, LossyPeerForTenMinutesIsServedWithinTheCap)
{
	const uint32_t kPerSecond = 3000;
	const RakNetTime kRunMs = 10 * 60 * 1000;
	const RakNetTime kStepMs = 10;
	const uint32_t kPerStep = kPerSecond * kStepMs / 1000;
	const size_t kRecent = 4096;

	CDrivenWindow w;
	CPseudoRandom loss(12345), pick(99);
	std::vector<uint32_t> recent(kRecent, 0);
	size_t received = 0;
	uint32_t next = 0;
	size_t refused = 0, duplicates = 0, redelivered = 0, mostHoles = 0;
	for (RakNetTime t = 0; t < kRunMs; t += kStepMs)
	{
		for (uint32_t k = 0; k < kPerStep; k++, next++)
		{
			if (loss.OneIn(100))
				continue;
			int fresh = w.Offer(next);
			refused += fresh < 0;
			duplicates += fresh == 0;
			if (fresh > 0)
				recent[received++ % kRecent] = next;
		}
		// A copy of a recent number, of the one just received, and of the
		// very first.
		redelivered += w.Offer(recent[pick.Next() % std::min(received, kRecent)]) != 0;
		redelivered += w.Offer(recent[(received - 1) % kRecent]) != 0;
		redelivered += w.Offer(0) != 0;
		mostHoles = std::max(mostHoles, w.window.HoleCount());
		w.Advance(kStepMs);
	}
	EXPECT_EQ(refused, 0u);
	EXPECT_EQ(duplicates, 0u);
	EXPECT_EQ(redelivered, 0u) << "a second copy counted as new";
	EXPECT_LE(mostHoles, CReceiveWindow::kMaxHoles);
	EXPECT_EQ(mostHoles, CReceiveWindow::kMaxHoles) << "the cap was never reached";
	EXPECT_GT(received, size_t(kPerSecond) * (kRunMs / 1000) * 98 / 100);
}

// What Check calls new, Mark records: across a mixed stream of the peer's
// numbers, numbers ahead of it and behind it, a number taken as new is a
// duplicate right after, whether it opened a hole, split one (the list full
// or not) or filled one.
TEST(ReceiveWindow, CheckAndMarkAgree)
{
	CDrivenWindow w;
	CPseudoRandom random(3);
	uint32_t peer = 0;
	for (int step = 0; step < 200000; step++)
	{
		uint32_t number;
		switch (random.Next() % 4)
		{
		case 0:
			number = peer + random.Next() % 5000; // ahead of the peer
			break;
		case 1:
			number = peer - random.Next() % 5000; // behind it
			break;
		default:
			number = peer++;
			break;
		}
		if (w.Offer(number) > 0)
		{
			ASSERT_EQ(w.window.Check(number, w.now), 0) << "step " << step;
		}
		ASSERT_LE(w.window.HoleCount(), CReceiveWindow::kMaxHoles);
		if (step % 16 == 0)
			w.Advance(kUpdateMs * (random.Next() % 200));
	}
}
