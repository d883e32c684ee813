#include "net/reliability/LinkEstimate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <random>
#include <utility>

namespace
{

const size_t kDatagram = 1464;

struct CPath
{
	double bytesPerSecond;
	RakNetTime oneWayMs;
	size_t queueBytes;
	double lossPercent = 0;
	// The peer acknowledges what arrived once a cycle, as a library peer does.
	RakNetTime ackCycleMs = 5;
};

// A sender with always more to say than the path carries, the path's
// narrowest point (a drop-tail queue drained at its rate) and a peer that
// acknowledges, on a clock of 1 ms steps.
class CScriptedLink
{
public:
	explicit CScriptedLink(const CPath &p) : path(p), estimate(0), random(7) {}

	// Runs until `until` ms; stops sending at stopSending (ms) if given.
	void Run(RakNetTime until, RakNetTime stopSending = 0xFFFFFFFFu)
	{
		for (; now < until; ++now)
		{
			Deliver();
			if (now % path.ackCycleMs == 0)
				SendAcks();
			TakeAcks();
			estimate.ExpireFlights(now, 1000);
			bool sending = now < stopSending;
			while (sending && estimate.MaySend(now))
				SendOne();
			if (!sending && estimate.MaySend(now))
				estimate.OnIdle();
			estimate.CheckInvariants();
		}
	}

	// Bytes that left the queue for the peer between from and to (ms).
	double CarriedRate(RakNetTime from, RakNetTime to) const
	{
		double bytes = 0;
		for (const auto &d : departures)
			if (d.first >= from && d.first < to)
				bytes += double(d.second);
		return bytes * 1000.0 / double(to - from);
	}

	CPath path;
	CLinkEstimate estimate;
	RakNetTime now = 0;
	size_t sent = 0;
	size_t dropped = 0;
	size_t lost = 0;
	// The longest a datagram waited in the queue after `from`.
	double QueueDelayAfter(RakNetTime from) const
	{
		double worst = 0;
		for (const auto &w : waits)
			if (w.first >= from)
				worst = std::max(worst, w.second);
		return worst;
	}

private:
	struct CInTransit
	{
		double arrives;
		uint32_t number;
	};

	void SendOne()
	{
		uint32_t number = nextNumber++;
		estimate.OnSent(kDatagram, CLinkEstimate::kFlight, number, now);
		sent++;
		// What still waits to be put on the wire.
		double waiting = std::max(0.0, lastDeparture - double(now)) * path.bytesPerSecond / 1000.0;
		if (waiting + kDatagram > double(path.queueBytes))
		{
			dropped++;
			return;
		}
		double start = std::max(double(now), lastDeparture);
		lastDeparture = start + double(kDatagram) * 1000.0 / path.bytesPerSecond;
		waits.emplace_back(now, start - double(now));
		departures.emplace_back(RakNetTime(lastDeparture), kDatagram);
		if (std::uniform_real_distribution<double>(0, 100)(random) < path.lossPercent)
		{
			lost++;
			return;
		}
		towardPeer.push_back(CInTransit{lastDeparture + double(path.oneWayMs), number});
	}

	void Deliver()
	{
		while (!towardPeer.empty() && towardPeer.front().arrives <= double(now))
		{
			unacked.push_back(towardPeer.front().number);
			towardPeer.pop_front();
		}
	}

	void SendAcks()
	{
		for (uint32_t number : unacked)
			towardSender.push_back(CInTransit{double(now + path.oneWayMs), number});
		unacked.clear();
	}

	void TakeAcks()
	{
		while (!towardSender.empty() && towardSender.front().arrives <= double(now))
		{
			estimate.OnAcked(towardSender.front().number, towardSender.front().number, now);
			towardSender.pop_front();
		}
	}

