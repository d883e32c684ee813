// Messages written straight into datagrams go out byte for byte as they
// would through the queue: the same numbers, indices, probes, acks and
// datagram boundaries, and the same replacements by key.
#include "net/reliability/ReliabilityLayer.h"

#include <gtest/gtest.h>

#include "net/ReliabilityLink.h"

namespace
{

const RakNetTime kGrownUp = 61000;

struct COffer
{
	PacketReliability reliability;
	unsigned int key;
	size_t bytes;
};

// Each offer's payload differs; a later offer of the same key supersedes.
std::vector<COffer> Offers(size_t count, bool withKeys)
{
	std::vector<COffer> out;
	for (size_t i = 0; i < count; ++i)
	{
		PacketReliability type = i % 5 == 4 ? UNRELIABLE : UNRELIABLE_SEQUENCED;
		unsigned int key = withKeys ? unsigned(1 + i % 7) : 0;
		out.push_back(COffer{type, key, 20 + (i * 37) % 90});
	}
	return out;
}

bool SupersededAt(const std::vector<COffer> &offers, size_t i)
{
	for (size_t j = i + 1; j < offers.size(); ++j)
		if (offers[i].key != 0 && offers[j].key == offers[i].key)
			return true;
	return false;
}

// Two layers in the same state: a peer's reliable message read by both, so
// that acks wait in each.
struct CTwins
{
	CReliabilityLayer queued{0};
	CReliabilityLayer direct{0};

	explicit CTwins(RakNetTime now) { EXPECT_EQ(ReadPeersHello({&queued, &direct}, now).size(), 2u); }
};

Bytes Payload(size_t i, size_t bytes)
{
	return NumberedPayload(uint32_t(i), bytes);
}

} // namespace

TEST(ReliabilityDirect, DatagramsAreThoseOfTheQueue)
{
	struct Case
	{
		const char *name;
		RakNetTime at;
		size_t count;
		bool keys;
		bool paced; // the pace stops some: they go through the queue
	};
	const Case cases[] = {
	    {"a few, first minute", 5, 8, false, false},
	    {"a cycle's relays with keys", kGrownUp, 60, true, false},
	    {"more than one datagram", kGrownUp, 200, false, false},
	    {"past the first window", kGrownUp, 900, false, true},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		CTwins twins(c.at);
		std::vector<COffer> offers = Offers(c.count, c.keys);
		CDatagramBatch fromQueue, fromDirect;
		for (size_t i = 0; i < offers.size(); ++i)
		{
			Bytes p = Payload(i, offers[i].bytes);
			ASSERT_TRUE(
			    twins.queued.Send(p.data(), BitSize_t(p.size() * 8), offers[i].reliability, 3, c.at, offers[i].key));
		}
		twins.queued.Update(c.at, fromQueue);

		ASSERT_TRUE(twins.direct.BeginDirect(c.at));
		bool direct = true;
		size_t wentDirect = 0;
		for (size_t i = 0; i < offers.size(); ++i)
		{
			Bytes p = Payload(i, offers[i].bytes);
			BitSize_t bits = BitSize_t(p.size() * 8);
			direct = direct && twins.direct.SendDirect(p.data(), bits, offers[i].reliability, 3,
			                                           SupersededAt(offers, i), c.at, fromDirect);
			wentDirect += direct;
			if (!direct)
			{
				ASSERT_TRUE(twins.direct.Send(p.data(), bits, offers[i].reliability, 3, c.at, offers[i].key));
			}
		}
		twins.direct.EndDirect(c.at, fromDirect);
		twins.direct.Update(c.at, fromDirect);
		twins.direct.CheckInvariants();

		EXPECT_GT(wentDirect, 0u);
		EXPECT_EQ(wentDirect < offers.size(), c.paced) << wentDirect << " went straight out";
		EXPECT_EQ(fromDirect.lengths, fromQueue.lengths);
		EXPECT_TRUE(fromDirect.bytes == fromQueue.bytes);
		EXPECT_EQ(twins.direct.QueuedBytes(), twins.queued.QueuedBytes());
		EXPECT_EQ(twins.direct.BytesInFlight(), twins.queued.BytesInFlight());
	}
}

// Nothing goes straight out while anything waits before it: a queued
// message, or a resend that is due.
TEST(ReliabilityDirect, NotWhileAnythingWaits)
{
	CReliabilityLayer layer(0);
	Bytes p = Payload(0, 40);
	ASSERT_TRUE(layer.Send(p.data(), 320, RELIABLE_ORDERED, 0, kGrownUp));
	EXPECT_FALSE(layer.BeginDirect(kGrownUp)) << "queued";
	CDatagramBatch out;
	layer.Update(kGrownUp, out);
	EXPECT_TRUE(layer.BeginDirect(kGrownUp + 1)) << "sent, its resend not yet due";
	EXPECT_FALSE(layer.SendDirect(p.data(), 320, RELIABLE, 0, false, kGrownUp + 1, out)) << "reliable types queue";
	layer.EndDirect(kGrownUp + 1, out);
	EXPECT_FALSE(layer.BeginDirect(kGrownUp + 1001)) << "its resend is due";
}
