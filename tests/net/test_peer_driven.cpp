// The peer host driven in process (no socket, no thread) by a client made of
// a reliability layer, for what a hostile client can do inside a connection
// that only the host's own state shows.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/MessageIdentifiers.h"
#include "net/peer/PeerHost.h"
#include "net/peer/PeerHostDriver.h"
#include "net/reliability/ReliabilityLayer.h"
#include "net/wire/ConnectionWire.h"
#include "net/wire/Datagram.h"
#include "net/wire/RpcWire.h"

namespace
{

// A host with one connected client at 127.0.0.1:40000, on a clock of its own.
struct CDrivenLink
{
	CPeerHost host{nullptr};
	CReliabilityLayer client;
	SystemAddress address = {htonl(INADDR_LOOPBACK), 40000};
	RakNetTime now;
	std::vector<CDeliveredMessage> fromHost;

	explicit CDrivenLink(RakNetTime start = 0) : client(start), now(start)
	{
		host.SetMaximumIncoming(4);
		host.SetTimeout(3000);
		CPeerHostDriver::Start(host, 4);
	}

	void Connect()
	{
		RakNet::BitStream request;
		ConnectionWire::WriteConnectionRequest(request, nullptr, 0);
		Send(request);
		Exchange();
	}

	std::vector<CDrivenReceived> Received()
	{
		std::vector<CDrivenReceived> received;
		CPeerHostDriver::TakeReceived(host, received);
		return received;
	}

	void Send(const RakNet::BitStream &message)
	{
		client.Send(message.GetData(), message.GetNumberOfBitsUsed(), RELIABLE, 0, now);
	}

	// Both ways, a few rounds, 10 ms apart.
	void Exchange(int rounds = 8)
	{
		for (int round = 0; round < rounds; ++round)
			Round(true);
	}

	// 10 ms on: the client's datagrams to the host, the host's cycle, and,
	// when toClient, what the host sent to the client (else it is lost).
	void Round(bool toClient)
	{
		now += 10;
		CDatagramBatch batch;
		client.Update(now, batch);
		COutgoingBatch out;
		size_t offset = 0;
		for (uint16_t length : batch.lengths)
		{
			CPeerHostDriver::Datagram(host, batch.bytes.data() + offset, length, address, now, out);
			offset += length;
		}
		CPeerHostDriver::Cycle(host, now, out);
		CPeerHostDriver::CheckInvariants(host);
		offset = 0;
		for (size_t i = 0; i < out.lengths.size() && toClient; ++i)
		{
			if (out.to[i] == address)
				client.OnDatagram(out.bytes.data() + offset, out.lengths[i], now, fromHost);
			offset += out.lengths[i];
		}
		client.CheckInvariants();
	}

	// A datagram of our own making from the client's address.
	void Inject(const std::vector<unsigned char> &datagram)
	{
		COutgoingBatch out;
		CPeerHostDriver::Datagram(host, datagram.data(), datagram.size(), address, now, out);
		CPeerHostDriver::CheckInvariants(host);
	}

	// What the client received from the host whose first byte is id.
	size_t FromHost(unsigned char id) const
	{
		size_t count = 0;
		for (const CDeliveredMessage &m : fromHost)
			count += !m.data.empty() && m.data[0] == id;
		return count;
	}

	std::vector<std::string> LogLines()
	{
		std::vector<std::string> lines;
		host.TakeLogLines(lines);
		return lines;
	}

	CDrivenSlot Slot()
	{
		std::vector<CDrivenSlot> slots;
		CPeerHostDriver::Slots(host, slots);
		for (const CDrivenSlot &s : slots)
			if (s.used && s.address == address)
				return s;
		return CDrivenSlot();
	}
};

} // namespace

