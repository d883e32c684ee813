/*
 * Carries one direction of a link on pool slots. Offer draws loss, duplication, reorder and
 * jitter, and queues the datagram at the bottleneck when a rate is set. It then files the datagram
 * on the in-order list or on the held list, which is sorted by due time. A queued slot sits in the
 * bottleneck queue (nextQueued) and in a delay list (next) at once. Advance drops slots from the
 * queue once their departure has passed; TakeDue pops whichever list head is due first.
 */
#include "link/LinkPath.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace
{

const uint64_t kNsPerSecond = 1000000000;

int64_t MsToNs(double ms)
{
	// 0.5 ms gives 500000 ns.
	return std::llround(ms * 1e6);
}

void Add(std::atomic<uint64_t> &counter, uint64_t amount)
{
	counter.fetch_add(amount, std::memory_order_relaxed);
}

} // namespace

// Each counter is loaded on its own, so the values need not come from one instant.
CLinkCounters CLinkTally::Read() const
{
	CLinkCounters c;
	c.datagramsIn = datagramsIn.load(std::memory_order_relaxed);
	c.bytesIn = bytesIn.load(std::memory_order_relaxed);
	c.carried = carried.load(std::memory_order_relaxed);
	c.bytesCarried = bytesCarried.load(std::memory_order_relaxed);
	c.droppedQueue = droppedQueue.load(std::memory_order_relaxed);
	c.lost = lost.load(std::memory_order_relaxed);
	c.duplicated = duplicated.load(std::memory_order_relaxed);
	c.reordered = reordered.load(std::memory_order_relaxed);
	c.queuedBytes = queuedBytes.load(std::memory_order_relaxed);
	c.maxQueueBytes = maxQueueBytes.load(std::memory_order_relaxed);
	return c;
}

void CLinkPath::Reset(const CLinkDirection &direction, CDatagramPool *datagrams, CLinkTally *counters)
{
	// Gives back any slots left from a previous use before the pool and settings change.
	Clear();
	settings = direction;
	pool = datagrams;
	tally = counters;
	delayNs = MsToNs(settings.delayMs);
	jitterNs = MsToNs(settings.jitterMs);
	holdNs = MsToNs(settings.reorderHoldMs);
	lastDepartNs = 0;
	departCarry = 0;
	lastDueNs = 0;
}

int CLinkPath::Offer(int64_t nowNs, const unsigned char *data, size_t length, CLinkRandom &random)
{
	Add(tally->datagramsIn, 1);
	Add(tally->bytesIn, length);
	// Every draw comes before the queue checks, so the random sequence does not depend on the
	// queue's state.
	if (random.Chance(settings.lossPercent))
		return Drop(tally->lost);
	bool duplicate = random.Chance(settings.duplicatePercent);
	bool reorder = random.Chance(settings.reorderPercent);
	int64_t jitter = jitterNs > 0 ? int64_t(random.Unit() * double(jitterNs)) : 0;

	// Bytes that have left by now no longer count against queueBytes.
	Advance(nowNs);
	// A datagram larger than a slot fits no queue.
	if (length > CDatagramPool::kSlotBytes)
		return Drop(tally->droppedQueue);
	// Drop-tail: with queueBytes 65536 and 60000 queued, a 6000-byte datagram is dropped. Without
	// a rate nothing is queued.
	if (settings.rate > 0 && queued + length > settings.queueBytes)
		return Drop(tally->droppedQueue);
	int slot = pool->Take();
	if (slot < 0)
		return Drop(tally->droppedQueue);
	std::memcpy(pool->Bytes(slot), data, length);
	CDatagramSlot &s = pool->Slot(slot);
	s.length = uint32_t(length);
	s.duplicate = duplicate;
	s.next = -1;
	s.nextQueued = -1;
	s.departNs = nowNs;
	if (settings.rate > 0)
	{
		// Under a rate the datagram departs when its last byte is serialised, not when it arrives.
		s.departNs = Serialise(nowNs, length);
		if (queueTail >= 0)
			pool->Slot(queueTail).nextQueued = slot;
		else
			queueHead = slot;
		queueTail = slot;
		queued += length;
		Add(tally->queuedBytes, length);
		// maxQueueBytes is shared by all links of this direction and keeps the largest single-path
		// queue.
		if (queued > tally->maxQueueBytes.load(std::memory_order_relaxed))
			tally->maxQueueBytes.store(queued, std::memory_order_relaxed);
	}
	if (duplicate)
		Add(tally->duplicated, 1);
	// Jitter never lets a datagram leave before the one ahead of it; only a
	// reordered one is passed.
	s.dueNs = std::max(s.departNs + delayNs + jitter, lastDueNs);
	if (reorder)
	{
		// The hold is added on top, and lastDueNs is left alone, so later datagrams can fall due
		// before this one.
		s.dueNs += holdNs;
		Add(tally->reordered, 1);
		InsertByDue(held, slot);
		return 1;
	}
	// Every due is at least lastDueNs, so inOrder stays sorted without a search.
	lastDueNs = s.dueNs;
	Append(inOrder, slot);
	return 1;
}

