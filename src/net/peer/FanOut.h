#ifndef YOX_NET_FANOUT_H
#define YOX_NET_FANOUT_H

// Messages for many connections, each kept once with the set of slots it is
// for, until every one of those slots' layers has taken it. A relay goes to
// up to 99 connections: queued into each layer as it is sent, every message
// would walk through every layer's state, and the layers' records, rings and
// counters would be out of the cache by the next one. Taken per slot at its
// update, a layer takes all its messages of a cycle in one go.
//
// A slot takes the messages added since it last took (Take), in the order
// they were added. The host makes each slot take before anything else is
// queued to its layer, so a layer sees its messages in the order they were
// sent, and before its update; once every slot has taken, Clear empties the
// list. Guarded by the host's lock, like the connection table.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/NetTypes.h"

class CFanOut
{
public:
	// Larger messages go to the layers at once: they are few, and a split
	// one must be cut per layer anyway.
	static constexpr size_t kMaxMessageBytes = 512;
	// Past this the host has every slot take what it has: a program that
	// sends without pause between updates must not grow the list unbounded.
	static constexpr size_t kMaxHeldBytes = 1024 * 1024;
	static constexpr unsigned int kKeyCount = 4096;

	struct CMessage
	{
		const unsigned char *data;
		BitSize_t bits;
		PacketReliability reliability;
		uint8_t channel;
		unsigned int key;
		// A later message of the same key is for the same slot: in the
		// slot's queue that one would replace this one.
		bool superseded;
	};

	// For slots 0 to slotCount - 1; empties the list.
	void Prepare(size_t slotCount);
	// Starts a message (length bytes, at most kMaxMessageBytes; key below
	// kKeyCount, 0 for none); AddTarget
	// names its slots, End closes it. A message no slot was named for is
	// dropped at End.
	void Begin(const unsigned char *data, size_t length, PacketReliability reliability, uint8_t channel,
	           unsigned int key);
	void AddTarget(int slot);
	void End();

	// Hands the slot the messages for it that were added since it last
	// took, oldest first.
	template <class Take> void TakeFor(int slot, Take take);
	// The slot takes nothing of what is listed now: its connection ended, or
	// what was queued to it was dropped.
	void Forget(int slot);
	// Every slot has taken what was for it.
	void Clear();

	bool Empty() const { return entries.empty(); }
	size_t HeldBytes() const { return bytes.size(); }
	// Whether a message listed for the slot is yet to be taken by it.
	bool HasFor(int slot) const;

private:
	static constexpr uint32_t kNone = 0xFFFFFFFFu;

	struct CEntry
	{
		uint32_t offset;
		uint16_t length;
		uint8_t reliability;
		uint8_t channel;
		unsigned int key;
		uint32_t nextOfKey; // the next entry of the same key, or kNone
	};
	struct CKeyLast
	{
		uint32_t epoch;
		uint32_t entry;
	};

	uint32_t Cursor(int slot) const;
	bool IsSuperseded(size_t entry, size_t word, uint64_t bit) const;
	uint64_t *TargetsOf(size_t entry) { return &targets[entry * words]; }
	const uint64_t *TargetsOf(size_t entry) const { return &targets[entry * words]; }

	std::vector<CEntry> entries;
	std::vector<unsigned char> bytes;
	// words bits a message: slot s is bit s % 64 of word s / 64.
	std::vector<uint64_t> targets;
	size_t words = 0;
	bool anyTarget = false;
	// By slot, the first entry it has yet to look at, valid while its epoch
	// is the list's: a Clear makes every cursor 0 without touching them.
	std::vector<uint32_t> cursors;
	std::vector<uint32_t> cursorEpochs;
	uint32_t epoch = 1;
	// By key, the last entry of it in this epoch.
	std::vector<CKeyLast> lastOfKey;
};

template <class Take> void CFanOut::TakeFor(int slot, Take take)
{
	uint32_t from = Cursor(slot);
	if (from == entries.size())
		return;
	size_t word = size_t(slot) / 64;
	uint64_t bit = uint64_t(1) << (unsigned(slot) % 64);
	for (size_t i = from; i < entries.size(); i++)
	{
		if (!(TargetsOf(i)[word] & bit))
			continue;
		const CEntry &e = entries[i];
		take(CMessage{&bytes[e.offset], BitSize_t(e.length) * 8, PacketReliability(e.reliability), e.channel, e.key,
		              IsSuperseded(i, word, bit)});
	}
	Forget(slot);
}

#endif
