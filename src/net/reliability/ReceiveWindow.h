#ifndef YOX_NET_RECEIVEWINDOW_H
#define YOX_NET_RECEIVEWINDOW_H

// Receive-side bookkeeping of a connection's message numbers: which numbers
// were already seen (so duplicates are dropped), and which reliable ones
// still have to be acknowledged.
//
// The window keeps the lowest number not yet received and the missing
// numbers above it as ranges ("holes"), lowest first. A number behind the
// lowest missing one, or already seen, is a duplicate; one more than
// kMaxAhead ahead of it is dropped.
//
// The wire has no authentication, so anyone who knows the peer's address
// and port can put numbers far above the peer's own and open holes there.
// Giving up a hole makes its numbers duplicates, so the window must never
// give up the hole the peer is filling. Each hole therefore carries the time
// the peer last showed interest in it: when it opened, when a number arrived
// at its lower end (the peer's sequential progress), when a number split it
// (the upper part; the lower keeps its time), and when the hole just below
// it was completed (the peer walks into it next). The hole a live peer is
// filling is thus always young (a connection silent for a second at most is
// probed, and the peer answers), and holes opened by forged numbers above
// it sit behind it. Holes are given up only from the front:
// - by Expire, while the front one is kHoleLifetimeMs old (as 3.25 gives a
//   hole up 60 s after it was noticed);
// - to make room when kMaxHoles are open and a number needs a new one, while
//   the front one is kStaleMs old and lies below that number.
// If that makes no room, a number past the highest seen (it would open a
// hole at the top) is refused: not delivered, not acknowledged; a reliable
// one is resent. A number that splits a hole is never refused, since after a
// lost number every later one of the peer splits the hole it is filling:
// the highest hole and every number seen above its start are forgotten
// instead (such numbers count as new again; they are the forged ones when
// forged holes fill the list).
//
// Lost unreliable messages leave holes that never fill: at 3,000 messages a
// second with 1 % lost, 30 a second, so the list is full after about 34 s
// and its front hole is far older than kStaleMs; no number is refused.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/NetTypes.h"
#include "net/wire/Datagram.h"

class CReceiveWindow
{
public:
	static constexpr uint32_t kMaxAhead = 1000000;
	static constexpr RakNetTime kHoleLifetimeMs = 60000;
	static constexpr size_t kMaxHoles = 1024;
	static constexpr RakNetTime kStaleMs = 10000;

	CReceiveWindow();

	// 1 new, 0 duplicate, -1 to be dropped unacknowledged: too far ahead, or
	// it would open a hole while the list is full and its front hole young.
	int Check(uint32_t number, RakNetTime now) const;
	// Records a number that Check called new, at the same time.
	void Mark(uint32_t number, RakNetTime now);
	void Expire(RakNetTime now);

	uint32_t LowestMissing() const { return holes.empty() ? top : holes.front().first; }
	size_t HoleCount() const { return holes.size(); }
	// Asserts (debug builds) that the holes lie below the top in order, each
	// apart from the next by a number seen, and within their bounds.
	void CheckInvariants() const;

private:
	struct CHole
	{
		uint32_t first;
		uint32_t last;
		RakNetTime noticed; // when the peer last showed interest in it
	};

	// The hole holding number (given as distance from the lowest missing), or
	// holes.size().
	size_t FindHole(uint32_t distance) const;
	// The hole may go to make room for number: stale, and not the hole
	// that holds it.
	static bool MayGo(const CHole &hole, uint32_t number, RakNetTime now);
	// Gives up front holes that may go until one more fits; how many went.
	size_t MakeRoom(uint32_t number, RakNetTime now);
	void OpenAtTop(uint32_t number, RakNetTime now);
	void FillHole(size_t index, uint32_t number, RakNetTime now);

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
	// Asserts (debug builds) that the ranges ascend, apart, within the cap.
	void CheckInvariants() const;

private:
	std::vector<Datagram::CAckRange> ranges;
};

#endif