// Every mapping is an entry in the connection's table: a client naming new
// handlers without end must not grow it past the indices there are.
TEST(PeerDriven, AnnouncedCallIndicesAreBounded)
{
	CDrivenLink link;
	link.Connect();
	std::vector<CDrivenReceived> received = link.Received();
	ASSERT_EQ(received.size(), 1u);
	EXPECT_EQ(received[0].notice, ID_NEW_INCOMING_CONNECTION);

	const unsigned int kNames = 600;
	for (unsigned int i = 0; i < kNames; ++i)
	{
		std::string name = "handler" + std::to_string(i);
		RakNet::BitStream mapping;
		ASSERT_TRUE(RpcWire::WriteMapping(mapping, name.data(), name.size(), uint8_t(i % RpcWire::kNoIndex)));
		link.Send(mapping);
		if (i % 100 == 99)
			link.Exchange();
	}
	link.Exchange();
	CDrivenSlot slot = link.Slot();
	ASSERT_TRUE(slot.connected);
	EXPECT_EQ(slot.announcedCalls, size_t(RpcWire::kNoIndex));
}

// A client that goes silent with nothing outstanding is probed and lost
// within the time-out and the probe's delay, whatever the host's clock reads:
// past 2^31 ms signed comparisons of times turn around.
TEST(PeerDriven, SilentPeerIsLostWhateverTheClockReads)
{
	for (RakNetTime start : {RakNetTime(1000), RakNetTime(0x80000000u + 1000), RakNetTime(0xFFFFF000u)})
	{
		SCOPED_TRACE(start);
		CDrivenLink link(start);
		link.Connect();
		ASSERT_EQ(link.Received().size(), 1u);
		RakNetTime silent = link.now;
		bool lost = false;
		for (int cycle = 0; cycle < 100 && !lost; ++cycle)
		{
			link.now += 100;
			COutgoingBatch out;
			CPeerHostDriver::Cycle(link.host, link.now, out);
			CPeerHostDriver::CheckInvariants(link.host);
			for (const CDrivenReceived &r : link.Received())
				lost |= r.notice == ID_CONNECTION_LOST;
		}
		EXPECT_TRUE(lost);
		EXPECT_LE(link.now - silent, 5000u);
		EXPECT_FALSE(link.Slot().used);
	}
}

// What the program sends between its reads (the world's clock, a timer's
// message) waits, when the program runs the next cycle with messages to
// handle, for the flush after them, and goes in one datagram with what they
// make it send; in a cycle of the network thread it goes at once.
TEST(PeerDriven, WhatTheProgramSentBetweenReadsGoesWithItsNextFlush)
{
	CDrivenLink link;
	link.Connect();
	ASSERT_EQ(link.Received().size(), 1u);
	const SystemIndex index = SystemIndex(link.Slot().index);
	auto program = [&](unsigned char id) {
		const unsigned char message[] = {id, 1, 2, 3};
		ASSERT_TRUE(link.host.SendToIndices(message, sizeof(message), UNRELIABLE, 0, &index, 1));
	};
	auto toClient = [&](const COutgoingBatch &out) {
		size_t offset = 0;
		for (size_t i = 0; i < out.lengths.size(); ++i)
		{
			link.client.OnDatagram(out.bytes.data() + offset, out.lengths[i], link.now, link.fromHost);
			offset += out.lengths[i];
		}
		return out.lengths.size();
	};

	program(201);
	link.now += 5;
	COutgoingBatch cycle;
	CPeerHostDriver::ProgramCycle(link.host, link.now, cycle);
	EXPECT_EQ(cycle.lengths.size(), 0u) << "left for the flush";
	program(202);
	COutgoingBatch flush;
	CPeerHostDriver::ProgramFlush(link.host, flush);
	EXPECT_EQ(toClient(flush), 1u);
	EXPECT_EQ(link.FromHost(201), 1u);
	EXPECT_EQ(link.FromHost(202), 1u);
	CPeerHostDriver::CheckInvariants(link.host);

	program(203);
	link.now += 5;
	COutgoingBatch alone;
	CPeerHostDriver::Cycle(link.host, link.now, alone);
	EXPECT_EQ(toClient(alone), 1u);
	EXPECT_EQ(link.FromHost(203), 1u);
}

