// The send side of CReliabilityLayer: datagram building at the link's pace,
// resends and the acknowledgements that end them.

#include "net/reliability/ReliabilityLayer.h"

#include <algorithm>
#include <cstring>

using Datagram::BytesOfBits;
using Datagram::CMessageHeader;

namespace
{

// Round trips above this are taken for a peer's garbage echo time.
const RakNetTime kMaxRoundTripMs = 60000;

bool Reached(RakNetTime now, RakNetTime since, RakNetTime delay)
{
	return now - since >= delay;
}

} // namespace

CMessageHeader CReliabilityLayer::HeaderOf(const CSendRecord &record) const
{
	CMessageHeader header;
	header.number = record.number;
	header.reliability = PacketReliability(record.reliability);
	header.channel = record.channel;
	header.orderingIndex = record.orderingIndex;
	header.split = record.split;
	header.splitId = record.splitId;
	header.splitIndex = record.splitIndex;
	header.splitCount = record.splitCount;
	header.bits = record.bits;
	header.orderingIndex = PeekOrderingIndex(record);
	return header;
}

RakNetTime CReliabilityLayer::FirstResendDelay() const
{
	if (!everAcked || meanRoundTrip < 0)
		return kResendIntervalMs;
	RakNetTime delay = kMinFirstResendMs + 2 * RakNetTime(meanRoundTrip);
	return std::min(delay, kResendIntervalMs);
}

// A due resend, oldest first.
CReliabilityLayer::Source CReliabilityLayer::PickResend(RakNetTime now, uint32_t &record)
{
	RakNetTime firstDelay = FirstResendDelay();
	while (firstResendCursor < outstanding.Size())
	{
		const COutstanding &entry = outstanding[firstResendCursor];
		if (entry.record == kNoRecord)
		{
			++firstResendCursor;
			continue;
		}
		if (!Reached(now, records[entry.record].firstSend, firstDelay))
			break;
		record = entry.record;
		return kFirstResend;
	}
	while (!laterResends.Empty())
	{
		const CRecordRef &entry = laterResends.Front();
		if (!IsCurrent(entry))
		{
			laterResends.PopFront(); // acknowledged since
			continue;
		}
		if (!Reached(now, records[entry.record].lastSend, kResendIntervalMs))
			break;
		record = entry.record;
		return kLaterResend;
	}
	return kNothing;
}

// The next message for the datagram being built, without taking it: due
// resends first, then new messages; when both kinds wait, the kind that has
// had less of what went (reliable first: a connection's accept goes before
// its first ping), reliable ones only while the window has room.
CReliabilityLayer::Source CReliabilityLayer::PickNext(RakNetTime now, uint32_t &record)
{
	Source resend = PickResend(now, record);
	if (resend != kNothing)
		return resend;
	bool unreliable = FrontCurrent(unreliableQueue, records);
	bool reliable = FrontCurrent(reliableQueue, records);
	if (reliable)
	{
		size_t length = BytesOfBits(records[reliableQueue.Front().record].bits);
		reliable = bytesInFlight == 0 || bytesInFlight + length <= kSendWindowBytes;
	}
	if (!unreliable || !reliable)
		unreliableLead = 0;
	if (unreliable && (!reliable || unreliableLead < 0))
	{
		record = unreliableQueue.Front().record;
		return kUnreliable;
	}
	if (reliable)
	{
		record = reliableQueue.Front().record;
		return kReliable;
	}
	return kNothing;
}

