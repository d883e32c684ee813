// The send side of CReliabilityLayer: queueing, datagram building, resends
// and the acknowledgements that end them.

#include "net/ReliabilityLayer.h"

#include <algorithm>
#include <cstring>

using Datagram::BytesOfBits;
using Datagram::CMessageHeader;

namespace
{

// Round trips above this are taken for a peer's garbage echo time.
const RakNetTime kMaxRoundTripMs = 60000;

// Unsigned subtraction keeps the comparison right when the millisecond clock wraps between since
// and now.
bool Reached(RakNetTime now, RakNetTime since, RakNetTime delay)
{
	return now - since >= delay;
}

} // namespace

// For the first kFirstMinuteMs after created, UNRELIABLE becomes RELIABLE and UNRELIABLE_SEQUENCED
// becomes RELIABLE_ORDERED. Every other kind passes through unchanged.
PacketReliability CReliabilityLayer::FirstMinuteReliability(PacketReliability reliability, RakNetTime now) const
{
	if (now - created >= kFirstMinuteMs)
		return reliability;
	if (reliability == UNRELIABLE)
		return RELIABLE;
	if (reliability == UNRELIABLE_SEQUENCED)
		return RELIABLE_ORDERED;
	return reliability;
}

// Ordered and sequenced counters are separate, one per channel. Send calls this after the upgrade,
// so an upgraded message draws from the ordered counter. All other kinds get 0.
uint32_t CReliabilityLayer::NextOrderingIndex(PacketReliability reliability, uint8_t channel)
{
	if (reliability == RELIABLE_ORDERED)
		return orderedIndex[channel]++;
	if (reliability == UNRELIABLE_SEQUENCED || reliability == RELIABLE_SEQUENCED)
		return sequencedIndex[channel]++;
	return 0;
}

bool CReliabilityLayer::Send(const unsigned char *data, BitSize_t bits, PacketReliability reliability,
                             uint8_t channel, RakNetTime now)
{
	// Invalid reliability values and channels are refused before any ordering index or split id is
	// consumed.
	if (data == nullptr || bits == 0 || unsigned(reliability) > RELIABLE_SEQUENCED ||
	    channel >= COrderingChannels::kChannelCount)
		return false;
	size_t bytes = BytesOfBits(bits);
	// Both caps are checked up front, so a split message is queued whole or not at all.
	if (bytes > kMaxMessageBytes || queuedBytes + bytes > kMaxQueuedBytes)
		return false;
	CMessageHeader header = {};
	header.reliability = FirstMinuteReliability(reliability, now);
	header.channel = channel;
	header.orderingIndex = NextOrderingIndex(header.reliability, channel);
	if (bytes <= Datagram::MaxLonePayloadBytes(header.reliability))
	{
		header.bits = bits;
		Queue(header, data);
		return true;
	}
	// Every fragment shares splitId and orderingIndex, and only the last one carries the
	// remainder. For example, 2,500 bytes in 1,000-byte pieces give splitCount 3, with a last
	// piece of 500 bytes.
	size_t piece = Datagram::HasOrdering(header.reliability) ? kOrderedFragmentBytes : kFragmentBytes;
	header.split = true;
	header.splitId = nextSplitId++;
	header.splitCount = uint32_t((bytes + piece - 1) / piece);
	for (uint32_t i = 0; i < header.splitCount; ++i)
	{
		size_t offset = size_t(i) * piece;
		header.splitIndex = i;
		header.bits = i + 1 < header.splitCount ? BitSize_t(piece * 8) : bits - BitSize_t(offset * 8);
		Queue(header, data + offset);
	}
	return true;
}

// Freed ids are reused before records grows. A reused record keeps the generation that FreeRecord
// raised.
uint32_t CReliabilityLayer::NewRecord()
{
	if (!freeRecords.empty())
	{
		uint32_t id = freeRecords.back();
		freeRecords.pop_back();
		return id;
	}
	records.push_back(CSendRecord());
	records.back().generation = 0;
	return uint32_t(records.size() - 1);
}

void CReliabilityLayer::FreeRecord(uint32_t id)
{
	CSendRecord &record = records[id];
	// Raising the generation makes any laterResends entry still naming this id stale, so PickNext
	// drops it.
	record.generation += 1;
	payloads.Free(record.payload);
	queuedBytes -= BytesOfBits(record.bits);
	freeRecords.push_back(id);
}

