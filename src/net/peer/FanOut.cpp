/*
 * Keeps each message's bytes once in a shared buffer, with a row of bits naming its target slots
 * and a cursor per slot into the entry list. Begin, AddTarget and End build one entry; End drops
 * an entry that has no target, and chains entries of the same key so that a slot can tell an older
 * one is replaced. Forget moves a slot's cursor past everything listed. Clear empties the list and
 * bumps the epoch, which turns every cursor back to 0 without a write.
 */
#include "net/peer/FanOut.h"

#include <cassert>
#include <cstring>

void CFanOut::Prepare(size_t slotCount)
{
	entries.clear();
	bytes.clear();
	targets.clear();
	// Rounded up: 65 slots need 2 words.
	words = (slotCount + 63) / 64;
	cursors.assign(slotCount, 0);
	cursorEpochs.assign(slotCount, 0);
	lastOfKey.assign(kKeyCount, CKeyLast{0, kNone});
	// Starts at 1, so the zeroed cursor epochs read as stale, and every cursor as 0.
	epoch = 1;
}

void CFanOut::Begin(const unsigned char *data, size_t length, PacketReliability reliability, uint8_t channel,
                    unsigned int key)
{
	assert(length > 0 && length <= kMaxMessageBytes && key < kKeyCount);
	CEntry e;
	e.offset = uint32_t(bytes.size());
	e.length = uint16_t(length);
	e.reliability = uint8_t(reliability);
	e.channel = channel;
	e.key = key;
	e.nextOfKey = kNone;
	entries.push_back(e);
	bytes.insert(bytes.end(), data, data + length);
	// A zeroed row for the new entry: no slot is named yet.
	targets.resize(targets.size() + words, 0);
	anyTarget = false;
}

void CFanOut::AddTarget(int slot)
{
	assert(slot >= 0 && size_t(slot) < cursors.size());
	TargetsOf(entries.size() - 1)[size_t(slot) / 64] |= uint64_t(1) << (unsigned(slot) % 64);
	anyTarget = true;
}

void CFanOut::End()
{
	CEntry &e = entries.back();
	if (!anyTarget)
	{
		bytes.resize(e.offset);
		entries.pop_back();
		targets.resize(targets.size() - words);
		return;
	}
	// Key 0 is none: such an entry is never chained.
	if (e.key == 0)
		return;
	CKeyLast &last = lastOfKey[e.key];
	uint32_t self = uint32_t(entries.size() - 1);
	// The last entry of the key is linked only if it is from this epoch; one from before a Clear
	// is gone.
	if (last.epoch == epoch)
		entries[last.entry].nextOfKey = self;
	last = CKeyLast{epoch, self};
}

bool CFanOut::IsSuperseded(size_t entry, size_t word, uint64_t bit) const
{
	// Replaced only by a later entry of the key that names this slot too; one for other slots only
	// does not count.
	for (uint32_t next = entries[entry].nextOfKey; next != kNone; next = entries[next].nextOfKey)
		if (TargetsOf(next)[word] & bit)
			return true;
	return false;
}

uint32_t CFanOut::Cursor(int slot) const
{
	return cursorEpochs[size_t(slot)] == epoch ? cursors[size_t(slot)] : 0;
}

void CFanOut::Forget(int slot)
{
	if (size_t(slot) >= cursors.size())
		return;
	// The cursor is the entry count, so TakeFor and HasFor start past everything listed now.
	cursors[size_t(slot)] = uint32_t(entries.size());
	cursorEpochs[size_t(slot)] = epoch;
}

bool CFanOut::HasFor(int slot) const
{
	size_t word = size_t(slot) / 64;
	uint64_t bit = uint64_t(1) << (unsigned(slot) % 64);
	for (size_t i = Cursor(slot); i < entries.size(); i++)
		if (TargetsOf(i)[word] & bit)
			return true;
	return false;
}

void CFanOut::Clear()
{
#ifndef NDEBUG
	for (size_t slot = 0; slot < cursors.size(); slot++)
		assert(!HasFor(int(slot)));
#endif
	entries.clear();
	bytes.clear();
	targets.clear();
	epoch++;
	// A wrapped epoch would make stale cursors look current.
	if (epoch == 0)
	{
		// After 2^32 Clears the epoch wraps to 0; zeroing the records makes them all stale again.
		cursorEpochs.assign(cursorEpochs.size(), 0);
		lastOfKey.assign(kKeyCount, CKeyLast{0, kNone});
		epoch = 1;
	}
}