// Takes the message that PickNext offered once it is in the datagram.
void CReliabilityLayer::Commit(Source source, uint32_t id, RakNetTime now)
{
	CSendRecord &record = records[id];
	switch (source)
	{
	case kFirstResend:
	case kLaterResend:
		if (source == kFirstResend)
			++firstResendCursor;
		else
			laterResends.PopFront();
		record.lastSend = now;
		record.generation += 1;
		laterResends.PushBack(CRecordRef{id, record.generation});
		lastReliableSend = now;
		break;
	case kUnreliable:
		GiveOrderingIndex(unreliableQueue);
		unreliableQueue.PopFront();
		unreliableLead += int64_t(BytesOfBits(record.bits));
		record.number = nextNumber++;
		FreeRecord(id);
		break;
	case kReliable:
		GiveOrderingIndex(reliableQueue);
		reliableQueue.PopFront();
		unreliableLead -= int64_t(BytesOfBits(record.bits));
		record.number = nextNumber++;
		record.firstSend = now;
		record.lastSend = now;
		record.generation += 1; // no longer the queued one of its key
		if (outstandingLive == 0)
			resendListStart = now;
		outstanding.PushBack(COutstanding{record.number, id});
		outstandingLive += 1;
		bytesInFlight += BytesOfBits(record.bits);
		lastReliableSend = now;
		break;
	case kNothing:
		break;
	}
}

// Each datagram is copied out as soon as it is built, so the layers of a
// thread share one writer: its buffer stays in the cache, where one per
// layer would be cold at every update.
Datagram::CDatagramWriter &CReliabilityLayer::SharedWriter()
{
	static thread_local Datagram::CDatagramWriter writer;
	return writer;
}

// The reliable type that a probe of an unreliable message goes as: the peer
// acknowledges it and delivers it as it would the unreliable one.
PacketReliability CReliabilityLayer::ProbeReliability(PacketReliability reliability)
{
	return reliability == UNRELIABLE_SEQUENCED ? RELIABLE_SEQUENCED : RELIABLE;
}

bool CReliabilityLayer::BuildDatagram(RakNetTime now, bool mayCarryData, RakNetTime ackDelay, CDatagramBatch &out)
{
	uint32_t next = kNoRecord;
	// Acks wait for data only while no reliable data of ours awaits acks: in
	// a burst (a download) a held ack cost each join a cycle.
	if (ackDelay != 0 && !Reached(now, acksSince, ackDelay) && !Reached(now, lastDataSend, 2 * ackDelay) &&
	    outstandingLive == 0 && (!mayCarryData || PickNext(now, next) == kNothing))
		return false;
	Datagram::CDatagramWriter &writer = SharedWriter();
	size_t acked = writer.Begin(now, peerSendTime, pendingAcks.Data(), peerSendTimeKnown ? pendingAcks.Size() : 0);
	pendingAcks.PopFront(acked);
	bool tracked = false;
	bool freshData = false;
	bool wantsFlight = mayCarryData && link.WantsFlight(now);
	uint32_t ackNumber = 0;
	while (mayCarryData)
	{
		uint32_t id = kNoRecord;
		Source source = PickNext(now, id);
		if (source == kNothing)
			break;
		CMessageHeader header = HeaderOf(records[id]);
		bool fresh = source == kUnreliable || source == kReliable;
		if (fresh)
			header.number = nextNumber;
		bool probe = wantsFlight && !tracked && source == kUnreliable && !header.split;
		if (probe)
			header.reliability = ProbeReliability(header.reliability);
		if (!writer.Add(header, payloads.Data(records[id].payload)))
			break;
		if (fresh && !tracked && (probe || source == kReliable))
		{
			tracked = true;
			ackNumber = header.number;
		}
		freshData |= fresh;
		Commit(source, id, now);
	}
	size_t messages = writer.MessageCount();
	if (acked == 0 && messages == 0)
		return false;
	size_t length = 0;
	const unsigned char *bytes = writer.Finish(length);
	out.bytes.insert(out.bytes.end(), bytes, bytes + length);
	out.lengths.push_back(uint16_t(length));
	if (messages != 0)
	{
		lastDataSend = now;
		link.OnSent(length,
		            tracked     ? CLinkEstimate::kFlight
		            : freshData ? CLinkEstimate::kOfNextFlight
		                        : CLinkEstimate::kResendsOnly,
		            ackNumber, now);
	}
	return true;
}