// The payload is copied into the pool, so the caller's buffer is not needed after Send. The
// message number stays 0 until Commit assigns it.
void CReliabilityLayer::Queue(const CMessageHeader &header, const unsigned char *bytes)
{
	uint32_t id = NewRecord();
	CSendRecord &record = records[id];
	size_t length = BytesOfBits(header.bits);
	record.payload = payloads.Allocate(length);
	std::memcpy(payloads.Data(record.payload), bytes, length);
	record.number = 0;
	record.orderingIndex = header.orderingIndex;
	record.splitIndex = header.splitIndex;
	record.splitCount = header.splitCount;
	record.firstSend = 0;
	record.lastSend = 0;
	record.bits = uint16_t(header.bits);
	record.splitId = header.splitId;
	record.reliability = uint8_t(header.reliability);
	record.channel = header.channel;
	record.split = header.split;
	queuedBytes += length;
	if (Datagram::IsReliable(header.reliability))
		reliableQueue.PushBack(id);
	else
		unreliableQueue.PushBack(id);
}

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
	return header;
}

// Until an ack with a round-trip sample arrives, the full interval is used. After that the delay
// is kMinFirstResendMs plus twice the mean, capped at kResendIntervalMs; a mean of 50 ms adds 100
// ms.
RakNetTime CReliabilityLayer::FirstResendDelay() const
{
	if (!everAcked || meanRoundTrip < 0)
		return kResendIntervalMs;
	RakNetTime delay = kMinFirstResendMs + 2 * RakNetTime(meanRoundTrip);
	return std::min(delay, kResendIntervalMs);
}