	std::mt19937 random;
	uint32_t nextNumber = 0;
	double lastDeparture = 0;
	std::deque<CInTransit> towardPeer;
	std::deque<CInTransit> towardSender;
	std::vector<uint32_t> unacked;
	std::vector<std::pair<RakNetTime, size_t>> departures;
	std::vector<std::pair<RakNetTime, double>> waits;
};

} // namespace

// The links a player has: from a thin mobile one to a good home line.
TEST(LinkEstimate, FindsThePathsRateWithoutOverrunningItsQueue)
{
	const CPath paths[] = {
	    {60000, 25, 32 * 1024},
	    {125000, 50, 32 * 1024},
	    {625000, 25, 64 * 1024},
	    {2500000, 10, 256 * 1024},
	};
	for (const CPath &p : paths)
	{
		SCOPED_TRACE(testing::Message() << p.bytesPerSecond << " B/s, " << 2 * p.oneWayMs << " ms");
		// Long enough for the round trip to be measured again a few times: a
		// queue that never drained would be taken for the path's own delay.
		CScriptedLink link(p);
		link.Run(40000);
		double carried = link.CarriedRate(5000, 40000);
		std::printf("[ info ] %.0f B/s, %u ms: carried %.0f B/s, estimate %llu B/s, %zu of %zu dropped, "
		            "worst wait after 5 s %.0f ms, after 30 s %.0f ms\n",
		            p.bytesPerSecond, unsigned(2 * p.oneWayMs), carried,
		            static_cast<unsigned long long>(link.estimate.PathRate()), link.dropped, link.sent,
		            link.QueueDelayAfter(5000), link.QueueDelayAfter(30000));
		EXPECT_GT(carried, 0.95 * p.bytesPerSecond) << "the link is to be kept busy";
		EXPECT_NEAR(double(link.estimate.PathRate()), p.bytesPerSecond, 0.15 * p.bytesPerSecond);
		EXPECT_LE(double(link.dropped), 0.02 * double(link.sent));
		// About a round trip of queue, not the queue's size.
		EXPECT_LE(link.QueueDelayAfter(5000), 2.0 * double(2 * p.oneWayMs) + 30);
		EXPECT_LE(link.QueueDelayAfter(30000), 2.0 * double(2 * p.oneWayMs) + 30);
	}
}

TEST(LinkEstimate, RandomLossDoesNotSlowItDown)
{
	CPath p{625000, 25, 64 * 1024};
	p.lossPercent = 2;
	CScriptedLink link(p);
	link.Run(10000);
	EXPECT_GT(link.CarriedRate(5000, 10000), 0.9 * p.bytesPerSecond);
	EXPECT_GT(link.estimate.LostFlights(), 0u);
}

// A sender with less to say than the path carries learns nothing of the
// path from its own pace: the estimate stays, and a burst after the pause
// goes at the path's rate at once.
TEST(LinkEstimate, APauseKeepsWhatWasLearnt)
{
	CPath p{625000, 25, 64 * 1024};
	CScriptedLink link(p);
	link.Run(5000);
	uint64_t learnt = link.estimate.PathRate();
	link.Run(6000, 5000);
	EXPECT_GE(double(link.estimate.PathRate()), 0.8 * double(learnt));
	EXPECT_EQ(link.estimate.InFlight(), 0u);
	link.Run(7000);
	EXPECT_GT(link.CarriedRate(6100, 7000), 0.9 * p.bytesPerSecond);
}

