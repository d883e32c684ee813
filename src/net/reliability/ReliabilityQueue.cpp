// The queueing side of CReliabilityLayer: records, keys that replace queued
// messages, and the ordering indices given as messages first go.

#include "net/reliability/ReliabilityLayer.h"

#include <cstring>

using Datagram::BytesOfBits;
using Datagram::CMessageHeader;

bool CReliabilityLayer::Send(const unsigned char *data, BitSize_t bits, PacketReliability reliability, uint8_t channel,
                             RakNetTime, unsigned int key)
{
	if (data == nullptr || bits == 0 || unsigned(reliability) > RELIABLE_SEQUENCED ||
	    channel >= COrderingChannels::kChannelCount || key >= kKeyCount)
		return false;
	size_t bytes = BytesOfBits(bits);
	if (bytes > kMaxMessageBytes)
		return false;
	if (queuedBytes + bytes > kMaxQueuedBytes)
	{
		if (Datagram::IsReliable(reliability))
			MarkTrouble(kSendBacklog);
		return false;
	}
	CMessageHeader header = {};
	header.reliability = reliability;
	header.channel = channel;
	// Sequencing follows the order of sending, as the peer's "newer" means;
	// a gap in it holds nothing. Ordering indices wait until a message goes.
	if (reliability == UNRELIABLE_SEQUENCED || reliability == RELIABLE_SEQUENCED)
		header.orderingIndex = sequencedIndex[channel]++;
	if (bytes <= Datagram::MaxLonePayloadBytes(header.reliability))
	{
		header.bits = bits;
		uint32_t id = Queue(header, data);
		if (key != 0)
			Replace(key, id);
		return true;
	}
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

// The message of key that is still queued goes; id takes its place.
void CReliabilityLayer::Replace(unsigned int key, uint32_t id)
{
	if (keyed.empty())
		keyed.assign(kKeyCount, CRecordRef{kNoRecord, 0});
	CRecordRef &older = keyed[key];
	if (older.record != kNoRecord && IsCurrent(older))
		FreeRecord(older.record);
	older = CRecordRef{id, records[id].generation};
}

// The rest of a reliable split message whose first fragments have gone stays
// (the front of its queue): its ordering index is given, and the receiver
// would hold the channel for it.
void CReliabilityLayer::DiscardQueued()
{
	std::vector<CRecordRef> started;
	bool leading = true;
	for (; !reliableQueue.Empty(); reliableQueue.PopFront())
	{
		const CRecordRef &ref = reliableQueue.Front();
		if (!IsCurrent(ref))
			continue;
		leading = leading && records[ref.record].split && records[ref.record].indexed;
		if (leading)
			started.push_back(ref);
		else
			FreeRecord(ref.record);
	}
	for (const CRecordRef &ref : started)
		reliableQueue.PushBack(ref);
	for (; !unreliableQueue.Empty(); unreliableQueue.PopFront())
		if (IsCurrent(unreliableQueue.Front()))
			FreeRecord(unreliableQueue.Front().record);
}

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
	record.generation += 1;
	payloads.Free(record.payload);
	queuedBytes -= BytesOfBits(record.bits);
	freeRecords.push_back(id);
}

uint32_t CReliabilityLayer::Queue(const CMessageHeader &header, const unsigned char *bytes)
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
	record.indexed = header.reliability != RELIABLE_ORDERED;
	queuedBytes += length;
	CRecordRef ref{id, record.generation};
	if (Datagram::IsReliable(header.reliability))
		reliableQueue.PushBack(ref);
	else
		unreliableQueue.PushBack(ref);
	return id;
}

// Skips what was replaced since it was queued; true when a message is left.
bool CReliabilityLayer::FrontCurrent(CRing<CRecordRef> &queue, const std::vector<CSendRecord> &records)
{
	while (!queue.Empty() && records[queue.Front().record].generation != queue.Front().generation)
		queue.PopFront();
	return !queue.Empty();
}

uint32_t CReliabilityLayer::PeekOrderingIndex(const CSendRecord &record) const
{
	return record.indexed ? record.orderingIndex : orderedIndex[record.channel];
}

// The front message of queue takes the next ordering index of its channel,
// and so do the other fragments of its split message, which follow it in the
// queue.
void CReliabilityLayer::GiveOrderingIndex(CRing<CRecordRef> &queue)
{
	CSendRecord &first = records[queue.Front().record];
	if (first.indexed)
		return;
	uint32_t index = orderedIndex[first.channel]++;
	first.orderingIndex = index;
	first.indexed = true;
	for (size_t i = 1; first.split && i < queue.Size(); ++i)
	{
		CSendRecord &next = records[queue[i].record];
		if (!next.split || next.splitId != first.splitId || next.indexed)
			break;
		next.orderingIndex = index;
		next.indexed = true;
	}
}
