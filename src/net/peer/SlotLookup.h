#ifndef YOX_NET_SLOTLOOKUP_H
#define YOX_NET_SLOTLOOKUP_H

// A host's slot by address and port: every datagram that comes in is looked
// up here. Open addressing with linear probing in one array of at least
// twice as many entries as there are slots, so that a lookup is a probe or
// two in a few kilobytes that stay in the cache, where a node-based map
// costs a miss or two per datagram. Erasing shifts the entries that follow
// back, so that no tombstones build up.

#include <cstddef>
#include <cstdint>
#include <vector>

class CSlotLookup
{
public:
	// Empty, for at most slots entries.
	void Prepare(size_t slots)
	{
		size_t capacity = 8;
		shift = 61;
		while (capacity < 2 * slots)
		{
			capacity *= 2;
			shift--;
		}
		entries.assign(capacity, CEntry());
		count = 0;
	}
	void Clear()
	{
		entries.clear();
		count = 0;
	}

	// The slot of key, -1 when it has none.
	int Find(uint64_t key) const
	{
		if (entries.empty())
			return -1;
		for (size_t i = Home(key);; i = Next(i))
		{
			const CEntry &e = entries[i];
			if (e.slot < 0 || e.key == key)
				return e.slot;
		}
	}
	// Key now names slot; false when the table is full (more keys than the
	// slots it was prepared for).
	bool Set(uint64_t key, int slot)
	{
		if (entries.empty())
			return false;
		for (size_t i = Home(key);; i = Next(i))
		{
			CEntry &e = entries[i];
			if (e.slot >= 0 && e.key != key)
				continue;
			if (e.slot < 0)
			{
				if (2 * (count + 1) > entries.size())
					return false;
				count++;
			}
			e.key = key;
			e.slot = slot;
			return true;
		}
	}
	// Removes key if it names slot.
	void Erase(uint64_t key, int slot)
	{
		if (entries.empty())
			return;
		size_t hole = Home(key);
		for (;; hole = Next(hole))
		{
			if (entries[hole].slot < 0)
				return;
			if (entries[hole].key == key)
				break;
		}
		if (entries[hole].slot != slot)
			return;
		count--;
		// Each entry after the hole that could not have sat in it moves back
		// into it, up to the first empty entry.
		for (size_t i = Next(hole);; i = Next(i))
		{
			CEntry &e = entries[i];
			if (e.slot < 0)
				break;
			size_t home = Home(e.key);
			bool homeInGap = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
			if (homeInGap)
				continue;
			entries[hole] = e;
			hole = i;
		}
		entries[hole] = CEntry();
	}

	size_t Size() const { return count; }
	template <class Visit> void ForEach(Visit visit) const
	{
		for (const CEntry &e : entries)
			if (e.slot >= 0)
				visit(e.key, e.slot);
	}

private:
	struct CEntry
	{
		uint64_t key = 0;
		int slot = -1;
	};

	// Fibonacci hashing: the top bits of the product spread addresses and
	// ports that differ in a few low bits.
	size_t Home(uint64_t key) const { return size_t((key * 0x9E3779B97F4A7C15ull) >> shift); }
	size_t Next(size_t i) const { return (i + 1) & (entries.size() - 1); }

	std::vector<CEntry> entries;
	size_t count = 0;
	unsigned int shift = 61;
};

#endif