// The next message for the datagram being built, without taking it: due
// resends first (oldest first), then unreliable messages, then reliable ones
// while the window has room.
CReliabilityLayer::Source CReliabilityLayer::PickNext(RakNetTime now, uint32_t &record)
{
	RakNetTime firstDelay = FirstResendDelay();
	// outstanding is in send order, so firstSend rises along it. The cursor skips acknowledged
	// entries and stops at the first one whose first resend is not yet due. Entries behind the
	// cursor have already had their first resend.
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
	// Entries sit in order of lastSend and carry the generation they were queued with. A
	// mismatched generation means the record was freed or resent since.
	while (!laterResends.Empty())
	{
		const CResend &entry = laterResends.Front();
		if (records[entry.record].generation != entry.generation)
		{
			laterResends.PopFront(); // acknowledged since
			continue;
		}
		if (!Reached(now, records[entry.record].lastSend, kResendIntervalMs))
			break;
		record = entry.record;
		return kLaterResend;
	}
	if (!unreliableQueue.Empty())
	{
		record = unreliableQueue.Front();
		return kUnreliable;
	}
	if (!reliableQueue.Empty())
	{
		uint32_t id = reliableQueue.Front();
		size_t length = BytesOfBits(records[id].bits);
		// When nothing is in flight, a message larger than the window may still go, so it cannot
		// stall the reliable queue.
		if (bytesInFlight == 0 || bytesInFlight + length <= kSendWindowBytes)
		{
			record = id;
			return kReliable;
		}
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
		// A resend keeps its number. Raising the generation retires any older laterResends entry
		// for the record, and the new entry falls due kResendIntervalMs after now.
		if (source == kFirstResend)
			++firstResendCursor;
		else
			laterResends.PopFront();
		record.lastSend = now;
		record.generation += 1;
		laterResends.PushBack(CResend{id, record.generation});
		lastReliableSend = now;
		break;
	case kUnreliable:
		unreliableQueue.PopFront();
		// Unreliable messages are never resent, so their record is freed as soon as the message is
		// in the datagram.
		record.number = nextNumber++;
		FreeRecord(id);
		break;
	case kReliable:
		reliableQueue.PopFront();
		record.number = nextNumber++;
		record.firstSend = now;
		record.lastSend = now;
		// resendListStart records when outstanding went from no live entries to some. IsDead
		// measures silence from it or from the last ack.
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

bool CReliabilityLayer::BuildDatagram(RakNetTime now, CDatagramBatch &out)
{
	// Acks go first, but only once the peer's send time is known and can be echoed. Begin returns
	// how many ranges fit, and those ranges are popped.
	size_t acked = writer.Begin(now, peerSendTime, pendingAcks.Data(), peerSendTimeKnown ? pendingAcks.Size() : 0);
	pendingAcks.PopFront(acked);
	for (;;)
	{
		uint32_t id = kNoRecord;
		Source source = PickNext(now, id);
		if (source == kNothing)
			break;
		CMessageHeader header = HeaderOf(records[id]);
		// New messages get their number only in Commit, so the header borrows nextNumber, which
		// Commit will assign. Resends keep the number they already have.
		if (source == kUnreliable || source == kReliable)
			header.number = nextNumber;
		// If the datagram is full, the message stays where PickNext found it and leads the next
		// datagram.
		if (!writer.Add(header, payloads.Data(records[id].payload)))
			break;
		Commit(source, id, now);
	}
	// Returns false when the datagram would carry neither acks nor messages, which also ends
	// Update's loop.
	if (acked == 0 && writer.MessageCount() == 0)
		return false;
	size_t length = 0;
	const unsigned char *bytes = writer.Finish(length);
	out.bytes.insert(out.bytes.end(), bytes, bytes + length);
	out.lengths.push_back(uint16_t(length));
	return true;
}

void CReliabilityLayer::Update(RakNetTime now, CDatagramBatch &out)
{
	window.Expire(now);
	splits.Expire(now);
	// Builds at most kMaxDatagramsPerUpdate datagrams per call and stops at the first empty one.
	for (unsigned int i = 0; i < kMaxDatagramsPerUpdate; ++i)
		if (!BuildDatagram(now, out))
			break;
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
	}
	if (!any)
		return false;
	// Compaction runs once the size exceeds twice the live count plus 64 (264 entries with 100
	// live), so range walks stay proportional to live messages.
	if (outstanding.Size() > 2 * outstandingLive + 64)
		CompactOutstanding();
	everAcked = true;
	lastAck = now;
	// An echo from before this layer existed is not of its datagrams (the
	// cookie of a stateless handshake, say).
	RakNetTime trip = now - reader.EchoTime();
	// Echo times from the future or the distant past wrap to huge trips and are skipped. The mean
	// is a 1/8-weighted average: a mean of 80 and a trip of 160 give 90.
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
	// A range with min above max is ignored. When from exceeds to, the range starts before oldest.
	// For example, oldest 100 and range 90..110 give from 0xFFFFFFF6 and to 10, so distances 0..10
	// are acked, and the wrapped run matches only entries that far ahead.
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
	// Binary search for the first entry whose distance from oldest is at least from; distances
	// rise along the ring.
	size_t low = 0;
	size_t high = outstanding.Size();
	while (low < high)
	{
		size_t middle = low + (high - low) / 2;
		if (outstanding[middle].number - oldest < from)
			low = middle + 1;
		else
			high = middle;
	}
	// Entries that are already acknowledged are skipped, so a repeated ack never frees a record or
	// reduces bytesInFlight twice.
	for (size_t i = low; i < outstanding.Size() && outstanding[i].number - oldest <= to; ++i)
		if (outstanding[i].record != kNoRecord)
			Acknowledged(i);
}

// The entry is left in place as a kNoRecord mark rather than removed, so positions and
// firstResendCursor stay valid. DropAcknowledgedHead and CompactOutstanding remove these marks
// later.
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
	// Each pop shifts every position down by one, so the cursor moves with them.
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
		// The cursor takes the kept position of the entry it pointed at. If that entry is dropped,
		// the cursor lands on the next kept one.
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
	// The signed difference picks whichever of lastAck and resendListStart is later across clock
	// wrap. The connection counts as dead when that is older than timeout while messages remain
	// unacknowledged.
	RakNetTime from = int32_t(lastAck - resendListStart) > 0 ? lastAck : resendListStart;
	return now - from > timeout;
}

bool CReliabilityLayer::HasWork() const
{
	return !reliableQueue.Empty() || !unreliableQueue.Empty() || outstandingLive > 0 || !pendingAcks.Empty();
}
