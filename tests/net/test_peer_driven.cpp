// The peer host driven in process (no socket, no thread) by a client made of
// a reliability layer, for what a hostile client can do inside a connection
// that only the host's own state shows.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/ConnectionWire.h"
#include "net/MessageIdentifiers.h"
#include "net/PeerHost.h"
#include "net/PeerHostDriver.h"
#include "net/ReliabilityLayer.h"
#include "net/RpcWire.h"

namespace
{

// A host with one connected client at 127.0.0.1:40000, on a clock of its own.
struct CDrivenLink
{
	CPeerHost host{nullptr};
	CReliabilityLayer client;
	SystemAddress address = {htonl(INADDR_LOOPBACK), 40000};
	RakNetTime now;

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
	void Exchange()
	{
		for (int round = 0; round < 8; ++round)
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
			offset = 0;
			std::vector<CDeliveredMessage> delivered;
			for (size_t i = 0; i < out.lengths.size(); ++i)
			{
				if (out.to[i] == address)
					client.OnDatagram(out.bytes.data() + offset, out.lengths[i], now, delivered);
				offset += out.lengths[i];
			}
		}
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
			for (const CDrivenReceived &r : link.Received())
				lost |= r.notice == ID_CONNECTION_LOST;
		}
		EXPECT_TRUE(lost);
		EXPECT_LE(link.now - silent, 5000u);
		EXPECT_FALSE(link.Slot().used);
	}
}
