#ifndef YOX_NET_ADDRESSTABLE_H
#define YOX_NET_ADDRESSTABLE_H

// A record per source IP, at most Capacity of them: finding, adding and
// evicting cost O(1) whatever the table holds. When it is full, a new
// address takes the place of the least recently used one.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

template <class T, size_t Capacity> class CAddressTable
{
public:
	static constexpr size_t kCapacity = Capacity;

	CAddressTable()
	{
		slots.reserve(Capacity);
		index.reserve(Capacity);
	}

	// The address's record, now the most recently used; nullptr if none.
	T *Find(uint32_t address)
	{
		auto found = index.find(address);
		if (found == index.end())
			return nullptr;
		MoveToFront(found->second);
		return &slots[found->second].value;
	}

	// The address's record, added as T() when it had none.
	T &Get(uint32_t address)
	{
		if (T *existing = Find(address))
			return *existing;
		uint32_t slot;
		if (slots.size() < Capacity)
		{
			slot = uint32_t(slots.size());
			slots.push_back(CSlot());
		}
		else
		{
			slot = oldest;
			Unlink(slot);
			index.erase(slots[slot].address);
		}
		slots[slot].address = address;
		slots[slot].value = T();
		index[address] = slot;
		LinkFront(slot);
		return slots[slot].value;
	}

	size_t Size() const { return index.size(); }
	void Clear()
	{
		slots.clear();
		index.clear();
		newest = oldest = kNone;
	}

private:
	static constexpr uint32_t kNone = 0xFFFFFFFFu;
	struct CSlot
	{
		uint32_t address = 0;
		uint32_t newer = kNone;
		uint32_t older = kNone;
		T value = T();
	};

	void Unlink(uint32_t slot)
	{
		CSlot &s = slots[slot];
		if (s.newer != kNone)
			slots[s.newer].older = s.older;
		else
			newest = s.older;
		if (s.older != kNone)
			slots[s.older].newer = s.newer;
		else
			oldest = s.newer;
		s.newer = s.older = kNone;
	}
	void LinkFront(uint32_t slot)
	{
		CSlot &s = slots[slot];
		s.newer = kNone;
		s.older = newest;
		if (newest != kNone)
			slots[newest].newer = slot;
		newest = slot;
		if (oldest == kNone)
			oldest = slot;
	}
	void MoveToFront(uint32_t slot)
	{
		if (slot == newest)
			return;
		Unlink(slot);
		LinkFront(slot);
	}

	std::vector<CSlot> slots;
	std::unordered_map<uint32_t, uint32_t> index;
	uint32_t newest = kNone;
	uint32_t oldest = kNone;
};

#endif