void CReliabilityLayer::Update(RakNetTime now, CDatagramBatch &out, RakNetTime ackDelay)
{
	lastUpdate = now;
	window.Expire(now);
	splits.Expire(now);
	link.ExpireFlights(now, FirstResendDelay());
	bool mayCarryData = false;
	for (unsigned int i = 0; i < kMaxDatagramsPerUpdate; ++i)
	{
		mayCarryData = link.MaySend(now);
		if (!BuildDatagram(now, mayCarryData, ackDelay, out))
			break;
	}
	if (mayCarryData && !FrontCurrent(unreliableQueue, records) && !FrontCurrent(reliableQueue, records))
		link.OnIdle();
}

bool CReliabilityLayer::OnAcks(Datagram::CDatagramReader &reader, RakNetTime now)
{
	Datagram::CAckRange range;
	bool any = false;
	while (reader.NextRange(range))
	{
		any = true;
		AckRange(range.min, range.max);
		DropAcknowledgedHead();
		link.OnAcked(range.min, range.max, now);
	}
	if (!any)
		return false;
	if (outstanding.Size() > 2 * outstandingLive + 64)
		CompactOutstanding();
	everAcked = true;
	lastAck = now;
	// An echo from before this layer existed is not of its datagrams (the
	// cookie of a stateless handshake, say).
	RakNetTime trip = now - reader.EchoTime();
	if (trip < kMaxRoundTripMs && trip <= now - created)
	{
		lastRoundTrip = int(trip);
		meanRoundTrip = meanRoundTrip < 0 ? int(trip) : (7 * meanRoundTrip + int(trip)) / 8;
	}
	return true;
}

// Outstanding numbers are kept as distances from the oldest, which rise
// along the ring; a range is at most two runs of distances (it may wrap).
void CReliabilityLayer::AckRange(uint32_t min, uint32_t max)
{
	if (min > max || outstanding.Empty())
		return;
	uint32_t oldest = outstanding.Front().number;
	uint32_t from = min - oldest;
	uint32_t to = max - oldest;
	if (from <= to)
		AckDistances(from, to);
	else
	{
		AckDistances(0, to);
		AckDistances(from, 0xFFFFFFFFu);
	}
}

void CReliabilityLayer::AckDistances(uint32_t from, uint32_t to)
{
	uint32_t oldest = outstanding.Front().number;
	size_t low = FirstAtDistance(outstanding, from);
	for (size_t i = low; i < outstanding.Size() && outstanding[i].number - oldest <= to; ++i)
		if (outstanding[i].record != kNoRecord)
			Acknowledged(i);
}

void CReliabilityLayer::Acknowledged(size_t position)
{
	uint32_t id = outstanding[position].record;
	bytesInFlight -= BytesOfBits(records[id].bits);
	FreeRecord(id);
	outstanding[position].record = kNoRecord;
	outstandingLive -= 1;
}

void CReliabilityLayer::DropAcknowledgedHead()
{
	while (!outstanding.Empty() && outstanding.Front().record == kNoRecord)
	{
		outstanding.PopFront();
		if (firstResendCursor > 0)
			--firstResendCursor;
	}
}

// Drops acknowledged entries from the middle too, so that a message stuck at
// the front cannot leave a long run of them for every range to walk.
void CReliabilityLayer::CompactOutstanding()
{
	size_t kept = 0;
	size_t cursor = 0;
	for (size_t i = 0; i < outstanding.Size(); ++i)
	{
		if (i == firstResendCursor)
			cursor = kept;
		if (outstanding[i].record != kNoRecord)
			outstanding[kept++] = outstanding[i];
	}
	if (firstResendCursor >= outstanding.Size())
		cursor = kept;
	firstResendCursor = cursor;
	outstanding.Truncate(kept);
}

bool CReliabilityLayer::IsDead(RakNetTime now, RakNetTime timeout) const
{
	if (outstandingLive == 0)
		return false;
	RakNetTime from = int32_t(lastAck - resendListStart) > 0 ? lastAck : resendListStart;
	return now - from > timeout;
}

bool CReliabilityLayer::WaitsOnShortPath()
{
	return link.IsShortPath() && FrontCurrent(reliableQueue, records);
}

bool CReliabilityLayer::HasWork() const
{
	return !reliableQueue.Empty() || !unreliableQueue.Empty() || outstandingLive > 0 || !pendingAcks.Empty();
}
