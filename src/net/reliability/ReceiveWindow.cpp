/*
 * Tracks which message numbers arrived and which reliable ones await acks. Check judges a number
 * without changing anything; Mark, called after it at the same time, records it past the top
 * through OpenAtTop or inside a hole through FindHole and FillHole. MakeRoom and Expire give holes
 * up only from the front, raising LowestMissing, and positions compare as wrapping distances from
 * it. CAckList keeps numbers as merged ascending ranges.
 */
#include "net/reliability/ReceiveWindow.h"

#include <algorithm>
#include <cassert>

namespace
{

const uint32_t kHalfRange = 0x80000000u;

// Whether a hole noticed at `noticed` is `age` old at now; a now before it
// (a clock read just before another thread's) is no age.
bool IsOld(RakNetTime now, RakNetTime noticed, RakNetTime age)
{
	// Signed difference: now 5 with noticed 10 gives -5, never old, rather than a near-2^32
	// unsigned age.
	return int32_t(now - noticed) >= int32_t(age);
}

} // namespace

CReceiveWindow::CReceiveWindow() : top(0) {}

size_t CReceiveWindow::FindHole(uint32_t distance) const
{
	uint32_t base = LowestMissing();
	// The first hole whose last is not below the number holds it only if its first is not above
	// it; otherwise the number lies between holes and was seen.
	auto endsBefore = [base](const CHole &hole, uint32_t d) { return hole.last - base < d; };
	auto it = std::lower_bound(holes.begin(), holes.end(), distance, endsBefore);
	if (it == holes.end() || it->first - base > distance)
		return holes.size();
	return size_t(it - holes.begin());
}

int CReceiveWindow::Check(uint32_t number, RakNetTime now) const
{
	uint32_t base = LowestMissing();
	uint32_t distance = number - base;
	// Behind the lowest missing number: already seen.
	if (distance >= kHalfRange)
		return 0;
	if (distance > kMaxAhead)
		return -1;
	uint32_t above = top - base;
	// Past the top a new hole is needed; when full (so a front hole exists) it is new only if that
	// front hole may go.
	if (distance > above)
		return holes.size() < kMaxHoles || MayGo(holes.front(), number, now) ? 1 : -1;
	if (distance == above)
		return 1;
	return FindHole(distance) < holes.size() ? 1 : 0;
}

bool CReceiveWindow::MayGo(const CHole &hole, uint32_t number, RakNetTime now)
{
	// The second test says number lies above the hole: hole 10..20 with number 15 gives 10 < 5,
	// false, so the hole being filled never goes.
	return IsOld(now, hole.noticed, kStaleMs) && hole.last - hole.first < number - hole.first;
}

size_t CReceiveWindow::MakeRoom(uint32_t number, RakNetTime now)
{
	size_t gone = 0;
	// Stops at the first front hole that may not go, even if later ones could.
	while (holes.size() - gone >= kMaxHoles && gone < holes.size() && MayGo(holes[gone], number, now))
		++gone;
	holes.erase(holes.begin(), holes.begin() + gone);
	return gone;
}

void CReceiveWindow::OpenAtTop(uint32_t number, RakNetTime now)
{
	// top 100 and number 105 open hole 100..104 and set top to 106.
	if (number != top)
	{
		if (holes.size() >= kMaxHoles)
			MakeRoom(number, now);
		if (holes.size() >= kMaxHoles)
			return; // Check refused it
		holes.push_back(CHole{top, number - 1, now});
	}
	top = number + 1;
}

void CReceiveWindow::FillHole(size_t index, uint32_t number, RakNetTime now)
{
	CHole &hole = holes[index];
	if (hole.first == hole.last)
	{
		holes.erase(holes.begin() + index);
		if (index < holes.size())
			holes[index].noticed = now; // the peer walks into it next
		return;
	}
	if (number == hole.first)
	{
		++hole.first;
		hole.noticed = now;
		return;
	}
	if (number == hole.last)
	{
		--hole.last;
		return;
	}
	if (holes.size() >= kMaxHoles)
		index -= MakeRoom(number, now);
	if (holes.size() >= kMaxHoles)
	{
		// Forget the highest hole and what was seen above its start. When it
		// is the one being split, the split leaves only its lower part.
		if (index + 1 == holes.size())
		{
			holes[index].last = number - 1;
			top = number + 1;
			return;
		}
		// Dropping another highest hole sets top back to its first, so every number seen above
		// that counts as new again.
		top = holes.back().first;
		holes.pop_back();
	}
	// The upper part gets now; the lower part keeps its time.
	CHole upper = {number + 1, holes[index].last, now};
	holes[index].last = number - 1;
	holes.insert(holes.begin() + index + 1, upper);
}

