// The reliability layer against a peer that sends what no 3.25 peer would:
// every bound must hold and nothing may be walked number by number.

#include "net/reliability/ReliabilityLayer.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "net/ReliabilityLink.h"

using Datagram::CAckRange;
using Datagram::CMessageHeader;

namespace
{

const RakNetTime kGrownUp = 61000;

Bytes FromHex(const std::string &hex)
{
	Bytes out;
	for (size_t i = 0; i + 1 < hex.size(); i += 2)
		out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
	return out;
}

CMessageHeader Plain(uint32_t number, PacketReliability reliability = RELIABLE, BitSize_t bits = 64)
{
	CMessageHeader header = {};
	header.number = number;
	header.reliability = reliability;
	header.bits = bits;
	return header;
}

CMessageHeader OrderedAt(uint32_t number, uint32_t index, BitSize_t bits = 64)
{
	CMessageHeader header = Plain(number, RELIABLE_ORDERED, bits);
	header.orderingIndex = index;
	return header;
}

CMessageHeader Fragment(uint32_t number, PacketReliability reliability, uint16_t id, uint32_t index, uint32_t count,
                        size_t bytes = 1400)
{
	CMessageHeader header = Plain(number, reliability, BitSize_t(bytes * 8));
	header.split = true;
	header.splitId = id;
	header.splitIndex = index;
	header.splitCount = count;
	return header;
}

// One datagram of the given messages (bytes from a fixed pattern) after
// the given acks.
Bytes Craft(const std::vector<CMessageHeader> &headers, const std::vector<CAckRange> &ranges = {})
{
	static Bytes pattern = NumberedPayload(3, Datagram::kMaxDatagramBytes);
	Datagram::CDatagramWriter writer;
	EXPECT_EQ(writer.Begin(5, 0, ranges.data(), ranges.size()), ranges.size());
	for (const CMessageHeader &header : headers)
		EXPECT_TRUE(writer.Add(header, pattern.data()));
	size_t length = 0;
	const unsigned char *bytes = writer.Finish(length);
	return Bytes(bytes, bytes + length);
}

// The receiving side under attack, its invariants checked after every
// datagram; a fill of thousands checks once at its end instead, since a
// check walks what the layer holds.
struct CVictim
{
	CReliabilityLayer layer{0};
	std::vector<CDeliveredMessage> delivered;
	bool checkEach = true;

	bool Feed(const Bytes &datagram, RakNetTime now = kGrownUp)
	{
		bool read = layer.OnDatagram(datagram.data(), datagram.size(), now, delivered);
		if (checkEach)
			layer.CheckInvariants();
		return read;
	}
	// The numbers acknowledged by the next Update.
	std::set<uint32_t> Acked(RakNetTime now = kGrownUp)
	{
		CDatagramBatch batch;
		layer.Update(now, batch);
		layer.CheckInvariants();
		std::set<uint32_t> out;
		for (const Bytes &datagram : SplitBatch(batch))
			for (const CAckRange &range : AcksIn(datagram))
			{
				EXPECT_LE(range.max - range.min, 100000u);
				for (uint32_t n = range.min; n - range.min <= range.max - range.min && out.size() < 200000; ++n)
					out.insert(n);
			}
		return out;
	}
};

} // namespace

TEST(ReliabilityHostile, AckRangeOverEveryNumberIsHandledAtOnce)
{
	CReliabilityLayer sender(0);
	Bytes payload = NumberedPayload(1, 50);
	// What the first window takes.
	for (int i = 0; i < 400; ++i)
		ASSERT_TRUE(sender.Send(payload.data(), 50 * 8, RELIABLE, 0, kGrownUp));
	CDatagramBatch batch;
	sender.Update(kGrownUp, batch);
	ASSERT_EQ(sender.BytesInFlight(), 20000u);

	// Ranges that match nothing leave everything outstanding.
	std::vector<CAckRange> stray = {{5, 2}, {5000, 6000}, {0xFFFFFF00u, 0xFFFFFFFFu}};
	Bytes datagram = Craft({}, stray);
	std::vector<CDeliveredMessage> delivered;
	EXPECT_TRUE(sender.OnDatagram(datagram.data(), datagram.size(), kGrownUp + 10, delivered));
	EXPECT_EQ(sender.BytesInFlight(), 20000u);
	sender.CheckInvariants();

	// As many whole-range acks as a datagram holds.
	std::vector<CAckRange> everything(179, CAckRange{0, 0xFFFFFFFFu});
	datagram = Craft({}, everything);
	EXPECT_TRUE(sender.OnDatagram(datagram.data(), datagram.size(), kGrownUp + 20, delivered));
	sender.CheckInvariants();
	EXPECT_FALSE(sender.IsAwaitingAcks());
	EXPECT_EQ(sender.BytesInFlight(), 0u);
	EXPECT_EQ(sender.QueuedBytes(), 0u);
	EXPECT_FALSE(sender.HasWork());
	EXPECT_TRUE(delivered.empty());
}

