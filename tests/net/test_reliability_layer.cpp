#include "net/reliability/ReliabilityLayer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "net/ReliabilityLink.h"

using Datagram::CMessageHeader;

namespace
{

// Past the first minute, when types go on the wire as sent.
const RakNetTime kGrownUp = 61000;

// The payload as the wire carries it: bits past the length are zero.
Bytes Masked(Bytes bytes, BitSize_t bits)
{
	bytes.resize(Datagram::BytesOfBits(bits));
	if (bits % 8)
		bytes.back() &= static_cast<unsigned char>(0xFF00u >> (bits % 8));
	return bytes;
}

bool Send(CEndpoint &side, const Bytes &payload, PacketReliability reliability, uint8_t channel, RakNetTime now)
{
	return side.layer.Send(payload.data(), BitSize_t(payload.size() * 8), reliability, channel, now);
}

// Every message header that a side sent, in order.
std::vector<CMessageHeader> SentHeaders(const CEndpoint &side)
{
	std::vector<CMessageHeader> out;
	for (const Bytes &datagram : side.sent)
		for (const CMessageHeader &header : HeadersIn(datagram))
			out.push_back(header);
	return out;
}

} // namespace

TEST(ReliabilityLayer, EveryTypeArrivesWholeWithItsTypeAndChannel)
{
	const PacketReliability types[] = {UNRELIABLE, UNRELIABLE_SEQUENCED, RELIABLE, RELIABLE_ORDERED,
	                                   RELIABLE_SEQUENCED};
	const size_t sizes[] = {1, 60, 1453, 1454, 4000};
	for (PacketReliability type : types)
		for (size_t size : sizes)
		{
			SCOPED_TRACE(testing::Message() << "type " << type << " bytes " << size);
			CLink link(0, kGrownUp, 5, 5);
			Bytes payload = NumberedPayload(9, size);
			BitSize_t bits = BitSize_t(payload.size() * 8 - 3);
			ASSERT_TRUE(link.a.layer.Send(payload.data(), bits, type, 3, link.now));
			link.RunUntil([&] { return link.Idle(); }, 200);
			ASSERT_EQ(link.b.received.size(), 1u);
			const CDeliveredMessage &got = link.b.received[0];
			EXPECT_EQ(got.bits, bits);
			EXPECT_EQ(got.data, Masked(payload, bits));
			EXPECT_TRUE(ArrivesAs(got.reliability, type)) << "arrived as " << got.reliability;
			EXPECT_EQ(got.channel, Datagram::HasOrdering(type) ? 3 : 0);
			for (const Bytes &datagram : link.a.sent)
				EXPECT_LE(datagram.size(), Datagram::kMaxDatagramBytes);
		}
}

TEST(ReliabilityLayer, SplitsIntoWireSizedFragmentsAndReassembles)
{
	struct Case
	{
		PacketReliability type;
		size_t bytes;
		std::vector<size_t> fragments;
	};
	std::vector<size_t> big(41, 1447);
	big.push_back(60000 - 41 * 1447);
	const Case cases[] = {
	    {RELIABLE_ORDERED, 4000, {1442, 1442, 1116}},
	    {RELIABLE, 60000, big},
	    {RELIABLE, 1453, {}},
	    {RELIABLE, 1454, {1447, 7}},
	    {RELIABLE_ORDERED, 1448, {}},
	    {RELIABLE_ORDERED, 1449, {1442, 7}},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(testing::Message() << "type " << c.type << " bytes " << c.bytes);
		CLink link(0, kGrownUp, 5, 5);
		Bytes first = NumberedPayload(1, c.bytes);
		Bytes second = NumberedPayload(2, c.bytes);
		ASSERT_TRUE(Send(link.a, first, c.type, 0, link.now));
		ASSERT_TRUE(Send(link.a, second, c.type, 0, link.now));
		ASSERT_TRUE(link.RunUntil([&] { return link.Idle(); }, 500));
		ASSERT_EQ(link.b.received.size(), 2u);
		EXPECT_EQ(link.b.received[0].data, first);
		EXPECT_EQ(link.b.received[1].data, second);

		std::vector<size_t> fragments;
		std::set<uint16_t> ids;
		std::set<uint32_t> numbers;
		for (const CMessageHeader &header : SentHeaders(link.a))
		{
			numbers.insert(header.number);
			if (!header.split)
				continue;
			ids.insert(header.splitId);
			EXPECT_EQ(header.splitCount, c.fragments.size());
			if (header.splitId == 0)
				fragments.push_back(Datagram::BytesOfBits(header.bits));
		}
		EXPECT_EQ(fragments, c.fragments);
		EXPECT_EQ(ids.size(), c.fragments.empty() ? 0u : 2u);
		EXPECT_EQ(numbers.size(), 2 * std::max<size_t>(1, c.fragments.size())); // each fragment its own number
	}
}