void CReceiveWindow::Mark(uint32_t number, RakNetTime now)
{
	uint32_t base = LowestMissing();
	uint32_t distance = number - base;
	if (distance >= top - base)
	{
		OpenAtTop(number, now);
		return;
	}
	size_t index = FindHole(distance);
	if (index < holes.size())
		FillHole(index, number, now);
}

void CReceiveWindow::Expire(RakNetTime now)
{
	size_t old = 0;
	// Only front holes go, so a young front hole keeps older ones behind it.
	while (old < holes.size() && IsOld(now, holes[old].noticed, kHoleLifetimeMs))
		++old;
	holes.erase(holes.begin(), holes.begin() + old);
}

// Distances from the lowest missing number: a hole's first at most its
// last, the next hole's first at least two past it, the top two past the
// last hole, and no number seen further ahead than Check lets one be.
void CReceiveWindow::CheckInvariants() const
{
#ifndef NDEBUG
	assert(holes.size() <= kMaxHoles && "more holes than the cap");
	uint32_t base = LowestMissing();
	uint32_t above = 0;
	for (size_t i = 0; i < holes.size(); i++)
	{
		uint32_t first = holes[i].first - base;
		uint32_t last = holes[i].last - base;
		assert(first <= last && "a hole that ends before it begins");
		assert((i == 0 || first >= above) && "holes out of order or not apart");
		above = last + 2;
	}
	uint32_t end = top - base;
	assert((holes.empty() || end >= above) && "a hole at or past the top");
	assert(end <= kMaxAhead + 1 && "a number seen further ahead than is taken");
#endif
}

void CAckList::Add(uint32_t number)
{
	// A number above every range extends the last or appends; at kMaxRanges a new range is not
	// kept.
	if (!ranges.empty() && ranges.back().max < number)
	{
		if (ranges.back().max + 1 == number)
			ranges.back().max = number;
		else if (ranges.size() < kMaxRanges)
			ranges.push_back(Datagram::CAckRange{number, number});
		return;
	}
	auto endsBefore = [](const Datagram::CAckRange &range, uint32_t n) { return range.max < n; };
	auto it = std::lower_bound(ranges.begin(), ranges.end(), number, endsBefore);
	if (it != ranges.end() && it->min <= number)
		return;
	bool joinsPrevious = it != ranges.begin() && (it - 1)->max + 1 == number;
	bool joinsNext = it != ranges.end() && it->min - 1 == number;
	// Ranges 1..3 and 5..7 with 4 merge into 1..7.
	if (joinsPrevious && joinsNext)
	{
		(it - 1)->max = it->max;
		ranges.erase(it);
	}
	else if (joinsPrevious)
		(it - 1)->max = number;
	else if (joinsNext)
		it->min = number;
	else if (ranges.size() < kMaxRanges)
		ranges.insert(it, Datagram::CAckRange{number, number});
}

void CAckList::PopFront(size_t count)
{
	ranges.erase(ranges.begin(), ranges.begin() + std::min(count, ranges.size()));
}

void CAckList::CheckInvariants() const
{
#ifndef NDEBUG
	assert(ranges.size() <= kMaxRanges && "more ack ranges than the cap");
	for (size_t i = 0; i < ranges.size(); i++)
	{
		assert(ranges[i].min <= ranges[i].max && "an ack range that ends before it begins");
		assert((i == 0 || (ranges[i].min > ranges[i - 1].max && ranges[i].min - ranges[i - 1].max >= 2)) &&
		       "ack ranges out of order or not apart");
	}
#endif
}