void CLinkPath::Advance(int64_t nowNs)
{
	// Leaving the queue only releases byte counts; the slot stays on its delay list until TakeDue.
	while (queueHead >= 0 && pool->Slot(queueHead).departNs <= nowNs)
	{
		const CDatagramSlot &s = pool->Slot(queueHead);
		queued -= s.length;
		tally->queuedBytes.fetch_sub(s.length, std::memory_order_relaxed);
		queueHead = s.nextQueued;
	}
	if (queueHead < 0)
		queueTail = -1;
}

int CLinkPath::TakeDue(int64_t nowNs)
{
	// Every datagram due has left the bottleneck: its due time is never
	// before its departure.
	Advance(nowNs);
	CList *first = &inOrder;
	// On equal due times inOrder goes first.
	if (held.head >= 0 && (inOrder.head < 0 || pool->Slot(held.head).dueNs < pool->Slot(inOrder.head).dueNs))
		first = &held;
	if (first->head < 0 || pool->Slot(first->head).dueNs > nowNs)
		return -1;
	return PopFront(*first);
}

int64_t CLinkPath::NextDueNs() const
{
	int64_t due = INT64_MAX;
	if (inOrder.head >= 0)
		due = pool->Slot(inOrder.head).dueNs;
	if (held.head >= 0)
		due = std::min(due, pool->Slot(held.head).dueNs);
	return due;
}

void CLinkPath::Clear()
{
	if (!pool)
		return;
	// Every queued slot is also on one of these lists, so each slot is given back once.
	for (CList *list : {&inOrder, &held})
		while (list->head >= 0)
			pool->Give(PopFront(*list));
	tally->queuedBytes.fetch_sub(queued, std::memory_order_relaxed);
	queued = 0;
	queueHead = -1;
	queueTail = -1;
}

int CLinkPath::Drop(std::atomic<uint64_t> &counter)
{
	Add(counter, 1);
	return 0;
}

// When the last byte of a datagram arriving now leaves the bottleneck: it
// starts once the one ahead of it has left. The remainder of each division
// is carried on, so that the rate holds over a long stream exactly.
int64_t CLinkPath::Serialise(int64_t nowNs, size_t length)
{
	// Rate 3 and length 1: 1e9 / 3 gives 333333333 ns with carry 1, then carry 2, then 333333334
	// ns, for exactly 1e9 over three.
	uint64_t scaled = uint64_t(length) * kNsPerSecond + departCarry;
	departCarry = scaled % settings.rate;
	// An idle bottleneck starts at nowNs; a busy one starts after the previous departure.
	lastDepartNs = std::max(nowNs, lastDepartNs) + int64_t(scaled / settings.rate);
	return lastDepartNs;
}

void CLinkPath::Append(CList &list, int slot)
{
	if (list.tail >= 0)
		pool->Slot(list.tail).next = slot;
	else
		list.head = slot;
	list.tail = slot;
}

void CLinkPath::InsertByDue(CList &list, int slot)
{
	int64_t due = pool->Slot(slot).dueNs;
	// An equal due goes after the ones already there.
	if (list.head < 0 || pool->Slot(list.tail).dueNs <= due)
	{
		Append(list, slot);
		return;
	}
	if (pool->Slot(list.head).dueNs > due)
	{
		pool->Slot(slot).next = list.head;
		list.head = slot;
		return;
	}
	int32_t before = list.head;
	// Stops at the last slot whose due is not later than the new one.
	while (pool->Slot(before).next >= 0 && pool->Slot(pool->Slot(before).next).dueNs <= due)
		before = pool->Slot(before).next;
	pool->Slot(slot).next = pool->Slot(before).next;
	pool->Slot(before).next = slot;
}

int CLinkPath::PopFront(CList &list)
{
	// The list must not be empty.
	int slot = list.head;
	list.head = pool->Slot(slot).next;
	if (list.head < 0)
		list.tail = -1;
	return slot;
}