TEST(ReliabilityLayer, OrderedMessagesKeepTheirOrderPerChannelThroughReordering)
{
	CLink link(0, kGrownUp, 5, 5, 77);
	link.toB.jitter = 40;
	const uint32_t kCount = 600;
	uint32_t sent = 0;
	ASSERT_TRUE(link.RunUntil(
	    [&] {
		    for (int i = 0; i < 20 && sent < kCount; ++i, ++sent)
			    EXPECT_TRUE(Send(link.a, NumberedPayload(sent, 40), RELIABLE_ORDERED, uint8_t(sent % 4), link.now));
		    return sent == kCount && link.Idle();
	    },
	    10000));
	ASSERT_EQ(link.b.received.size(), kCount);
	uint32_t last[4] = {0, 0, 0, 0};
	bool first[4] = {true, true, true, true};
	for (const CDeliveredMessage &message : link.b.received)
	{
		uint32_t id = PayloadId(message);
		ASSERT_EQ(id % 4, message.channel);
		if (!first[message.channel])
		{
			EXPECT_EQ(id, last[message.channel] + 4) << "channel " << int(message.channel);
		}
		first[message.channel] = false;
		last[message.channel] = id;
	}
}

TEST(ReliabilityLayer, SequencedDropsOlderMessagesAndStillAcknowledgesThem)
{
	// Crafted so the arrival order is known: channel 1 gets 5, 3, 6, 6.
	struct Step
	{
		PacketReliability type;
		uint8_t channel;
		uint32_t index;
		bool delivered;
	};
	const Step steps[] = {
	    {RELIABLE_SEQUENCED, 1, 5, true},   {RELIABLE_SEQUENCED, 1, 3, false}, {UNRELIABLE_SEQUENCED, 1, 6, true},
	    {UNRELIABLE_SEQUENCED, 2, 0, true}, {RELIABLE_SEQUENCED, 1, 6, false},
	};
	CReliabilityLayer layer(0);
	Datagram::CDatagramWriter writer;
	writer.Begin(kGrownUp);
	Bytes payload(8, 0x11);
	for (uint32_t i = 0; i < 5; ++i)
	{
		CMessageHeader header = {};
		header.number = i;
		header.reliability = steps[i].type;
		header.channel = steps[i].channel;
		header.orderingIndex = steps[i].index;
		header.bits = 64;
		payload[0] = uint8_t(i);
		ASSERT_TRUE(writer.Add(header, payload.data()));
	}
	size_t length = 0;
	const unsigned char *bytes = writer.Finish(length);
	std::vector<CDeliveredMessage> delivered;
	ASSERT_TRUE(layer.OnDatagram(bytes, length, kGrownUp, delivered));
	std::vector<int> got;
	for (const CDeliveredMessage &message : delivered)
		got.push_back(message.data[0]);
	EXPECT_EQ(got, std::vector<int>({0, 2, 3}));

	CDatagramBatch batch;
	layer.Update(kGrownUp, batch);
	layer.CheckInvariants();
	std::set<uint32_t> acked;
	for (const Bytes &datagram : SplitBatch(batch))
		for (const Datagram::CAckRange &range : AcksIn(datagram))
			for (uint32_t n = range.min; n <= range.max; ++n)
				acked.insert(n);
	EXPECT_EQ(acked, std::set<uint32_t>({0, 1, 4}));
}