namespace
{

// One datagram of the given messages, their bytes [ID_USER_PACKET_ENUM] and
// zeros.
std::vector<unsigned char> Crafted(const std::vector<Datagram::CMessageHeader> &headers, RakNetTime now)
{
	std::vector<unsigned char> payload(Datagram::kMaxDatagramBytes, 0);
	payload[0] = ID_USER_PACKET_ENUM;
	Datagram::CDatagramWriter writer;
	writer.Begin(now);
	for (const Datagram::CMessageHeader &header : headers)
		EXPECT_TRUE(writer.Add(header, payload.data()));
	size_t length = 0;
	const unsigned char *bytes = writer.Finish(length);
	return std::vector<unsigned char>(bytes, bytes + length);
}

Datagram::CMessageHeader CraftedFragment(uint32_t number, uint32_t index, uint32_t count)
{
	Datagram::CMessageHeader header = {};
	header.number = number;
	header.reliability = RELIABLE;
	header.bits = 1000 * 8;
	header.split = true;
	header.splitId = 7;
	header.splitIndex = index;
	header.splitCount = count;
	return header;
}

// Numbers well above the client's own, which stay below 1000 here.
const uint32_t kCraftedNumbers = 1000;

struct CBoundCase
{
	const char *name;
	// Passes the bound; the messages of the client it sends stay in the
	// host's inbox.
	void (*pass)(CDrivenLink &);
	const char *line;
	// Messages delivered to the program before the end.
	size_t before;
};

void SplitOverTheLargestSize(CDrivenLink &link)
{
	link.Inject(Crafted({CraftedFragment(kCraftedNumbers, 0, CSplitAssembler::kMaxFragments + 1)}, link.now));
}

void MalformedSplit(CDrivenLink &link)
{
	link.Inject(Crafted({CraftedFragment(kCraftedNumbers, 0, 0)}, link.now));
}

// Ordered messages 1, 2, ... on channel 0 after an index 0 that never comes.
void TooMuchHeldForItsTurn(CDrivenLink &link)
{
	const uint32_t kMessages = uint32_t(COrderingChannels::kMaxHeldMessages) + 1;
	const uint32_t kPerDatagram = 60;
	for (uint32_t first = 0; first < kMessages; first += kPerDatagram)
	{
		std::vector<Datagram::CMessageHeader> headers;
		for (uint32_t i = first; i < kMessages && i < first + kPerDatagram; ++i)
		{
			Datagram::CMessageHeader header = {};
			header.number = kCraftedNumbers + i;
			header.reliability = RELIABLE_ORDERED;
			header.orderingIndex = i + 1;
			header.bits = 8 * 8;
			headers.push_back(header);
		}
		link.Inject(Crafted(headers, link.now));
	}
}

// The program takes nothing while the client sends.
void TooMuchWaitingForTheProgram(CDrivenLink &link)
{
	for (int i = 0; i < 1100; ++i)
	{
		RakNet::BitStream message;
		message.Write(uint8_t(ID_USER_PACKET_ENUM));
		message.Write(uint32_t(i));
		link.Send(message);
	}
	for (int round = 0; round < 10; ++round)
		link.Round(false);
}

// The program sends more reliable data than the client acknowledges: the
// backlog toward it passes its bound.
void TooMuchToSend(CDrivenLink &link)
{
	std::vector<unsigned char> call(100000, ID_USER_PACKET_ENUM);
	for (int i = 0; i < 25; ++i)
	{
		link.host.Send(call.data(), call.size(), RELIABLE, 0, link.address, false);
		link.Round(false);
	}
}

const CBoundCase kBoundCases[] = {
    {"split message over the largest size", SplitOverTheLargestSize,
     "Connection from 127.0.0.1:40000 cut off: a split message over 256 KiB.", 0},
    {"malformed split message", MalformedSplit, "Connection from 127.0.0.1:40000 cut off: a malformed split message.",
     0},
    {"too much held for its turn", TooMuchHeldForItsTurn,
     "Connection from 127.0.0.1:40000 cut off: more than 8192 messages or 1 MiB held for their turn.", 0},
    {"too much waiting for the program", TooMuchWaitingForTheProgram,
     "Connection from 127.0.0.1:40000 cut off: more than 1024 messages or 256 KiB waiting to be handled.", 1024},
    {"too much to send", TooMuchToSend,
     "Connection from 127.0.0.1:40000 cut off: more than 2 MiB to send that it did not acknowledge.", 0},
};

} // namespace

