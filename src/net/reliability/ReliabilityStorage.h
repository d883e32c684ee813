#ifndef YOX_NET_RELIABILITYSTORAGE_H
#define YOX_NET_RELIABILITYSTORAGE_H

// Storage for the send path of a connection that does not go to the heap per
// message: a ring that grows by doubling and then stays, and a pool of
// payload slots in a few size classes with free lists. Both hand out
// indices, not pointers, so growing never leaves anything dangling; a
// pointer from Data() is good until the next Allocate.

#include <cstddef>
#include <cstdint>
#include <vector>

// A first-in first-out queue with random access from the front.
template <class T> class CRing
{
public:
	CRing() : head(0), count(0) {}

	size_t Size() const { return count; }
	bool Empty() const { return count == 0; }
	T &operator[](size_t i) { return slots[(head + i) & (slots.size() - 1)]; }
	const T &operator[](size_t i) const { return slots[(head + i) & (slots.size() - 1)]; }
	T &Front() { return (*this)[0]; }

	void PushBack(const T &value)
	{
		if (count == slots.size())
			Grow();
		slots[(head + count) & (slots.size() - 1)] = value;
		++count;
	}
	void PopFront()
	{
		head = (head + 1) & (slots.size() - 1);
		--count;
	}
	// Keeps the first n entries.
	void Truncate(size_t n)
	{
		if (n < count)
			count = n;
	}

private:
	void Grow()
	{
		std::vector<T> bigger(slots.empty() ? 16 : slots.size() * 2);
		for (size_t i = 0; i < count; ++i)
			bigger[i] = (*this)[i];
		slots.swap(bigger);
		head = 0;
	}

	std::vector<T> slots; // size is 0 or a power of two
	size_t head;
	size_t count;
};

// In a ring of entries with a `number` that rises from the front (modulo
// 2^32), the position of the first whose distance from the front's number is
// at least `from`; Size() when none is. The ring is not empty.
template <class T> size_t FirstAtDistance(const CRing<T> &ring, uint32_t from)
{
	uint32_t oldest = ring[0].number;
	size_t low = 0;
	size_t high = ring.Size();
	while (low < high)
	{
		size_t middle = low + (high - low) / 2;
		if (ring[middle].number - oldest < from)
			low = middle + 1;
		else
			high = middle;
	}
	return low;
}

// Payload bytes by slot. A handle names a class and a slot of it.
class CPayloadPool
{
public:
	static constexpr size_t kLargestSlot = 1472;

	// A slot of at least bytes (at most kLargestSlot).
	uint32_t Allocate(size_t bytes)
	{
		unsigned int c = ClassOf(bytes);
		CClass &pool = classes[c];
		uint32_t slot;
		if (!pool.freeSlots.empty())
		{
			slot = pool.freeSlots.back();
			pool.freeSlots.pop_back();
		}
		else
		{
			slot = uint32_t(pool.bytes.size() / kSlotSizes[c]);
			pool.bytes.resize(pool.bytes.size() + kSlotSizes[c]);
		}
		return (uint32_t(c) << kClassShift) | slot;
	}
	unsigned char *Data(uint32_t handle)
	{
		unsigned int c = handle >> kClassShift;
		return &classes[c].bytes[size_t(handle & kSlotMask) * kSlotSizes[c]];
	}
	void Free(uint32_t handle) { classes[handle >> kClassShift].freeSlots.push_back(handle & kSlotMask); }

private:
	static constexpr unsigned int kClassCount = 6;
	static constexpr unsigned int kClassShift = 28;
	static constexpr uint32_t kSlotMask = (1u << kClassShift) - 1;
	static constexpr size_t kSlotSizes[kClassCount] = {64, 128, 256, 512, 1024, kLargestSlot};

	struct CClass
	{
		std::vector<unsigned char> bytes;
		std::vector<uint32_t> freeSlots;
	};

	static unsigned int ClassOf(size_t bytes)
	{
		unsigned int c = 0;
		while (c + 1 < kClassCount && kSlotSizes[c] < bytes)
			++c;
		return c;
	}

	CClass classes[kClassCount];
};

#endif