TEST(ReliabilityLayer, LossDuplicationAndReorderingBothWaysLoseNothingReliable)
{
	CLink link(0, kGrownUp, 5, 5, 2024);
	for (CImpairment *way : {&link.toA, &link.toB})
	{
		way->lossPercent = 10;
		way->duplicatePercent = 10;
		way->latency = 2;
		way->jitter = 15;
	}
	// Each side sends 2 messages a ms for 2 s: ordered on three channels,
	// plain reliable, unreliable (may be lost) and now and then a split one.
	const uint32_t kPerSide = 4000;
	struct CExpect
	{
		PacketReliability type;
		uint8_t channel;
		size_t bytes;
	};
	auto expectOf = [](uint32_t id) {
		if (id % 97 == 0)
			return CExpect{RELIABLE_ORDERED, 1, 4000};
		if (id % 5 == 4)
			return CExpect{UNRELIABLE, 0, 30};
		if (id % 5 == 3)
			return CExpect{RELIABLE, 0, 50};
		return CExpect{RELIABLE_ORDERED, uint8_t(id % 3), size_t(20 + id % 70)};
	};
	size_t reliableSent = 0;
	for (uint32_t id = 0; id < kPerSide; ++id)
		reliableSent += expectOf(id).type != UNRELIABLE;
	// Reliable messages received so far, counted from where the last look
	// stopped.
	struct CProgress
	{
		size_t looked = 0;
		size_t reliable = 0;
	} progress[2];
	auto allArrived = [&](const CEndpoint &side, CProgress &p) {
		for (; p.looked < side.received.size(); ++p.looked)
			p.reliable += expectOf(PayloadId(side.received[p.looked])).type != UNRELIABLE;
		return p.reliable >= reliableSent;
	};
	uint32_t sent = 0;
	bool done = link.RunUntil(
	    [&] {
		    for (int i = 0; i < 2 && sent < kPerSide; ++i, ++sent)
		    {
			    CExpect e = expectOf(sent);
			    EXPECT_TRUE(Send(link.a, NumberedPayload(sent, e.bytes), e.type, e.channel, link.now));
			    EXPECT_TRUE(Send(link.b, NumberedPayload(sent, e.bytes), e.type, e.channel, link.now));
		    }
		    return sent == kPerSide && allArrived(link.a, progress[0]) && allArrived(link.b, progress[1]) &&
		           !link.a.layer.HasWork() && !link.b.layer.HasWork();
	    },
	    120000);
	ASSERT_TRUE(done);
	std::printf("[ info ] lossy link done after %u ms\n", unsigned(link.now - kGrownUp));

	for (const CEndpoint *side : {&link.a, &link.b})
	{
		std::map<uint32_t, int> seen;
		std::map<uint8_t, uint32_t> lastOrdered;
		size_t unreliable = 0;
		for (const CDeliveredMessage &message : side->received)
		{
			uint32_t id = PayloadId(message);
			ASSERT_LT(id, kPerSide);
			CExpect e = expectOf(id);
			EXPECT_TRUE(ArrivesAs(message.reliability, e.type)) << "message " << id;
			EXPECT_EQ(message.data, NumberedPayload(id, e.bytes)) << "message " << id;
			EXPECT_EQ(++seen[id], 1) << "message " << id << " twice";
			unreliable += e.type == UNRELIABLE;
			if (e.type != RELIABLE_ORDERED)
				continue;
			if (lastOrdered.count(e.channel))
			{
				EXPECT_GT(id, lastOrdered[e.channel]) << "channel " << int(e.channel);
			}
			lastOrdered[e.channel] = id;
		}
		EXPECT_LT(unreliable, kPerSide / 5); // some were lost
		EXPECT_FALSE(side->layer.IsInTrouble());
	}
}

TEST(ReliabilityLayer, DuplicatesAreDroppedButAcknowledgedAgain)
{
	CLink link(0, kGrownUp, 5, 5);
	link.toA.lossPercent = 100; // every ack lost: the sender resends
	ASSERT_TRUE(Send(link.a, NumberedPayload(1, 20), RELIABLE, 0, link.now));
	link.RunFor(2600);
	EXPECT_EQ(link.b.received.size(), 1u);
	EXPECT_TRUE(link.a.layer.IsAwaitingAcks());
	size_t copies = 0;
	for (const CMessageHeader &header : SentHeaders(link.a))
		copies += header.number == 0;
	EXPECT_EQ(copies, 3u); // at 0, 1 s and 2 s

	link.toA.lossPercent = 0;
	ASSERT_TRUE(link.RunUntil([&] { return !link.a.layer.IsAwaitingAcks(); }, 1500));
	EXPECT_EQ(link.b.received.size(), 1u);
	size_t ackDatagrams = 0;
	for (const Bytes &datagram : link.b.sent)
		ackDatagrams += !AcksIn(datagram).empty();
	EXPECT_EQ(ackDatagrams, 4u); // the first copy and each duplicate
}

