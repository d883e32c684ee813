// CReliabilityLayer::CheckInvariants: what the layer keeps true of its own
// state, asserted in debug builds (the tests and fuzz targets call it after
// each step); release builds compile it to nothing.

#include "net/reliability/ReliabilityLayer.h"

#include <cassert>

using Datagram::BytesOfBits;

namespace
{

// Per channel, along records in the order they go: how far each index lies
// behind the next one to be given. It is never 0 (the index was given), and
// never grows (later messages take later indices; a split message's
// fragments share one).
class CIndexOrder
{
public:
	CIndexOrder()
	{
		for (uint32_t &distance : behind)
			distance = 0xFFFFFFFFu;
	}
	bool Follows(uint8_t channel, uint32_t next, uint32_t index)
	{
		uint32_t distance = next - index;
		bool follows = distance >= 1 && distance < 0x80000000u && distance <= behind[channel];
		behind[channel] = distance;
		return follows;
	}

private:
	uint32_t behind[COrderingChannels::kChannelCount];
};

} // namespace

void CReliabilityLayer::CheckInvariants() const
{
#ifndef NDEBUG
	assert(!direct.active && "a direct send left open");
	size_t live = 0;
	size_t bytes = 0;
	CheckQueue(reliableQueue, true, live, bytes);
	CheckQueue(unreliableQueue, false, live, bytes);
	size_t awaiting = 0;
	size_t inFlight = 0;
	CheckOutstanding(awaiting, inFlight);
	assert(live + awaiting == records.size() - freeRecords.size() && "a record in use neither queued nor awaited");
	assert(queuedBytes == bytes + inFlight && "QueuedBytes is not the records'");
	assert(bytesInFlight == inFlight && outstandingLive == awaiting && "the counts of the resend list are not its own");
	assert(queuedBytes <= kMaxQueuedBytes && bytesInFlight <= kSendWindowBytes && "past the send side's bounds");
	assert(firstResendCursor <= outstanding.Size() && "the first-resend cursor past the resend list");
	window.CheckInvariants();
	pendingAcks.CheckInvariants();
	ordering.CheckInvariants();
	splits.CheckInvariants();
	link.CheckInvariants();
#endif
}

// The records a queue still holds (those replaced since are skipped), and
// their sequencing indices, or the ordering indices of a split message
// begun, in the order they were given.
void CReliabilityLayer::CheckQueue(const CRing<CRecordRef> &queue, bool reliable, size_t &live, size_t &bytes) const
{
#ifndef NDEBUG
	CIndexOrder sequenced, ordered;
	for (size_t i = 0; i < queue.Size(); i++)
	{
		const CRecordRef &ref = queue[i];
		assert(ref.record < records.size() && "a queue names no record");
		if (!IsCurrent(ref))
			continue;
		const CSendRecord &record = records[ref.record];
		PacketReliability type = PacketReliability(record.reliability);
		assert(Datagram::IsReliable(type) == reliable && "a message in the other kind's queue");
		live++;
		bytes += BytesOfBits(record.bits);
		bool inOrder = true;
		if (type == UNRELIABLE_SEQUENCED || type == RELIABLE_SEQUENCED)
			inOrder = sequenced.Follows(record.channel, sequencedIndex[record.channel], record.orderingIndex);
		else if (type == RELIABLE_ORDERED && record.indexed)
			inOrder = ordered.Follows(record.channel, orderedIndex[record.channel], record.orderingIndex);
		assert(inOrder && "queued indices out of order");
	}
#else
	(void)queue, (void)reliable, (void)live, (void)bytes;
#endif
}

// The resend list by number, which is the order of first sending, and the
// ordering and sequencing indices of what awaits its ack in that order.
void CReliabilityLayer::CheckOutstanding(size_t &live, size_t &bytes) const
{
#ifndef NDEBUG
	CIndexOrder sequenced, ordered;
	uint32_t oldest = outstanding.Empty() ? 0 : outstanding[0].number;
	for (size_t i = 0; i < outstanding.Size(); i++)
	{
		const COutstanding &entry = outstanding[i];
		assert((i == 0 || entry.number - oldest > outstanding[i - 1].number - oldest) &&
		       "the resend list out of number order");
		assert(entry.number - oldest < nextNumber - oldest && "a number awaited that was never given");
		if (entry.record == kNoRecord)
			continue;
		const CSendRecord &record = records[entry.record];
		PacketReliability type = PacketReliability(record.reliability);
		assert(record.number == entry.number && Datagram::IsReliable(type) && "the resend list names another record");
		live++;
		bytes += BytesOfBits(record.bits);
		assert(record.indexed && "a message sent without its index");
		bool inOrder = true;
		if (type == RELIABLE_SEQUENCED)
			inOrder = sequenced.Follows(record.channel, sequencedIndex[record.channel], record.orderingIndex);
		else if (type == RELIABLE_ORDERED)
			inOrder = ordered.Follows(record.channel, orderedIndex[record.channel], record.orderingIndex);
		assert(inOrder && "indices out of order in the resend list");
	}
#else
	(void)live, (void)bytes;
#endif
}