// Flights whose acks never come are given up, so that a path that lost
// everything for a while does not hold the sender's window for good.
TEST(LinkEstimate, UnacknowledgedFlightsAreGivenUp)
{
	CLinkEstimate estimate(0);
	uint32_t number = 0;
	while (estimate.MaySend(0))
		estimate.OnSent(kDatagram, CLinkEstimate::kFlight, number++, 0);
	EXPECT_GE(estimate.InFlight(), CLinkEstimate::kInitialWindow);
	EXPECT_FALSE(estimate.MaySend(500));
	estimate.CheckInvariants();
	estimate.ExpireFlights(1001, 1000);
	estimate.CheckInvariants();
	EXPECT_EQ(estimate.InFlight(), 0u);
	EXPECT_EQ(estimate.LostFlights(), uint64_t(number));
	EXPECT_TRUE(estimate.MaySend(1001));
	// A late ack of a flight given up, or of numbers never sent, changes nothing.
	estimate.OnAcked(0, 5, 1002);
	estimate.OnAcked(100000, 200000, 1002);
	EXPECT_EQ(estimate.InFlight(), 0u);
	EXPECT_EQ(estimate.PathRate(), 0u);
}

// A connection's first acknowledged message (the accept) tells how far the
// peer is. On loopback both hosts' cycles are in that round trip (up to about
// 15 ms); such a path starts a download with the layer's whole window, one
// round trip less for a full-world join. A farther one starts with less.
TEST(LinkEstimate, AShortFirstRoundTripStartsWithTheLocalWindow)
{
	const struct
	{
		RakNetTime trip;
		size_t window;
	} cases[] = {
	    {1, CLinkEstimate::kLocalInitialWindow},  {11, CLinkEstimate::kLocalInitialWindow},
	    {16, CLinkEstimate::kLocalInitialWindow}, {25, CLinkEstimate::kInitialWindow},
	    {100, CLinkEstimate::kInitialWindow},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(testing::Message() << "first round trip " << c.trip << " ms");
		CLinkEstimate estimate(0);
		estimate.OnSent(40, CLinkEstimate::kFlight, 0, 0);
		estimate.OnAcked(0, 0, c.trip);
		EXPECT_EQ(estimate.Window(), c.window);
	}
}

// A sender with less to say than its pace, whose datagrams join the next
// flight: what they hold must never keep back the flight that tells of them,
// not even when the window shrinks under them for the round-trip probe.
TEST(LinkEstimate, UntrackedDataNeverHoldsBackTheFlightThatTellsOfIt)
{
	for (size_t bytes : {size_t(700), size_t(1000), kDatagram})
		for (RakNetTime delay : {RakNetTime(9), RakNetTime(14), RakNetTime(19)})
		{
			SCOPED_TRACE(testing::Message() << bytes << " bytes a datagram, acks after " << delay << " ms");
			CLinkEstimate estimate(0);
			std::deque<std::pair<RakNetTime, uint32_t>> acks; // when each flight's ack arrives
			uint32_t number = 0;
			RakNetTime blockedSince = 0;
			RakNetTime longestBlock = 0;
			for (RakNetTime now = 1; now < 40000; ++now)
			{
				// A queue for a moment ends start-up; later round trips are
				// never as short as the least, so that the round trip is
				// probed every 10 s.
				RakNetTime ackDelay = now < 3000 ? 2 : now < 3200 ? 60 : delay + now % 3;
				while (!acks.empty() && acks.front().first <= now)
				{
					estimate.OnAcked(acks.front().second, acks.front().second, now);
					acks.pop_front();
				}
				estimate.ExpireFlights(now, 200);
				if (now % 5 != 0)
					continue;
				// A datagram every 5 ms, then nothing more to say.
				if (estimate.MaySend(now))
				{
					bool flight = estimate.WantsFlight(now);
					estimate.OnSent(bytes, flight ? CLinkEstimate::kFlight : CLinkEstimate::kOfNextFlight, number, now);
					if (flight)
						acks.emplace_back(now + ackDelay, number++);
					if (estimate.MaySend(now))
						estimate.OnIdle();
					blockedSince = 0;
				}
				else if (blockedSince == 0)
					blockedSince = now;
				else if (now >= 5000)
					longestBlock = std::max(longestBlock, now - blockedSince);
				estimate.CheckInvariants();
			}
			EXPECT_LE(longestBlock, 2 * delay + 5) << "ms without a datagram while one waited";
		}
}