// Types go as sent from a connection's start. A datagram without a reliable
// message carries its first unreliable one as the reliable twin, so that its
// arrival is acknowledged; the twin is never resent.
TEST(ReliabilityLayer, UnreliableTypesGoAsSentAndADatagramsFirstOneIsAcknowledged)
{
	struct Case
	{
		PacketReliability sent;
		PacketReliability probe;
	};
	const Case cases[] = {
	    {UNRELIABLE, RELIABLE},
	    {UNRELIABLE_SEQUENCED, RELIABLE_SEQUENCED},
	    {RELIABLE_SEQUENCED, RELIABLE_SEQUENCED},
	    {RELIABLE_ORDERED, RELIABLE_ORDERED},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(testing::Message() << "type " << c.sent);
		CLink link(0, 1000, 5, 5);
		link.toA.lossPercent = 100; // no acks: a reliable message would be resent
		for (uint32_t i = 0; i < 3; ++i)
			ASSERT_TRUE(Send(link.a, NumberedPayload(i, 10), c.sent, 2, link.now));
		link.RunFor(2500);
		std::vector<CMessageHeader> headers = SentHeaders(link.a);
		bool resent = Datagram::IsReliable(c.sent);
		ASSERT_EQ(headers.size(), resent ? 9u : 3u) << "at 0, 1 s and 2 s";
		EXPECT_EQ(headers[0].reliability, c.probe);
		for (size_t i = 1; i < 3; ++i)
			EXPECT_EQ(headers[i].reliability, c.sent);
		ASSERT_EQ(link.b.received.size(), 3u);
	}
}

TEST(ReliabilityLayer, ResendsAfterOneSecondThenAfterTheMeasuredRoundTrip)
{
	CLink link(0, kGrownUp, 1, 1);
	link.toB.latency = 10;
	link.toA.latency = 10;
	EXPECT_EQ(link.a.layer.LastAckRoundTrip(), -1);

	// Nothing acknowledged yet: first resend after 1 s, then every second.
	link.toB.lossPercent = 100;
	ASSERT_TRUE(Send(link.a, NumberedPayload(1, 20), RELIABLE, 0, link.now));
	RakNetTime start = link.now;
	std::vector<RakNetTime> times;
	for (RakNetTime i = 0; i < 3500; ++i)
	{
		size_t before = link.a.sent.size();
		link.Step();
		if (link.a.sent.size() > before)
			times.push_back(link.now - 1 - start);
	}
	EXPECT_EQ(times, std::vector<RakNetTime>({0, 1000, 2000, 3000}));

	link.toB.lossPercent = 0;
	ASSERT_TRUE(link.RunUntil([&] { return !link.a.layer.IsAwaitingAcks(); }, 2000));
	int trip = link.a.layer.LastAckRoundTrip();
	EXPECT_GE(trip, 20);
	EXPECT_LE(trip, 22);

	// With a round trip of about 20 ms the first resend comes 100 + 2 x 20 ms
	// later, and the ones after it every second.
	link.toB.lossPercent = 100;
	ASSERT_TRUE(Send(link.a, NumberedPayload(2, 20), RELIABLE, 0, link.now));
	start = link.now;
	times.clear();
	for (RakNetTime i = 0; i < 1200; ++i)
	{
		size_t before = link.a.sent.size();
		link.Step();
		if (link.a.sent.size() > before)
			times.push_back(link.now - 1 - start);
	}
	ASSERT_EQ(times.size(), 3u);
	EXPECT_EQ(times[0], 0u);
	EXPECT_GE(times[1], 140u);
	EXPECT_LE(times[1], 145u);
	EXPECT_EQ(times[2], times[1] + 1000);
}