// A connection past a bound of what arrives (or of what waits to go to it)
// ends for the program as a lost one, after what it delivered before; the
// peer gets the notice; the log gets one line naming the bound. The slot drains as a closing one: nothing
// more is delivered, and the index is free once the program has the end.
TEST(PeerDriven, ConnectionPastABoundIsCutOffWithNotice)
{
	for (const CBoundCase &c : kBoundCases)
	{
		SCOPED_TRACE(c.name);
		CDrivenLink link(1000);
		link.Connect();
		std::vector<CDrivenReceived> received = link.Received();
		ASSERT_EQ(received.size(), 1u);
		EXPECT_EQ(received[0].notice, ID_NEW_INCOMING_CONNECTION);

		c.pass(link);
		// The cut-off comes at the host's next cycle; what it sends is lost.
		link.Round(false);
		CDrivenSlot closing = link.Slot();
		EXPECT_TRUE(closing.used);
		EXPECT_FALSE(closing.connected);
		EXPECT_EQ(closing.index, -1) << "a closing slot holds no index";
		EXPECT_EQ(link.LogLines(), std::vector<std::string>({c.line}));

		// The client goes on; nothing more of it reaches the program.
		for (int i = 0; i < 20; ++i)
		{
			RakNet::BitStream message;
			message.Write(uint8_t(ID_USER_PACKET_ENUM + 1));
			link.Send(message);
			link.Round(false);
		}
		received = link.Received();
		ASSERT_EQ(received.size(), c.before + 1);
		for (size_t i = 0; i < c.before; ++i)
		{
			EXPECT_EQ(received[i].notice, 0);
			ASSERT_FALSE(received[i].data.empty());
			EXPECT_EQ(received[i].data[0], ID_USER_PACKET_ENUM);
		}
		EXPECT_EQ(received.back().notice, ID_CONNECTION_LOST);
		EXPECT_EQ(received.back().index, 0);
		EXPECT_EQ(received.back().address, link.address);
		std::vector<CDrivenIndex> indices;
		CPeerHostDriver::Indices(link.host, indices);
		EXPECT_FALSE(indices[0].taken) << "the index is free once the program has the end";
		EXPECT_TRUE(link.Slot().used) << "the notice is not yet acknowledged";

		// The notice reaches the client (resent), which acknowledges it; the
		// slot then goes.
		link.Exchange(150);
		EXPECT_EQ(link.FromHost(ID_DISCONNECTION_NOTIFICATION), 1u);
		EXPECT_FALSE(link.Slot().used);
		EXPECT_TRUE(link.Received().empty());
		EXPECT_TRUE(link.LogLines().empty()) << "logged once";
	}
}

// A closing slot whose notice is never acknowledged goes after 3 s of the
// host's clock.
TEST(PeerDriven, CutOffSlotGoesWhenItsNoticeIsNeverAcknowledged)
{
	CDrivenLink link(5000);
	link.Connect();
	link.Received();
	MalformedSplit(link);
	RakNetTime cut = link.now;
	bool freed = false;
	while (!freed && link.now - cut < 5000)
	{
		link.Round(false);
		freed = !link.Slot().used;
	}
	EXPECT_TRUE(freed);
	EXPECT_GT(link.now - cut, 3000u);
	EXPECT_LE(link.now - cut, 3100u);
	std::vector<CDrivenReceived> received = link.Received();
	ASSERT_EQ(received.size(), 1u);
	EXPECT_EQ(received[0].notice, ID_CONNECTION_LOST);
}
