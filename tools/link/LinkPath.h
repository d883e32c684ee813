#ifndef YOX_TOOLS_LINK_LINKPATH_H
#define YOX_TOOLS_LINK_LINKPATH_H

// One direction of one client's emulated link. A datagram that arrives goes
// through random loss first, then into the drop-tail queue in front of the
// bottleneck (bytes waiting to be serialised at the rate), leaves the
// bottleneck at the rate, and waits the delay (and jitter) before it is sent
// on. Time is handed in, so the model can be driven without a clock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <random>

#include "link/DatagramPool.h"

// The settings of one direction.
struct CLinkDirection
{
	uint64_t rate = 0; // bytes of UDP payload a second; 0: unlimited
	double delayMs = 0;
	double jitterMs = 0; // a uniform extra of 0 to this
	uint64_t queueBytes = 65536;
	double lossPercent = 0;
	double duplicatePercent = 0;
	double reorderPercent = 0;
	// How much longer a reordered datagram is held, so later ones pass it.
	double reorderHoldMs = 5;
};

// What one direction counted, as read at one moment.
struct CLinkCounters
{
	uint64_t datagramsIn = 0;
	uint64_t bytesIn = 0;
	uint64_t carried = 0; // sent on, second copies included
	uint64_t bytesCarried = 0;
	uint64_t droppedQueue = 0;
	uint64_t lost = 0;
	uint64_t duplicated = 0;
	uint64_t reordered = 0;
	uint64_t queuedBytes = 0;   // in the queues of every client now
	uint64_t maxQueueBytes = 0; // the most one client's queue has held
};

// The same, written by the emulator's thread and read from any other.
struct CLinkTally
{
	std::atomic<uint64_t> datagramsIn{0};
	std::atomic<uint64_t> bytesIn{0};
	std::atomic<uint64_t> carried{0};
	std::atomic<uint64_t> bytesCarried{0};
	std::atomic<uint64_t> droppedQueue{0};
	std::atomic<uint64_t> lost{0};
	std::atomic<uint64_t> duplicated{0};
	std::atomic<uint64_t> reordered{0};
	std::atomic<uint64_t> queuedBytes{0};
	std::atomic<uint64_t> maxQueueBytes{0};

	CLinkCounters Read() const;
};

// The seeded generator every draw of an emulator comes from.
class CLinkRandom
{
public:
	explicit CLinkRandom(uint32_t seed) : engine(seed) {}
	// In [0, 1).
	double Unit() { return double(engine() >> 11) * 0x1.0p-53; }
	bool Chance(double percent) { return percent > 0 && Unit() * 100 < percent; }

private:
	std::mt19937_64 engine;
};

class CLinkPath
{
public:
	void Reset(const CLinkDirection &settings, CDatagramPool *pool, CLinkTally *tally);
	// A datagram that arrived at nowNs: 1 taken, 0 lost or dropped at the
	// queue (counted either way).
	int Offer(int64_t nowNs, const unsigned char *data, size_t length, CLinkRandom &random);
	// Lets the bottleneck serialise up to nowNs.
	void Advance(int64_t nowNs);
	// The next datagram due by nowNs, out of the path: its slot, which the
	// caller sends and gives back to the pool; -1 when none is due.
	int TakeDue(int64_t nowNs);
	// INT64_MAX when nothing waits.
	int64_t NextDueNs() const;
	uint64_t QueuedBytes() const { return queued; }
	bool Empty() const { return inOrder.head < 0 && held.head < 0; }
	// Gives back every slot.
	void Clear();

private:
	// A singly linked list of slots through CDatagramSlot::next.
	struct CList
	{
		int32_t head = -1;
		int32_t tail = -1;
	};

	int Drop(std::atomic<uint64_t> &counter);
	int64_t Serialise(int64_t nowNs, size_t length);
	void Append(CList &list, int slot);
	void InsertByDue(CList &list, int slot);
	int PopFront(CList &list);

	CLinkDirection settings;
	CDatagramPool *pool = nullptr;
	CLinkTally *tally = nullptr;
	int64_t delayNs = 0;
	int64_t jitterNs = 0;
	int64_t holdNs = 0;
	// The bottleneck: what is still being serialised, in arrival order.
	int32_t queueHead = -1;
	int32_t queueTail = -1;
	uint64_t queued = 0;
	int64_t lastDepartNs = 0;
	uint64_t departCarry = 0; // of the division by the rate, in ns times the rate
	// The delay line: what keeps its place, due in order, and what is held
	// back to be reordered, sorted by due.
	CList inOrder;
	CList held;
	int64_t lastDueNs = 0;
};

#endif
