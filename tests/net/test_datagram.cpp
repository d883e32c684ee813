/*
 * Checks the datagram codec in both directions. CDatagramReader yields an ack section (echo time,
 * then ranges one by one) and a message section (send time, then header and payload pairs);
 * CDatagramWriter builds a datagram through Begin, one Add per message, then Finish. Decode and
 * Encode here drive those calls in that order, so datagrams captured between 3.25 peers can be
 * checked field by field and re-encoded byte for byte. Further tests cover values at compression
 * edges, the writer's size limits and how far the reader gets through cut or bad bytes.
 */
#include "net/wire/Datagram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Datagram;

namespace
{

typedef std::vector<unsigned char> Bytes;

Bytes FromHex(const std::string &hex)
{
	Bytes out;
	// Reads pairs of hex digits with no spaces allowed; an odd trailing digit is dropped, and
	// stoul throws on anything that is not hex.
	for (size_t i = 0; i + 1 < hex.size(); i += 2)
		out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
	return out;
}

// Mirrors everything the reader exposes, so Encode can hand a decoded datagram back to the writer.
struct CDecoded
{
	bool hasAcks = false;
	uint32_t echoTime = 0;
	std::vector<CAckRange> ranges;
	bool hasMessages = false;
	RakNetTime sendTime = 0;
	std::vector<CMessageHeader> headers;
	std::vector<Bytes> payloads;
};

CDecoded Decode(const Bytes &datagram)
{
	CDecoded d;
	CDatagramReader reader(datagram.data(), datagram.size());
	d.hasAcks = reader.HasAcks();
	d.echoTime = reader.EchoTime();
	CAckRange range;
	while (reader.NextRange(range))
		d.ranges.push_back(range);
	d.hasMessages = reader.HasMessages();
	d.sendTime = reader.SendTime();
	CMessageHeader header;
	const unsigned char *payload = nullptr;
	while (reader.NextMessage(header, payload))
	{
		d.headers.push_back(header);
		// Payloads are whole bytes: a 57-bit message is copied as 8 bytes.
		d.payloads.push_back(Bytes(payload, payload + BytesOfBits(header.bits)));
	}
	return d;
}

Bytes Encode(const CDecoded &d)
{
	CDatagramWriter writer;
	// Begin returns how many ranges it fitted; these small cases expect all of them to fit.
	size_t written = writer.Begin(d.sendTime, d.echoTime, d.ranges.data(), d.ranges.size());
	EXPECT_EQ(written, d.ranges.size());
	for (size_t i = 0; i < d.headers.size(); ++i)
		EXPECT_TRUE(writer.Add(d.headers[i], d.payloads[i].data())) << "message " << i;
	size_t length = 0;
	const unsigned char *bytes = writer.Finish(length);
	// The bytes from Finish are copied at once, before the writer goes out of scope.
	return Bytes(bytes, bytes + length);
}

CMessageHeader Message(uint32_t number, PacketReliability reliability, BitSize_t bits)
{
	// Zero-initialised, so channel, ordering index and split fields stay zero unless set.
	CMessageHeader header = {};
	header.number = number;
	header.reliability = reliability;
	header.bits = bits;
	return header;
}

CMessageHeader Ordered(uint32_t number, uint8_t channel, uint32_t index, BitSize_t bits)
{
	CMessageHeader header = Message(number, RELIABLE_ORDERED, bits);
	header.channel = channel;
	header.orderingIndex = index;
	return header;
}

// The last of the three fragments of a recorded 4009-byte ordered call from
// a 3.25 peer: its bytes are two bits 11 and then the byte values 0x3C,
// 0x3D, ... (the call's payload counts bytes up).
Bytes LastFragmentPayload()
{
	RakNet::BitStream bits;
	bits.Write1();
	bits.Write1();
	// 2 + 1124 × 8 = 8994 bits, the fragment's length; they fill 1125 bytes. The uint8_t cast
	// makes the values wrap to zero after 0xFF.
	for (unsigned int i = 0; i < 1124; ++i)
		bits.Write(static_cast<uint8_t>(0x3C + i));
	return Bytes(bits.GetData(), bits.GetData() + bits.GetNumberOfBytesUsed());
}

struct CGolden
{
	const char *name;
	Bytes datagram;
	bool hasAcks;
	uint32_t echoTime;
	std::vector<CAckRange> ranges;
	RakNetTime sendTime;
	std::vector<CMessageHeader> headers;
	std::vector<Bytes> payloads;
};

// Datagrams recorded between 3.25 peers.
std::vector<CGolden> GoldenDatagrams()
{
	// Message 8 on channel 0 with ordering index 0, carrying the last piece (index 2 of 3) of
	// split 0.
	CMessageHeader fragment = Ordered(8, 0, 0, 8994);
	fragment.split = true;
	fragment.splitId = 0;
	fragment.splitIndex = 2;
	fragment.splitCount = 3;
	Bytes fragmentPayload = LastFragmentPayload();
	// The captured bytes in front of the fragment's payload; the payload is appended after them.
	Bytes lastFragment = FromHex("6bc0400002000000180000000020001e5e622230");
	lastFragment.insert(lastFragment.end(), fragmentPayload.begin(), fragmentPayload.end());

	return {
	    {"connection request with a password",
	     FromHex("4500000000000000123804736563726574"),
	     false,
	     0,
	     {},
	     20,
	     {Message(0, RELIABLE, 56)},
	     {FromHex("04736563726574")}},
	    {"ack only", FromHex("8a000000630000000000"), true, 20, {{0, 0}}, 0, {}, {}},
	    {"ack of a pair", FromHex("9200000062010000000200000000"), true, 36, {{1, 2}}, 0, {}, {}},
	    {"an ack in front of two messages",
	     FromHex("948000006303000000c30100000080000024500081020000020000004920031f00000081020000"),
	     true,
	     41,
	     {{3, 3}},
	     646,
	     {Message(1, RELIABLE, 40), Message(2, RELIABLE, 72)},
	     {FromHex("0081020000"), FromHex("031f00000081020000")}},
	    {"ordered call",
	     FromHex("6681400001c00000180040000012b80bf102ad46215b851579bc"),
	     false,
	     0,
	     {},
	     1434,
	     {Ordered(7, 0, 1, 87)},
	     {FromHex("0bf102ad46215b851579bc")}},
	    {"reliable then ordered, 57 bits then 87",
	     FromHex("4081000001400000123907e2055a8c42b8000600000060000000004ae00bf102ad46215b851579bc"),
	     false,
	     0,
	     {},
	     1026,
	     {Message(5, RELIABLE, 57), Ordered(6, 0, 0, 87)},
	     {FromHex("07e2055a8c42b800"), FromHex("0bf102ad46215b851579bc")}},
	    {"acks of 1-4 in front of a message",
	     FromHex("df810000620100000004000000b28000000180000024500051000000"),
	     true,
	     703,
	     {{1, 4}},
	     101,
	     {Message(3, RELIABLE, 40)},
	     {FromHex("0051000000")}},
	    {"last split fragment", lastFragment, false, 0, {}, 431, {fragment}, {fragmentPayload}},
	};
}

} // namespace

