/*
 * Keeps three things in step: the host's slots, the program-visible indices and the address
 * lookup. NewSlot takes the lowest free slot, gives it a fresh layer and lists it by address.
 * TakeIndex ties the lowest free index to a slot. EndIndex leaves that index taken, in the leaving
 * state, until ReleaseIndex, given the generation it had, frees it. The dirty list names each slot
 * queued to since ClearDirty. Most calls assert that the host lock is held.
 */
#include "net/peer/ConnectionTable.h"

#include <algorithm>
#include <cassert>

namespace
{

uint64_t AddressKey(const SystemAddress &a)
{
	// The port takes the low 16 bits, the address the bits above: address 0x0A000001 with port
	// 7777 (0x1E61) gives 0x0A0000011E61.
	return uint64_t(a.binaryAddress) << 16 | a.port;
}

} // namespace

void CConnectionTable::Prepare(unsigned short maxConnections, size_t spareSlots)
{
	// Emptied first, so no dirty slot, delivered end or lookup entry from the old size outlives
	// it.
	Clear();
	indices.assign(maxConnections, CIndex());
	// Indices count only connections; slots add the spares: 100 connections with 10 spares give
	// 100 indices and 110 slots.
	slots.resize(size_t(maxConnections) + spareSlots);
	// Sized to the slot count, so a Set from NewSlot has room.
	slotByAddress.Prepare(slots.size());
}

void CConnectionTable::Clear()
{
	assert(lock.IsHeld());
	endsDelivered.clear();
	dirty.clear();
	indices.clear();
	slots.clear();
	slotByAddress.Clear();
}

int CConnectionTable::NewSlot(const SystemAddress &address, SlotState state, RakNetTime now)
{
	assert(lock.IsHeld());
	for (size_t i = 0; i < slots.size(); i++)
	{
		CSlot &s = slots[i];
		if (s.state != kSlotFree)
			continue;
		// Reset to defaults first: no password, ping sample or attempt count of the slot's last
		// connection carries over.
		s = CSlot();
		s.state = state;
		s.address = address;
		s.since = now;
		// Not 0: from 24.8 days of uptime on, the signed comparison would take
		// 0 for a later time, and a silent peer would never be probed or lost.
		s.lastProbe = now;
		s.layer.reset(new CReliabilityLayer(now));
		bool listed = slotByAddress.Set(AddressKey(address), int(i));
		assert(listed && "the address lookup is smaller than the slots");
		(void)listed;
		return int(i);
	}
	// Every slot is in use; the scan takes the lowest free one otherwise.
	return -1;
}

void CConnectionTable::FreeSlot(int slot)
{
	assert(lock.IsHeld());
	CSlot &s = slots[size_t(slot)];
	slotByAddress.Erase(AddressKey(s.address), slot);
	// Only the index's back-reference is cleared, and only while it still names this slot; its
	// state is left as it is.
	if (s.index >= 0 && indices[size_t(s.index)].slot == slot)
		indices[size_t(s.index)].slot = -1;
	s = CSlot();
}

int CConnectionTable::FindSlot(const SystemAddress &address) const
{
	assert(lock.IsHeld());
	return slotByAddress.Find(AddressKey(address));
}

bool CConnectionTable::HasNoSlots() const
{
	for (const CSlot &s : slots)
		if (s.state != kSlotFree)
			return false;
	return true;
}

bool CConnectionTable::IsAnyClosing() const
{
	for (const CSlot &s : slots)
		if (s.state == kSlotClosing)
			return true;
	return false;
}

// Once per slot until the next update: a relay queues to a slot many times.
void CConnectionTable::MarkDirty(int slot)
{
	assert(lock.IsHeld());
	CSlot &s = slots[size_t(slot)];
	if (s.dirty)
		return;
	s.dirty = true;
	dirty.push_back(slot);
}

void CConnectionTable::ClearDirty()
{
	assert(lock.IsHeld());
	// Flags are cleared through the list, not by a pass over every slot.
	for (int slot : dirty)
		slots[size_t(slot)].dirty = false;
	dirty.clear();
}

int CConnectionTable::TakeIndex(int slot, bool incoming)
{
	assert(lock.IsHeld());
	for (size_t i = 0; i < indices.size(); i++)
	{
		CIndex &e = indices[i];
		if (e.state != kIndexFree)
			continue;
		e.state = kIndexActive;
		e.incoming = incoming;
		e.slot = slot;
		e.address = slots[size_t(slot)].address;
		// Tells this connection apart from earlier ones on the same index, for ReleaseIndex.
		e.generation++;
		slots[size_t(slot)].index = int(i);
		return int(i);
	}
	return -1;
}