TEST(ReliabilityLayer, DeadOnlyWhenAcksStopForTheTimeout)
{
	const RakNetTime kTimeout = 3000;
	// Acks keep coming: never dead, however long the traffic runs.
	CLink alive(0, kGrownUp, 5, 5);
	for (RakNetTime t = 0; t < 10000; t += 5)
	{
		ASSERT_TRUE(Send(alive.a, NumberedPayload(t, 20), RELIABLE, 0, alive.now));
		alive.RunFor(5);
		ASSERT_FALSE(alive.a.layer.IsDead(alive.now, kTimeout)) << "at " << t;
	}

	// No acks: dead once the time-out has passed since the message went out.
	CLink cut(0, kGrownUp, 5, 5);
	cut.toA.lossPercent = 100;
	EXPECT_FALSE(cut.a.layer.IsDead(cut.now + 5000, kTimeout)); // nothing outstanding
	ASSERT_TRUE(Send(cut.a, NumberedPayload(1, 20), RELIABLE, 0, cut.now));
	RakNetTime sentAt = cut.now;
	cut.RunFor(1);
	EXPECT_FALSE(cut.a.layer.IsDead(sentAt + kTimeout, kTimeout));
	EXPECT_TRUE(cut.a.layer.IsDead(sentAt + kTimeout + 1, kTimeout));

	// An ack for a later message restarts the count from its arrival (within
	// a cycle of now), though the first message is still unacknowledged.
	cut.toA.lossPercent = 0;
	ASSERT_TRUE(Send(cut.a, NumberedPayload(2, 20), RELIABLE, 0, cut.now));
	cut.RunFor(10);
	ASSERT_TRUE(cut.a.layer.IsAwaitingAcks());
	RakNetTime lastAck = cut.now;
	cut.toA.lossPercent = 100;
	EXPECT_FALSE(cut.a.layer.IsDead(lastAck + kTimeout - 10, kTimeout));
	EXPECT_TRUE(cut.a.layer.IsDead(lastAck + kTimeout + 10, kTimeout));
}

TEST(ReliabilityLayer, SendRefusesWhatItCannotTake)
{
	CReliabilityLayer layer(0);
	Bytes payload(CReliabilityLayer::kMaxMessageBytes + 1, 1);
	EXPECT_FALSE(layer.Send(payload.data(), 0, RELIABLE, 0, 0));
	EXPECT_FALSE(layer.Send(nullptr, 8, RELIABLE, 0, 0));
	EXPECT_FALSE(layer.Send(payload.data(), 8, RELIABLE_ORDERED, 32, 0));
	EXPECT_FALSE(layer.Send(payload.data(), 8, PacketReliability(5), 0, 0));
	EXPECT_FALSE(layer.Send(payload.data(), BitSize_t(payload.size() * 8), RELIABLE, 0, 0));
	EXPECT_FALSE(layer.HasWork());
	EXPECT_TRUE(layer.Send(payload.data(), BitSize_t((payload.size() - 1) * 8), RELIABLE, 0, 0));
	EXPECT_EQ(layer.QueuedBytes(), CReliabilityLayer::kMaxMessageBytes);

	// Filling the queue: the send that would pass the bound queues nothing,
	// and a smaller one still fits.
	size_t accepted = 0;
	while (accepted < 100 && layer.Send(payload.data(), 100000 * 8, RELIABLE, 0, 0))
		++accepted;
	size_t full = layer.QueuedBytes();
	EXPECT_EQ(accepted, 18u);
	EXPECT_LE(full, CReliabilityLayer::kMaxQueuedBytes);
	EXPECT_FALSE(layer.Send(payload.data(), 100000 * 8, RELIABLE, 0, 0));
	EXPECT_EQ(layer.QueuedBytes(), full);
	EXPECT_TRUE(layer.Send(payload.data(), 8, RELIABLE, 0, 0));
	layer.CheckInvariants();
}

// What a slow link would carry late is replaced while it waits: the newest
// state of a key goes, and an ordering index is given only to what goes, so
// that no dropped message leaves a gap that holds its channel.
TEST(ReliabilityLayer, AKeyedMessageReplacesTheQueuedOneOfItsKey)
{
	for (PacketReliability type : {UNRELIABLE_SEQUENCED, RELIABLE_ORDERED, UNRELIABLE})
	{
		SCOPED_TRACE(testing::Message() << "type " << type);
		CLink link(0, 1000, 5, 5);
		auto send = [&](uint32_t id, unsigned int key) {
			Bytes payload = NumberedPayload(id, 40);
			return link.a.layer.Send(payload.data(), BitSize_t(payload.size() * 8), type, 0, link.now, key);
		};
		ASSERT_TRUE(send(1, 5));
		ASSERT_TRUE(send(2, 6));
		ASSERT_TRUE(send(3, 5)); // replaces 1
		ASSERT_TRUE(send(4, 0));
		ASSERT_TRUE(link.RunUntil([&] { return link.Idle(); }, 1000));
		ASSERT_TRUE(send(5, 5)); // 3 has gone: nothing to replace
		ASSERT_TRUE(send(6, 0));
		ASSERT_TRUE(link.RunUntil([&] { return link.Idle(); }, 1000));
		std::vector<uint32_t> ids;
		for (const CDeliveredMessage &m : link.b.received)
			ids.push_back(PayloadId(m));
		EXPECT_EQ(ids, (std::vector<uint32_t>{2, 3, 4, 5, 6}));
		EXPECT_EQ(link.a.layer.QueuedBytes(), 0u);
	}
	CReliabilityLayer layer(0);
	Bytes payload = NumberedPayload(1, 40);
	EXPECT_FALSE(layer.Send(payload.data(), 40 * 8, UNRELIABLE, 0, 0, CReliabilityLayer::kKeyCount));
}

