#ifndef YOX_NET_RECEIVEWINDOW_H
#define YOX_NET_RECEIVEWINDOW_H

// Receive-side bookkeeping of a connection's message numbers: which numbers
// were already seen (so duplicates are dropped), and which reliable ones
// still have to be acknowledged.
//
// The window keeps the lowest number not yet received and the missing
// numbers above it as ranges ("holes"), oldest first. A number behind the
// lowest missing one, or already seen, is a duplicate; one more than
// kMaxAhead ahead of it is dropped. A hole is given up kHoleLifetimeMs after
// it was noticed, as 3.25 peers do; since lost unreliable messages leave
// holes that never fill, the hole list is also capped (kMaxHoles ranges, the
// oldest given up first) so a lossy or hostile peer cannot grow it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/Datagram.h"
#include "net/NetTypes.h"

class CReceiveWindow
{
public:
	static constexpr uint32_t kMaxAhead = 1000000;
	static constexpr RakNetTime kHoleLifetimeMs = 60000;
	// At 3,000 messages a second and 1 % unreliable loss a hole is given up
	// after about 30 s instead of 60; reliable ones are resent long before.
	static constexpr size_t kMaxHoles = 1024;

	CReceiveWindow();

	// 1 new, 0 duplicate, -1 too far ahead (to be dropped unacknowledged).
	int Check(uint32_t number) const;
	// Records a number that Check called new.
	void Mark(uint32_t number, RakNetTime now);
	void Expire(RakNetTime now);

	uint32_t LowestMissing() const { return holes.empty() ? top : holes.front().first; }
	size_t HoleCount() const { return holes.size(); }

private:
	struct CHole
	{
		uint32_t first;
		uint32_t last;
		RakNetTime noticed;
	};

	// The hole holding number (given as distance from the lowest missing), or
	// holes.size().
	size_t FindHole(uint32_t distance) const;
	void FillHole(size_t index, uint32_t number);

	uint32_t top; // one past the highest number seen
	std::vector<CHole> holes;
};

// The numbers of received reliable messages not yet acknowledged, as
// ascending ranges. Capped: an ack that does not fit is simply not sent, and
// the peer's resend is acknowledged instead.
class CAckList
{
public:
	static constexpr size_t kMaxRanges = 4096;

	void Add(uint32_t number);
	bool Empty() const { return ranges.empty(); }
	size_t Size() const { return ranges.size(); }
	const Datagram::CAckRange *Data() const { return ranges.data(); }
	void PopFront(size_t count);

private:
	std::vector<Datagram::CAckRange> ranges;
};

#endif