TEST(ReliabilityHostile, SplitCountsNoMessageOfOursCouldHaveAreRefused)
{
	struct Case
	{
		const char *name;
		uint32_t index;
		uint32_t count;
		CReliabilityLayer::Trouble trouble;
	};
	const Case cases[] = {
	    {"count 2^31", 0, 0x80000000u, CReliabilityLayer::kSplitTooLarge},
	    {"count above 256 KiB of fragments", 0, CSplitAssembler::kMaxFragments + 1, CReliabilityLayer::kSplitTooLarge},
	    {"count 0", 0, 0, CReliabilityLayer::kSplitMalformed},
	    {"index past the count", 3, 3, CReliabilityLayer::kSplitMalformed},
	    {"index past a count above the bound", 0x80000000u, 0x80000000u, CReliabilityLayer::kSplitMalformed},
	    {"largest count", 0, CSplitAssembler::kMaxFragments, CReliabilityLayer::kNoTrouble},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		CVictim victim;
		EXPECT_TRUE(victim.Feed(Craft({Fragment(0, RELIABLE, 4, c.index, c.count)})));
		EXPECT_TRUE(victim.delivered.empty());
		bool refused = c.trouble != CReliabilityLayer::kNoTrouble;
		EXPECT_EQ(victim.layer.IsInTrouble(), refused);
		EXPECT_EQ(victim.layer.GetTrouble(), c.trouble);
		EXPECT_EQ(victim.Acked().count(0), refused ? 0u : 1u);
	}

	// A fragment that disagrees with its message's count.
	CVictim victim;
	victim.Feed(Craft({Fragment(0, RELIABLE, 9, 0, 3, 500), Fragment(1, RELIABLE, 9, 1, 4, 500)}));
	EXPECT_TRUE(victim.layer.IsInTrouble());
	EXPECT_EQ(victim.layer.GetTrouble(), CReliabilityLayer::kSplitMalformed);
	EXPECT_EQ(victim.Acked(), std::set<uint32_t>({0}));
}

// Within the largest count, fragments that bring the message past 256 KiB:
// the one that passes it is refused as too large, and the first bound passed
// stays the one the layer reports.
TEST(ReliabilityHostile, SplitMessagePastTheLargestSizeIsTooLarge)
{
	const uint32_t kCount = CSplitAssembler::kMaxFragments;
	const size_t kBytes = 1447; // 3.25's unordered fragment: 182 of them pass 256 KiB
	ASSERT_GT(kCount * kBytes, CSplitAssembler::kMaxMessageBytes);
	CVictim victim;
	uint32_t passing = 0;
	for (uint32_t index = 0; index < kCount && !victim.layer.IsInTrouble(); ++index)
	{
		victim.Feed(Craft({Fragment(index, RELIABLE, 2, index, kCount, kBytes)}));
		passing = index;
	}
	EXPECT_EQ(passing, uint32_t(CSplitAssembler::kMaxMessageBytes / kBytes));
	EXPECT_EQ(victim.layer.GetTrouble(), CReliabilityLayer::kSplitTooLarge);
	EXPECT_EQ(victim.Acked().count(passing), 0u);
	EXPECT_TRUE(victim.delivered.empty());

	victim.Feed(Craft({Fragment(passing + 1, RELIABLE, 3, 0, 0)}));
	EXPECT_EQ(victim.layer.GetTrouble(), CReliabilityLayer::kSplitTooLarge);
}