// A peer that does not take what it is sent: past the bound, a reliable
// message is trouble, an unreliable one is dropped; a cut-off drops the queue
// so that the notice goes next.
TEST(ReliabilityLayer, AReliableBacklogPastTheBoundIsTroubleAndTheNoticeGoesFirst)
{
	Bytes big = NumberedPayload(1, 100000);
	for (PacketReliability type : {UNRELIABLE, RELIABLE})
	{
		SCOPED_TRACE(testing::Message() << "type " << type);
		CReliabilityLayer layer(0);
		while (layer.QueuedBytes() + big.size() <= CReliabilityLayer::kMaxQueuedBytes)
			ASSERT_TRUE(layer.Send(big.data(), BitSize_t(big.size() * 8), RELIABLE_ORDERED, 0, 0));
		EXPECT_FALSE(layer.IsInTrouble());
		EXPECT_FALSE(layer.Send(big.data(), BitSize_t(big.size() * 8), type, 0, 0));
		EXPECT_EQ(layer.GetTrouble(),
		          type == RELIABLE ? CReliabilityLayer::kSendBacklog : CReliabilityLayer::kNoTrouble);
		layer.CheckInvariants();
	}
	CLink link(0, 1000, 5, 5);
	for (int i = 0; i < 20; ++i)
		ASSERT_TRUE(link.a.layer.Send(big.data(), BitSize_t(big.size() * 8), RELIABLE_ORDERED, 0, link.now));
	link.RunFor(20);
	link.a.layer.DiscardQueued();
	link.a.layer.CheckInvariants();
	// What is left: the unacknowledged, and the rest of the message that had
	// begun to go, whose index the receiver waits on.
	EXPECT_LT(link.a.layer.QueuedBytes(), link.a.layer.BytesInFlight() + big.size());
	const unsigned char bye = 19;
	ASSERT_TRUE(link.a.layer.Send(&bye, 8, RELIABLE_ORDERED, 0, link.now));
	ASSERT_TRUE(link.RunUntil([&] { return link.Idle(); }, 5000));
	ASSERT_FALSE(link.b.received.empty());
	EXPECT_EQ(link.b.received.back().data, Bytes{19}) << "the notice is delivered, in its turn";
	EXPECT_LT(link.b.received.size(), 20u);
}

TEST(ReliabilityLayer, WorldDownloadBurstFinishesFastWithoutFloodingTheReceiver)
{
	// About the join of a full world: 1865 ordered messages, 10 of them 4 KB
	// calls, about 150 KB, on a loopback-like link (1 ms round trip).
	CLink link(0, 1000, 5, 5);
	size_t total = 0;
	for (uint32_t i = 0; i < 1865; ++i)
	{
		size_t bytes = i % 186 == 0 ? 4000 : 60;
		total += bytes;
		ASSERT_TRUE(Send(link.a, NumberedPayload(i, bytes), RELIABLE_ORDERED, 0, link.now));
	}
	size_t cycles = link.a.cycles;
	ASSERT_TRUE(link.RunUntil([&] { return link.b.received.size() == 1865; }, 1000));
	cycles = link.a.cycles - cycles;
	std::printf("[ info ] %zu bytes in %zu sender cycles of 5 ms; at most %zu bytes waiting at the receiver\n", total,
	            cycles, link.b.peakUnreadBytes);
	EXPECT_GT(total, 145000u);
	EXPECT_LE(cycles, 20u);
	// Never more than the window (and the datagram heads) unread at once.
	EXPECT_LE(link.b.peakUnreadBytes, CReliabilityLayer::kSendWindowBytes + 8 * 1024);
	for (uint32_t i = 0; i < 1865; ++i)
		ASSERT_EQ(PayloadId(link.b.received[i]), i);
}

