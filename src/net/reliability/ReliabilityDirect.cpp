// Messages written straight into datagrams: a relay's messages for one
// connection, taken together at its update, go out as they would had each
// been queued and sent at once, without a record or a copy of their own.

#include "net/reliability/ReliabilityLayer.h"

using Datagram::BytesOfBits;
using Datagram::CMessageHeader;

bool CReliabilityLayer::BeginDirect(RakNetTime now)
{
	uint32_t resend = kNoRecord;
	if (FrontCurrent(reliableQueue, records) || FrontCurrent(unreliableQueue, records) ||
	    PickResend(now, resend) != kNothing || !link.MaySend(now))
		return false;
	direct = CDirect();
	direct.active = true;
	return true;
}

bool CReliabilityLayer::OpenDirectDatagram(RakNetTime now)
{
	if (direct.datagrams == kMaxDatagramsPerUpdate || (direct.datagrams != 0 && !link.MaySend(now)))
		return false;
	Datagram::CDatagramWriter &writer = SharedWriter();
	size_t acked = writer.Begin(now, peerSendTime, pendingAcks.Data(), peerSendTimeKnown ? pendingAcks.Size() : 0);
	pendingAcks.PopFront(acked);
	direct.open = true;
	direct.wantsFlight = link.WantsFlight(now);
	direct.tracked = false;
	return true;
}

void CReliabilityLayer::CloseDirectDatagram(RakNetTime now, CDatagramBatch &out)
{
	if (!direct.open)
		return;
	size_t length = 0;
	const unsigned char *bytes = SharedWriter().Finish(length);
	out.bytes.insert(out.bytes.end(), bytes, bytes + length);
	out.lengths.push_back(uint16_t(length));
	// Acks that left no room for a message are a datagram of acks alone.
	if (SharedWriter().MessageCount() != 0)
	{
		lastDataSend = now;
		link.OnSent(length, direct.tracked ? CLinkEstimate::kFlight : CLinkEstimate::kOfNextFlight, direct.ackNumber,
		            now);
	}
	direct.open = false;
	direct.datagrams += 1;
}

bool CReliabilityLayer::SendDirect(const unsigned char *data, BitSize_t bits, PacketReliability reliability,
                                   uint8_t channel, bool superseded, RakNetTime now, CDatagramBatch &out)
{
	if (!direct.active || data == nullptr || bits == 0 || channel >= COrderingChannels::kChannelCount ||
	    (reliability != UNRELIABLE && reliability != UNRELIABLE_SEQUENCED) ||
	    BytesOfBits(bits) > Datagram::MaxLonePayloadBytes(reliability))
		return false;
	bool sequenced = reliability == UNRELIABLE_SEQUENCED;
	// Queued, it would have taken its sequencing index and been replaced.
	if (superseded)
	{
		if (sequenced)
			sequencedIndex[channel]++;
		return true;
	}
	CMessageHeader header = {};
	header.number = nextNumber;
	header.reliability = reliability;
	header.channel = channel;
	header.orderingIndex = sequenced ? sequencedIndex[channel] : 0;
	header.bits = bits;
	Datagram::CDatagramWriter &writer = SharedWriter();
	for (int attempt = 0;; attempt++)
	{
		if (!direct.open && !OpenDirectDatagram(now))
			return false;
		bool probe = direct.wantsFlight && !direct.tracked;
		header.reliability = probe ? ProbeReliability(reliability) : reliability;
		if (writer.Add(header, data))
		{
			if (probe)
			{
				direct.tracked = true;
				direct.ackNumber = header.number;
			}
			break;
		}
		// A message that fits a datagram alone fits the next one.
		if (attempt != 0 || writer.MessageCount() == 0)
			return false;
		CloseDirectDatagram(now, out);
	}
	nextNumber++;
	if (sequenced)
		sequencedIndex[channel]++;
	return true;
}

void CReliabilityLayer::EndDirect(RakNetTime now, CDatagramBatch &out)
{
	CloseDirectDatagram(now, out);
	direct.active = false;
}
