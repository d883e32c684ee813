// CReliabilityLayer: construction, state queries and the receive side. The
// send side is in ReliabilityQueue.cpp and ReliabilitySend.cpp, the checks of
// its invariants in ReliabilityInvariants.cpp.

#include "net/reliability/ReliabilityLayer.h"

#include <utility>

using Datagram::CMessageHeader;

namespace
{
// Far enough back that no ack waits for data before the first is sent.
const RakNetTime kDataSendUnknown = 60000;
} // namespace

CReliabilityLayer::CReliabilityLayer(RakNetTime now)
    : created(now), unreliableLead(0), link(now), outstandingLive(0), firstResendCursor(0), nextNumber(0),
      nextSplitId(0), queuedBytes(0), bytesInFlight(0), everAcked(false), lastRoundTrip(-1), meanRoundTrip(-1),
      lastAck(now), resendListStart(now), lastReliableSend(now), lastReceive(now), lastUpdate(now), acksSince(now),
      lastDataSend(now - kDataSendUnknown), peerSendTime(0), peerSendTimeKnown(false), trouble(kNoTrouble)
{
	for (unsigned int i = 0; i < COrderingChannels::kChannelCount; ++i)
	{
		orderedIndex[i] = 0;
		sequencedIndex[i] = 0;
	}
}

bool CReliabilityLayer::OnDatagram(const unsigned char *data, size_t length, RakNetTime now,
                                   std::vector<CDeliveredMessage> &delivered)
{
	Datagram::CDatagramReader reader(data, length);
	if (!reader.IsReadable())
		return false;
	bool read = reader.HasAcks() && OnAcks(reader, now);
	CMessageHeader header;
	const unsigned char *payload = nullptr;
	while (reader.NextMessage(header, payload))
	{
		// Echoed in our acks; taken only from a datagram with a readable message.
		peerSendTime = reader.SendTime();
		peerSendTimeKnown = true;
		read = true;
		OnMessage(header, payload, now, delivered);
	}
	if (read)
		lastReceive = now;
	return read;
}

void CReliabilityLayer::ContinueHandshake(uint32_t requestNumber, uint32_t firstNumber, RakNetTime now)
{
	nextNumber = firstNumber;
	window.Mark(requestNumber, now);
	AckLater(requestNumber, now);
}

void CReliabilityLayer::AckLater(uint32_t number, RakNetTime now)
{
	if (pendingAcks.Empty())
		acksSince = now;
	pendingAcks.Add(number);
}

// Marks a new message as seen and acknowledges it when reliable.
void CReliabilityLayer::Accept(const CMessageHeader &header, RakNetTime now)
{
	window.Mark(header.number, now);
	if (Datagram::IsReliable(header.reliability))
		AckLater(header.number, now);
}

void CReliabilityLayer::OnMessage(const CMessageHeader &header, const unsigned char *payload, RakNetTime now,
                                  std::vector<CDeliveredMessage> &delivered)
{
	int fresh = window.Check(header.number, now);
	if (fresh < 0)
		return;
	if (fresh == 0)
	{
		if (Datagram::IsReliable(header.reliability))
			AckLater(header.number, now);
		return;
	}
	CDeliveredMessage message;
	if (header.split)
	{
		CSplitAssembler::Fault fault = splits.Judge(header);
		if (fault != CSplitAssembler::kWellFormed)
		{
			MarkTrouble(fault == CSplitAssembler::kTooLarge ? kSplitTooLarge : kSplitMalformed);
			return;
		}
		// A fragment turned away is neither seen nor acknowledged: a reliable
		// one is resent and may find room then.
		int added = splits.Add(header, payload, now, message);
		if (added < 0)
			return;
		Accept(header, now);
		if (added == 0)
			return;
	}
	else
	{
		Accept(header, now);
		message.data.assign(payload, payload + Datagram::BytesOfBits(header.bits));
		message.bits = header.bits;
		message.reliability = header.reliability;
		message.channel = header.channel;
	}
	Deliver(header, message, delivered);
}

void CReliabilityLayer::Deliver(const CMessageHeader &header, CDeliveredMessage &message,
                                std::vector<CDeliveredMessage> &delivered)
{
	switch (header.reliability)
	{
	case RELIABLE_ORDERED:
		if (!ordering.Ordered(header.orderingIndex, message, delivered))
			MarkTrouble(kTooMuchHeld);
		return;
	case UNRELIABLE_SEQUENCED:
	case RELIABLE_SEQUENCED:
		if (!ordering.Sequenced(header.channel, header.orderingIndex))
			return;
		break;
	default:
		break;
	}
	delivered.push_back(std::move(message));
}

// The first bound passed is the one that ends the connection.
void CReliabilityLayer::MarkTrouble(Trouble what)
{
	if (trouble == kNoTrouble)
		trouble = what;
}
