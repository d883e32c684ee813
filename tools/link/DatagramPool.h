#ifndef YOX_TOOLS_LINK_DATAGRAMPOOL_H
#define YOX_TOOLS_LINK_DATAGRAMPOOL_H

// The datagrams a link emulator holds, in a pool of fixed slots taken once:
// a slot's header carries what the link decided for it, its bytes lie in one
// block apart, touched only when a slot is first used.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct CDatagramSlot
{
	int64_t departNs;   // its last byte leaves the bottleneck
	int64_t dueNs;      // sent on
	int32_t next;       // in the path's delay line
	int32_t nextQueued; // in the path's bottleneck queue
	uint32_t length;
	bool duplicate;
};

class CDatagramPool
{
public:
	static constexpr size_t kSlotBytes = 2048;

	// 1, or -1 when the memory cannot be had.
	int Allocate(size_t slots);
	// A free slot, or -1 when every one is taken.
	int Take();
	void Give(int slot);

	CDatagramSlot &Slot(int slot) { return headers[size_t(slot)]; }
	unsigned char *Bytes(int slot) { return bytes.get() + size_t(slot) * kSlotBytes; }
	size_t Free() const { return free.size(); }

private:
	std::vector<CDatagramSlot> headers;
	std::unique_ptr<unsigned char[]> bytes;
	std::vector<int32_t> free; // a stack: the slot last given is taken first
};

#endif