TEST(ReliabilityHostile, NeverCompletedUnreliableSplitsAreBoundedAndExpire)
{
	CVictim victim;
	RakNetTime now = kGrownUp;
	for (uint32_t i = 0; i < 10000; ++i)
	{
		victim.Feed(Craft({Fragment(i, UNRELIABLE, uint16_t(i), 0, 2)}), now);
		if (i % 10 == 9)
			victim.Acked(++now);
	}
	EXPECT_LE(victim.layer.HeldBytes(), CSplitAssembler::kMaxAssemblies * 1400);
	EXPECT_FALSE(victim.layer.IsInTrouble());

	// Meanwhile a genuine split message finds no room; once the stale ones
	// time out it gets through.
	uint32_t number = 10000;
	auto sendWhole = [&](uint16_t id) {
		victim.Feed(
		    Craft({Fragment(number, UNRELIABLE, id, 0, 2, 500), Fragment(number + 1, UNRELIABLE, id, 1, 2, 500)}), now);
		number += 2;
	};
	sendWhole(20000);
	EXPECT_TRUE(victim.delivered.empty());
	now += CSplitAssembler::kUnreliableTimeoutMs;
	victim.Acked(now);
	EXPECT_EQ(victim.layer.HeldBytes(), 0u);
	sendWhole(20001);
	ASSERT_EQ(victim.delivered.size(), 1u);
	EXPECT_EQ(victim.delivered[0].bits, 1000u * 8);
}

TEST(ReliabilityHostile, ReliableSplitsCannotHoldMoreThanTheBound)
{
	// Nine messages of 182 fragments, none completed: past the bound the
	// fragments are left unacknowledged instead of stored.
	CVictim victim;
	uint32_t number = 0;
	size_t sent = 0;
	for (uint16_t id = 0; id < 9; ++id)
		for (uint32_t index = 0; index + 1 < CSplitAssembler::kMaxFragments; ++index, ++sent)
			victim.Feed(Craft({Fragment(number++, RELIABLE_ORDERED, id, index, CSplitAssembler::kMaxFragments)}));
	EXPECT_LE(victim.layer.HeldBytes(), CSplitAssembler::kMaxBufferedBytes);
	EXPECT_GT(victim.layer.HeldBytes(), CSplitAssembler::kMaxBufferedBytes - 1400);
	size_t acked = victim.Acked().size();
	EXPECT_EQ(acked, victim.layer.HeldBytes() / 1400);
	EXPECT_LT(acked, sent);
	EXPECT_TRUE(victim.delivered.empty());
	EXPECT_FALSE(victim.layer.IsInTrouble());
}

// Connections that each stay within their own bound still may not hold more
// than the process's total between them; one that goes frees its share.
TEST(ReliabilityHostile, SplitsOfAllConnectionsTogetherAreBounded)
{
	const size_t kConnections = CSplitAssembler::kMaxTotalBufferedBytes / CSplitAssembler::kMaxBufferedBytes + 2;
	auto fill = [](CVictim &victim) {
		uint32_t number = 0;
		victim.checkEach = false;
		for (uint16_t id = 0; id < CSplitAssembler::kMaxAssemblies; ++id)
			for (uint32_t index = 0; index + 1 < CSplitAssembler::kMaxFragments; ++index)
				victim.Feed(Craft({Fragment(number++, RELIABLE_ORDERED, id, index, CSplitAssembler::kMaxFragments)}));
		victim.layer.CheckInvariants();
	};
	std::vector<std::unique_ptr<CVictim>> victims;
	for (size_t i = 0; i < kConnections; i++)
	{
		victims.push_back(std::make_unique<CVictim>());
		fill(*victims.back());
	}
	size_t held = 0;
	for (const auto &v : victims)
		held += v->layer.HeldBytes();
	EXPECT_LE(held, CSplitAssembler::kMaxTotalBufferedBytes);
	EXPECT_GT(held, CSplitAssembler::kMaxTotalBufferedBytes - 1400);
	EXPECT_EQ(victims.back()->layer.HeldBytes(), 0u);
	EXPECT_EQ(CSplitAssembler::TotalBufferedBytes(), held);

	victims.front().reset();
	fill(*victims.back());
	EXPECT_GT(victims.back()->layer.HeldBytes(), CSplitAssembler::kMaxBufferedBytes / 2);
	victims.clear();
	EXPECT_EQ(CSplitAssembler::TotalBufferedBytes(), 0u);
}