int CConnectionTable::EndIndex(int slot)
{
	assert(lock.IsHeld());
	CSlot &s = slots[size_t(slot)];
	int index = s.index;
	if (index < 0)
		return -1;
	CIndex &e = indices[size_t(index)];
	// Leaving, the index still counts as taken: FindIndex finds it and IncomingCount counts it
	// until it is released.
	e.state = kIndexLeaving;
	e.slot = -1;
	s.index = -1;
	return index;
}

int CConnectionTable::CloseIndex(int index)
{
	assert(lock.IsHeld());
	CIndex &e = indices[size_t(index)];
	int slot = e.slot;
	// Freed whatever its state was; the caller gets the slot back to close it.
	e.state = kIndexFree;
	e.slot = -1;
	return slot;
}

void CConnectionTable::ReleaseIndex(int index, uint32_t generation)
{
	assert(lock.IsHeld());
	if (!IsIndex(index))
		return;
	CIndex &e = indices[size_t(index)];
	// A stale release does nothing: index 3 ends at generation 5 and is closed and taken again as
	// 6, and a ReleaseIndex(3, 5) then finds generation 6 and leaves it.
	if (e.state == kIndexLeaving && e.generation == generation)
		e.state = kIndexFree;
}

void CConnectionTable::NoteEndDelivered(int index, uint32_t generation)
{
	assert(lock.IsHeld());
	// Kept with its generation, so the release at the next Receive frees only that connection's
	// index.
	endsDelivered.push_back({index, generation});
}

// A program that took the end of a connection and calls Receive again is
// done with it, deallocated or not.
void CConnectionTable::ReleaseEndsDelivered()
{
	assert(lock.IsHeld());
	for (const auto &d : endsDelivered)
		ReleaseIndex(d.first, d.second);
	endsDelivered.clear();
}

int CConnectionTable::FindIndex(const SystemAddress &address) const
{
	assert(lock.IsHeld());
	for (size_t i = 0; i < indices.size(); i++)
		if (indices[i].state != kIndexFree && indices[i].address == address)
			return int(i);
	return -1;
}

unsigned short CConnectionTable::IncomingCount() const
{
	unsigned short count = 0;
	for (const CIndex &e : indices)
		count += e.state != kIndexFree && e.incoming;
	return count;
}

unsigned short CConnectionTable::ActiveCount() const
{
	unsigned short count = 0;
	for (const CIndex &e : indices)
		count += e.state == kIndexActive;
	return count;
}

// Every used slot is found by its address and no other entry is in the
// lookup; a slot holds an index exactly while connected, and that index
// names it back; an index holds a slot exactly while active.
void CConnectionTable::CheckInvariants() const
{
#ifndef NDEBUG
	assert(lock.IsHeld());
	size_t used = 0;
	for (size_t i = 0; i < slots.size(); i++)
	{
		const CSlot &s = slots[i];
		if (s.state == kSlotFree)
		{
			assert(s.index < 0 && !s.layer && "a free slot keeps a connection");
			continue;
		}
		used++;
		assert(s.layer && "a used slot without its layer");
		assert(FindSlot(s.address) == int(i) && "a used slot is not found by its address");
		assert((s.state == kSlotConnected) == (s.index >= 0) && "a slot holds an index but while connected");
		if (s.index < 0)
			continue;
		assert(IsIndex(s.index) && "a slot's index past the limit");
		const CIndex &e = indices[size_t(s.index)];
		assert(e.state == kIndexActive && e.slot == int(i) && e.address == s.address &&
		       "a slot and its index disagree");
	}
	// With every used slot found by its own address, an equal size leaves no room for another
	// entry.
	assert(slotByAddress.Size() == used && "the address lookup holds more than the used slots");
	slotByAddress.ForEach([&](uint64_t key, int slot) {
		assert(slot >= 0 && size_t(slot) < slots.size() && "the lookup names no slot");
		assert(AddressKey(slots[size_t(slot)].address) == key && "the lookup names another slot");
		(void)key;
		(void)slot;
	});
	for (size_t i = 0; i < indices.size(); i++)
	{
		const CIndex &e = indices[i];
		assert((e.state == kIndexActive) == (e.slot >= 0) && "an index holds a slot but while active");
		if (e.slot >= 0)
			assert(size_t(e.slot) < slots.size() && slots[size_t(e.slot)].index == int(i) &&
			       "an index and its slot disagree");
	}
	for (size_t i = 0; i < slots.size(); i++)
		if (slots[i].dirty)
			assert(std::find(dirty.begin(), dirty.end(), int(i)) != dirty.end() && "a dirty slot is not listed");
#endif
}