TEST(Datagram, GoldenDatagramsDecodeToTheirFieldsAndEncodeIdentically)
{
	for (const CGolden &g : GoldenDatagrams())
	{
		SCOPED_TRACE(g.name);
		CDecoded d = Decode(g.datagram);
		EXPECT_EQ(d.hasAcks, g.hasAcks);
		// The echo time is compared only when acks are present, and the send time only when there
		// are messages.
		if (g.hasAcks)
		{
			EXPECT_EQ(d.echoTime, g.echoTime);
		}
		ASSERT_EQ(d.ranges.size(), g.ranges.size());
		for (size_t i = 0; i < g.ranges.size(); ++i)
		{
			EXPECT_EQ(d.ranges[i].min, g.ranges[i].min);
			EXPECT_EQ(d.ranges[i].max, g.ranges[i].max);
		}
		EXPECT_EQ(d.hasMessages, !g.headers.empty());
		if (!g.headers.empty())
		{
			EXPECT_EQ(d.sendTime, g.sendTime);
		}
		ASSERT_EQ(d.headers.size(), g.headers.size());
		for (size_t i = 0; i < g.headers.size(); ++i)
		{
			const CMessageHeader &got = d.headers[i];
			const CMessageHeader &want = g.headers[i];
			EXPECT_EQ(got.number, want.number);
			EXPECT_EQ(got.reliability, want.reliability);
			EXPECT_EQ(got.channel, want.channel);
			EXPECT_EQ(got.orderingIndex, want.orderingIndex);
			EXPECT_EQ(got.split, want.split);
			EXPECT_EQ(got.splitId, want.splitId);
			EXPECT_EQ(got.splitIndex, want.splitIndex);
			EXPECT_EQ(got.splitCount, want.splitCount);
			EXPECT_EQ(got.bits, want.bits);
			EXPECT_EQ(d.payloads[i], g.payloads[i]);
		}
		// Re-encoding must make the same choices of compression and alignment as the 3.25 peer
		// did.
		EXPECT_EQ(Encode(d), g.datagram);
	}
}