TEST(ReliabilityHostile, MessageNumbersAreJudgedAgainstTheLowestMissing)
{
	struct Case
	{
		const char *name;
		uint32_t number;
		bool delivered;
		bool acked;
	};
	// After #0 the lowest missing number is 1.
	const Case cases[] = {
	    {"a million ahead", 1000001, true, true},
	    {"more than a million ahead", 1000002, false, false},
	    {"already seen", 0, false, true},
	    {"half the range behind", 0x80000001u, false, true},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		CVictim victim;
		victim.Feed(Craft({Plain(0)}));
		victim.Acked();
		victim.delivered.clear();
		victim.Feed(Craft({Plain(c.number)}));
		EXPECT_EQ(victim.delivered.size(), c.delivered ? 1u : 0u);
		EXPECT_EQ(victim.Acked().count(c.number), c.acked ? 1u : 0u);
	}
}

TEST(ReliabilityHostile, HolesAreCappedAndGivenUpWhenStaleOrAfterAMinute)
{
	// Every other number: each leaves a hole. Past the cap, while the front
	// hole is young, a number that would open one more is dropped and not
	// acknowledged; the holes kept still fill. Once the front hole is stale
	// it is given up to make room (a late arrival in it is a duplicate).
	CVictim capped;
	const uint32_t kHoles = CReceiveWindow::kMaxHoles;
	for (uint32_t i = 0; i <= kHoles; ++i)
		capped.Feed(Craft({Plain(2 * i)}));
	capped.Acked();
	capped.delivered.clear();
	const uint32_t kPast = 2 * kHoles + 2;
	capped.Feed(Craft({Plain(kPast)}));
	EXPECT_TRUE(capped.delivered.empty());
	EXPECT_EQ(capped.Acked().count(kPast), 0u);
	// Filling one makes room for one.
	capped.Feed(Craft({Plain(1)}));
	capped.Feed(Craft({Plain(kPast)}));
	EXPECT_EQ(capped.delivered.size(), 2u);
	capped.Feed(Craft({Plain(kPast + 2)}));
	EXPECT_EQ(capped.delivered.size(), 2u);

	const RakNetTime kStale = kGrownUp + CReceiveWindow::kStaleMs;
	capped.Acked(kStale);
	capped.delivered.clear();
	capped.Feed(Craft({Plain(kPast + 2)}), kStale);
	EXPECT_EQ(capped.delivered.size(), 1u);
	EXPECT_EQ(capped.Acked(kStale).count(kPast + 2), 1u);
	capped.delivered.clear();
	capped.Feed(Craft({Plain(3)}), kStale);
	EXPECT_TRUE(capped.delivered.empty()) << "the stale front hole was kept";
	EXPECT_EQ(capped.Acked(kStale).count(3), 1u);
	capped.Feed(Craft({Plain(5)}), kStale);
	EXPECT_EQ(capped.delivered.size(), 1u) << "more than the front hole was given up";

	struct Case
	{
		RakNetTime after;
		bool filled;
	};
	const Case ages[] = {{CReceiveWindow::kHoleLifetimeMs - 1, true}, {CReceiveWindow::kHoleLifetimeMs, false}};
	for (const Case &c : ages)
	{
		SCOPED_TRACE(c.after);
		CVictim victim;
		victim.Feed(Craft({Plain(1)}), kGrownUp);
		victim.Acked(kGrownUp + c.after);
		victim.delivered.clear();
		victim.Feed(Craft({Plain(0)}), kGrownUp + c.after);
		EXPECT_EQ(victim.delivered.size(), c.filled ? 1u : 0u);
	}
}

