#include "link/DatagramPool.h"

#include <new>

int CDatagramPool::Allocate(size_t slots)
{
	// Not zeroed: the pages stay untouched until a slot is used.
	bytes.reset(new (std::nothrow) unsigned char[slots * kSlotBytes]);
	if (!bytes)
		return -1;
	headers.assign(slots, CDatagramSlot());
	free.clear();
	free.reserve(slots);
	for (size_t i = slots; i > 0; i--)
		free.push_back(int32_t(i - 1));
	return 1;
}

int CDatagramPool::Take()
{
	if (free.empty())
		return -1;
	int slot = free.back();
	free.pop_back();
	return slot;
}

void CDatagramPool::Give(int slot)
{
	free.push_back(slot);
}