// Both kinds get their share while both wait: synchronisation does not
// wait for a download to end, nor the download for the synchronisation.
TEST(ReliabilityLayer, UnreliableTrafficIsNotHeldBehindAReliableBacklog)
{
	CLink link(0, kGrownUp, 5, 5);
	Bytes big = NumberedPayload(0, 1400);
	for (uint32_t i = 0; i < 100; ++i)
		ASSERT_TRUE(Send(link.a, big, RELIABLE_ORDERED, 0, link.now));
	link.RunFor(5);
	ASSERT_TRUE(Send(link.a, NumberedPayload(7, 30), UNRELIABLE_SEQUENCED, 1, link.now));
	size_t reliableBefore = 0;
	auto arrived = [&] {
		for (size_t i = 0; i < link.b.received.size(); ++i)
			if (link.b.received[i].channel == 1)
			{
				reliableBefore = i;
				return true;
			}
		return false;
	};
	ASSERT_TRUE(link.RunUntil(arrived, 100));
	EXPECT_LT(reliableBefore, 50u) << "the backlog went first";
	// Sent once: an unreliable message, or its twin, is never resent.
	ASSERT_TRUE(link.RunUntil([&] { return link.Idle(); }, 10000));
	size_t copies = 0;
	for (const CMessageHeader &header : SentHeaders(link.a))
		copies += header.channel == 1;
	EXPECT_EQ(copies, 1u);
}

TEST(ReliabilityLayer, RelayLoadCostPrintout)
{
	// The time is printed, not judged: 300,000 relayed messages, in the first
	// minute (all reliable and acknowledged) and after it.
	for (RakNetTime start : {RakNetTime(0), kGrownUp})
	{
		CRelayLoad load(start);
		load.Run(200);
		std::printf("[ info ] %s: %zu sends, 20000 updates and the acks on 100 connections: %.1f ms\n",
		            start == 0 ? "first minute (reliable)" : "after it (unreliable)", load.messages,
		            load.seconds * 1000);
		EXPECT_EQ(load.arrived, load.messages);
	}
}

// A busy connection cruising on a fast path asks for an acknowledgement
// about every kFlightEveryMs, not in every datagram, and still carries all
// that is offered as it comes: the datagrams between are told of by the next
// acknowledged one, and what they hold never keeps that one back, not even
// while the round trip is probed with little on the way (every 10 s).
TEST(ReliabilityLayer, ACruisingFastPathIsAskedForAcksOnlyEveryFlightInterval)
{
	// The receiver answers every 12 ms: several datagrams go between.
	CLink link(0, kGrownUp, 5, 12);
	link.toA.latency = 1;
	link.toB.latency = 1;
	size_t offered = 0;
	size_t mostWaiting = 0;
	auto offer = [&](RakNetTime ms) {
		for (RakNetTime t = 0; t < ms; t += 5)
		{
			for (uint32_t i = 0; i < 16; ++i, ++offered)
				ASSERT_TRUE(Send(link.a, NumberedPayload(uint32_t(offered), 56), UNRELIABLE_SEQUENCED, 0, link.now));
			link.RunFor(5);
			mostWaiting = std::max(mostWaiting, offered - link.b.received.size());
		}
	};
	offer(3000); // start-up and drain
	size_t sentBefore = link.a.sent.size();
	offer(2000);
	size_t dataDatagrams = 0, asked = 0;
	for (size_t i = sentBefore; i < link.a.sent.size(); ++i)
	{
		std::vector<CMessageHeader> headers = HeadersIn(link.a.sent[i]);
		dataDatagrams += !headers.empty();
		asked += !headers.empty() && Datagram::IsReliable(headers[0].reliability);
	}
	EXPECT_GE(dataDatagrams, 390u) << "one a cycle";
	EXPECT_LE(asked, dataDatagrams / 3);
	EXPECT_GE(asked, 2000u / CLinkEstimate::kFlightEveryMs - 10);
	// A queue for a moment ends start-up; a round trip as short as the
	// least is not seen again, so that the round trip is probed.
	link.toA.latency = 40;
	offer(200);
	link.toA.latency = 2;
	link.toB.latency = 2;
	offer(1000);
	mostWaiting = 0;
	offer(20000);
	EXPECT_LE(mostWaiting, 3u * 16) << "at most three cycles' worth on the way";
	link.RunFor(50);
	EXPECT_EQ(link.b.received.size(), offered) << "everything offered arrived";
	EXPECT_EQ(link.a.layer.QueuedBytes(), 0u);
}