TEST(ReliabilityHostile, OrderedMessagesHeldPastTheBoundPutTheConnectionInTrouble)
{
	struct Case
	{
		const char *name;
		size_t bytes;
		size_t fits;
	};
	const Case cases[] = {
	    {"count bound", 8, COrderingChannels::kMaxHeldMessages},
	    {"byte bound", 1000, COrderingChannels::kMaxHeldBytes / 1000},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		CVictim victim;
		victim.checkEach = false;
		// Index 0 never comes; 1, 2, ... are held.
		uint32_t number = 0;
		for (size_t i = 0; i < c.fits; ++i, ++number)
			victim.Feed(Craft({OrderedAt(number, number + 1, BitSize_t(c.bytes * 8))}));
		victim.layer.CheckInvariants();
		EXPECT_FALSE(victim.layer.IsInTrouble());
		EXPECT_EQ(victim.layer.HeldBytes(), c.fits * c.bytes);
		victim.Feed(Craft({OrderedAt(number, number + 1, BitSize_t(c.bytes * 8))}));
		EXPECT_TRUE(victim.layer.IsInTrouble());
		EXPECT_EQ(victim.layer.GetTrouble(), CReliabilityLayer::kTooMuchHeld);
		EXPECT_EQ(victim.layer.HeldBytes(), c.fits * c.bytes);
		victim.layer.CheckInvariants();
		EXPECT_TRUE(victim.delivered.empty());
	}
}

TEST(ReliabilityHostile, GarbageDatagramsAreRefusedWithoutHarm)
{
	struct Case
	{
		const char *name;
		std::string hex;
		bool read;
	};
	const Case cases[] = {
	    {"empty", "", false},
	    {"no acks, no messages", "00", false},
	    {"acks bit only", "80", false},
	    {"echo time cut short", "8a0000", false},
	    {"range count cut short", "8000000000", false},
	    {"range cut short", "8a00000063000000", false},
	    {"send time cut short", "400000", false},
	    {"message cut short", "450000000000000012380473656372", false},
	    {"reliability 7", "45000000000000003e3804736563726574", false},
	    {"length 0", "45000000000000001300", false},
	    {"acks of numbers never sent", "ffffffffffffffffffffffffffffffffffffffff", true},
	};
	// The one datagram that reads comes last: until it, nothing counts as
	// heard from the peer.
	CVictim victim;
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(victim.Feed(FromHex(c.hex)), c.read);
		EXPECT_EQ(victim.layer.LastReceiveTime(), c.read ? kGrownUp : 0u);
	}
	EXPECT_TRUE(victim.delivered.empty());
	EXPECT_FALSE(victim.layer.HasWork());
	victim.Feed(Craft({Plain(0)}));
	EXPECT_EQ(victim.delivered.size(), 1u);
	EXPECT_FALSE(victim.layer.IsInTrouble());

	// Random bytes and bit-flipped real datagrams: no crash (the sanitizers
	// watch), every bound held, and what goes out still fits a datagram.
	CTestRandom random(99);
	Bytes real = Craft({Plain(0), OrderedAt(1, 0), Fragment(2, RELIABLE, 1, 0, 2, 500)}, {{3, 9}});
	for (int i = 0; i < 3000; ++i)
	{
		Bytes datagram;
		if (i % 2)
		{
			datagram.resize(random.Below(1600));
			for (unsigned char &byte : datagram)
				byte = static_cast<unsigned char>(random.Next());
		}
		else
		{
			datagram = real;
			for (int flips = 0; flips < 3; ++flips)
				datagram[random.Below(uint32_t(datagram.size()))] ^= static_cast<unsigned char>(1u << random.Below(8));
		}
		victim.Feed(datagram, kGrownUp + RakNetTime(i));
		CDatagramBatch batch;
		victim.layer.Update(kGrownUp + RakNetTime(i), batch);
		victim.layer.CheckInvariants();
		for (uint16_t length : batch.lengths)
			ASSERT_LE(length, Datagram::kMaxDatagramBytes);
	}
	EXPECT_LE(victim.layer.HeldBytes(), COrderingChannels::kMaxHeldBytes + CSplitAssembler::kMaxBufferedBytes);
}