TEST(Datagram, HeaderFieldsSurviveAtTheirCompressionEdges)
{
	// Values on either side of the 4-, 8-, 16- and 24-bit edges, plus the maximum, where a
	// compressed field changes how many bytes it keeps.
	const uint32_t edges[] = {0, 15, 16, 255, 256, 65535, 65536, 0xFFFFFF, 0x1000000, 0xFFFFFFFFu};
	for (uint32_t value : edges)
		for (int reliability = UNRELIABLE; reliability <= RELIABLE_SEQUENCED; ++reliability)
		{
			SCOPED_TRACE(testing::Message() << "value " << value << " reliability " << reliability);
			CMessageHeader header = Message(value, PacketReliability(reliability), 13);
			// Only ordered kinds carry a channel and an ordering index; for the rest both stay
			// zero and must read back as zero.
			if (HasOrdering(header.reliability))
			{
				header.channel = 31;
				header.orderingIndex = value;
			}
			header.split = true;
			// splitId is 16 bits wide, so the larger values go in cut down.
			header.splitId = uint16_t(value);
			header.splitIndex = value;
			header.splitCount = value;
			CDecoded d;
			d.sendTime = value;
			d.headers.push_back(header);
			// 13 bits are 0xAB plus the top five bits of 0xC8, whose low three bits are zero, so
			// the copy back can equal these two bytes.
			d.payloads.push_back({0xAB, 0xC8});
			CDecoded back = Decode(Encode(d));
			ASSERT_EQ(back.headers.size(), 1u);
			EXPECT_EQ(back.sendTime, value);
			EXPECT_EQ(back.headers[0].number, value);
			EXPECT_EQ(back.headers[0].channel, header.channel);
			EXPECT_EQ(back.headers[0].orderingIndex, header.orderingIndex);
			EXPECT_EQ(back.headers[0].splitId, header.splitId);
			EXPECT_EQ(back.headers[0].splitIndex, value);
			EXPECT_EQ(back.headers[0].splitCount, value);
			EXPECT_EQ(back.headers[0].bits, 13u);
			EXPECT_EQ(back.payloads[0], Bytes({0xAB, 0xC8}));
		}
}

TEST(Datagram, WriterKeepsToTheDatagramSize)
{
	// The largest lone messages, and the fragments we cut at the largest
	// split count we send, fit a datagram; one byte more does not.
	const PacketReliability types[] = {UNRELIABLE, UNRELIABLE_SEQUENCED, RELIABLE, RELIABLE_ORDERED,
	                                   RELIABLE_SEQUENCED};
	Bytes payload(kMaxDatagramBytes, 0x5A);
	for (PacketReliability reliability : types)
	{
		SCOPED_TRACE(reliability);
		size_t lone = MaxLonePayloadBytes(reliability);
		// Ordered kinds get five bytes less, since they also carry a channel and an ordering
		// index.
		EXPECT_EQ(lone, HasOrdering(reliability) ? 1448u : 1453u);
		CDatagramWriter writer;
		writer.Begin(1);
		// Number 0xFFFFFFFF gives the widest header; lone × 8 bits fit, and one bit more does not.
		EXPECT_TRUE(writer.Fits(Message(0xFFFFFFFFu, reliability, BitSize_t(lone * 8))));
		EXPECT_FALSE(writer.Fits(Message(0xFFFFFFFFu, reliability, BitSize_t(lone * 8 + 1))));

		// Six bytes less than a lone message leaves room for the split fields; index 181 is the
		// last of 182 pieces.
		CMessageHeader fragment = Message(0xFFFFFFFFu, reliability, HasOrdering(reliability) ? 1442 * 8 : 1447 * 8);
		fragment.split = true;
		fragment.splitIndex = 181;
		fragment.splitCount = 182;
		ASSERT_TRUE(writer.Add(fragment, payload.data()));
		size_t length = 0;
		writer.Finish(length);
		EXPECT_LE(length, kMaxDatagramBytes);
	}

	// Messages are added until one does not fit: 60-byte ones take 71 bytes
	// with the datagram's head, then 67 each.
	CDatagramWriter writer;
	// Send time only, with no ack section.
	writer.Begin(7);
	size_t added = 0;
	// The cap ends the loop should Add never fail.
	while (added < 100 && writer.Add(Message(uint32_t(added), RELIABLE, 60 * 8), payload.data()))
		++added;
	size_t length = 0;
	const unsigned char *bytes = writer.Finish(length);
	// 71 + 20 × 67 = 1411 bytes; a 22nd message would bring the datagram to 1478, and Add refused
	// it.
	EXPECT_EQ(added, 21u);
	EXPECT_EQ(length, 71u + 20 * 67);
	EXPECT_EQ(Decode(Bytes(bytes, bytes + length)).headers.size(), 21u);
}