// A lone ack waits a cycle for data to ride on only where this side sends
// data too and none of its reliable data awaits acks; a side that only
// listens acks at once, or the sender's window would stall a cycle per
// round trip.
TEST(ReliabilityLayer, LoneAcksWaitForDataOnlyWhereThisSideSendsData)
{
	const RakNetTime kAckDelay = 5;
	const RakNetTime kNever = RakNetTime(-1);
	struct CCase
	{
		RakNetTime sentDataAgo;
		PacketReliability sent;
		bool held;
	} cases[] = {{kNever, UNRELIABLE, false},        {3, UNRELIABLE, true},   {kAckDelay, UNRELIABLE, true},
	             {2 * kAckDelay, UNRELIABLE, false}, {30, UNRELIABLE, false}, {3, RELIABLE_ORDERED, false}};
	for (const CCase &c : cases)
	{
		SCOPED_TRACE(testing::Message() << "sent data of type " << c.sent << " " << c.sentDataAgo << " ms before");
		const RakNetTime at = kGrownUp;
		CReliabilityLayer listener(0);
		CDatagramBatch out;
		if (c.sentDataAgo != kNever)
		{
			Bytes news = NumberedPayload(2, 30);
			ASSERT_TRUE(listener.Send(news.data(), BitSize_t(news.size() * 8), c.sent, 0, at - c.sentDataAgo));
			listener.Update(at - c.sentDataAgo, out, kAckDelay);
			ASSERT_EQ(out.lengths.size(), 1u);
			out = CDatagramBatch();
		}
		ASSERT_EQ(ReadPeersHello({&listener}, at).size(), 1u);

		listener.Update(at, out, kAckDelay);
		EXPECT_EQ(out.lengths.size(), c.held ? 0u : 1u);
		if (c.held)
		{
			listener.Update(at + kAckDelay - 1, out, kAckDelay);
			EXPECT_EQ(out.lengths.size(), 0u);
			listener.Update(at + kAckDelay, out, kAckDelay);
			EXPECT_EQ(out.lengths.size(), 1u) << "the ack waits one delay at most";
		}
	}
}

// A download that waits for the acks of its window says so on a short path,
// where the host's next cycle then comes early, since the acks come within
// one; not on a long path, where they are many cycles away, nor once it has
// all gone.
TEST(ReliabilityLayer, ADownloadWaitingForAcksAsksForAnEarlyCycleOnlyOnAShortPath)
{
	struct CCase
	{
		const char *path;
		RakNetTime oneWayMs;
		bool waits;
	} cases[] = {{"loopback", 0, true}, {"a network in the building", 2, true}, {"across a country", 25, false}};
	for (const CCase &c : cases)
	{
		SCOPED_TRACE(c.path);
		CLink link(0, 1000, 5, 5);
		link.toA.latency = link.toB.latency = c.oneWayMs;
		// A first message and its ack: the round trip is known.
		ASSERT_TRUE(Send(link.a, NumberedPayload(0, 12), RELIABLE_ORDERED, 0, link.now));
		ASSERT_TRUE(link.RunUntil([&] { return link.Idle(); }, 1000));
		EXPECT_FALSE(link.a.layer.WaitsOnShortPath()) << "nothing to send";

		const uint32_t kMessages = 1865; // about 157 KB: three windows
		for (uint32_t i = 1; i <= kMessages; ++i)
			ASSERT_TRUE(Send(link.a, NumberedPayload(i, 84), RELIABLE_ORDERED, 0, link.now));
		size_t cycles = link.a.cycles;
		ASSERT_TRUE(link.RunUntil([&] { return link.a.cycles > cycles; }, 10));
		EXPECT_EQ(link.a.layer.WaitsOnShortPath(), c.waits) << "with the first window on its way";
		ASSERT_TRUE(link.RunUntil([&] { return link.b.received.size() == kMessages + 1; }, 5000));
		EXPECT_FALSE(link.a.layer.WaitsOnShortPath()) << "all sent";
	}
}