TEST(Datagram, WriterCutsAckRangesToTheDatagram)
{
	std::vector<CAckRange> ranges;
	for (uint32_t i = 0; i < 1000; ++i)
		ranges.push_back(i % 2 ? CAckRange{3 * i, 3 * i} : CAckRange{3 * i, 3 * i + 1});
	CDatagramWriter writer;
	size_t written = writer.Begin(5, 9, ranges.data(), ranges.size());
	size_t length = 0;
	const unsigned char *bytes = writer.Finish(length);
	EXPECT_LE(length, kMaxDatagramBytes);
	EXPECT_GT(written, 200u);
	EXPECT_LT(written, ranges.size());
	CDecoded d = Decode(Bytes(bytes, bytes + length));
	ASSERT_EQ(d.ranges.size(), written);
	// The writer cuts between ranges: the last range it counted decodes whole.
	EXPECT_EQ(d.ranges.back().min, ranges[written - 1].min);
	EXPECT_EQ(d.ranges.back().max, ranges[written - 1].max);
	// Begin with ranges and no Add leaves the messages bit clear.
	EXPECT_FALSE(d.hasMessages);
}

TEST(Datagram, ReaderStopsAtWhatTheBytesDoNotHold)
{
	struct Case
	{
		const char *name;
		std::string hex;
		bool readable;
		size_t ranges;
		size_t messages;
	};
	// readable is whether the head could be read at all; ranges and messages count what decodes
	// before the reader stops, so a bad part ends reading but keeps what came before it, as the
	// last case shows.
	const Case cases[] = {
	    {"empty", "", false, 0, 0},
	    {"acks bit, no echo time", "80", false, 0, 0},
	    {"no acks, no messages", "00", true, 0, 0},
	    {"ack-only without the final messages bit", "8a0000006300000000", true, 1, 0},
	    // 65535 ranges announced, room for one.
	    {"range count cut to the bits", "8a0000003fffe0e0000000", true, 1, 0},
	    {"range cut short", "8a00000063000000", true, 0, 0},
	    {"send time cut short", "400000", true, 0, 0},
	    {"message length past the end", "450000000000000012380473656372", true, 0, 0},
	    {"reliability 7", "45000000000000003e3804736563726574", true, 0, 0},
	    {"length 0", "45000000000000001300", true, 0, 0},
	    {"a good message, then garbage", "4500000000000000123804736563726574ffffffffff", true, 0, 1},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		Bytes datagram = FromHex(c.hex);
		CDatagramReader reader(datagram.data(), datagram.size());
		EXPECT_EQ(reader.IsReadable(), c.readable);
		CDecoded d = Decode(datagram);
		EXPECT_EQ(d.ranges.size(), c.ranges);
		EXPECT_EQ(d.headers.size(), c.messages);
	}
}

TEST(Datagram, ReaderReadsNoMoreThanTheLargestDatagram)
{
	// One message of payload bytes after an 11-byte head: 1481 bytes end the
	// datagram at byte 1492, 1485 would end it at 1496.
	for (size_t payload : {size_t(1481), size_t(1485)})
	{
		SCOPED_TRACE(payload);
		RakNet::BitStream bits;
		bits.Write0();
		bits.Write1();
		// The send time, then message number 2, both as plain 32-bit values.
		bits.Write(uint32_t(1));
		bits.Write(uint32_t(2));
		unsigned char reliability = RELIABLE;
		bits.WriteBits(&reliability, 3, true);
		bits.Write0();
		bits.WriteCompressed(uint16_t(payload * 8));
		bits.AlignWriteToByteBoundary();
		Bytes body(payload, 0x77);
		bits.WriteBits(body.data(), BitSize_t(payload * 8));
		Bytes datagram(bits.GetData(), bits.GetData() + bits.GetNumberOfBytesUsed());
		ASSERT_EQ(datagram.size(), 11 + payload);
		// 11 + 1481 = 1492 bytes decode, and 11 + 1485 = 1496 bytes are refused, so kMaxReadBytes
		// lies between the two.
		EXPECT_EQ(Decode(datagram).headers.size(), datagram.size() <= kMaxReadBytes ? 1u : 0u);
	}
}
