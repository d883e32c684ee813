/*
 * Tracks which incoming message numbers were already seen, using a top mark and an ordered list of
 * missing ranges, and keeps the reliable numbers still to be acknowledged as ascending ranges.
 * Check classifies a number by its wrapping distance from LowestMissing. Mark then records it,
 * either raising top (adding a hole for any gap) or trimming, splitting or removing the hole that
 * held it. Expire and the kMaxHoles cap drop holes from the front, which raises LowestMissing so
 * older numbers become duplicates. CAckList keeps its ranges disjoint and non-adjacent, so a
 * caller can send a prefix from Data and then drop it with PopFront.
 */
#include "net/ReceiveWindow.h"

#include <algorithm>

namespace
{

// Distances at or above this count as behind the lowest missing number under unsigned wrap. For
// example, number 5 with base 10 gives distance 0xFFFFFFFB, which Check reports as a duplicate.
const uint32_t kHalfRange = 0x80000000u;

} // namespace

CReceiveWindow::CReceiveWindow() : top(0)
{
}

size_t CReceiveWindow::FindHole(uint32_t distance) const
{
	uint32_t base = LowestMissing();
	// Holes are compared by distance from base rather than by raw number, so their order holds
	// even when the 32-bit numbers wrap between them. lower_bound finds the first hole that ends
	// at or after distance.
	auto endsBefore = [base](const CHole &hole, uint32_t d) { return hole.last - base < d; };
	auto it = std::lower_bound(holes.begin(), holes.end(), distance, endsBefore);
	// That hole holds the number only if it also starts at or before it. Otherwise the number lies
	// between two holes and was already seen.
	if (it == holes.end() || it->first - base > distance)
		return holes.size();
	return size_t(it - holes.begin());
}

int CReceiveWindow::Check(uint32_t number) const
{
	uint32_t base = LowestMissing();
	uint32_t distance = number - base;
	if (distance >= kHalfRange)
		return 0;
	// Example: with base 100, number 1,000,101 has distance 1,000,001, which is past kMaxAhead, so
	// Check returns -1.
	if (distance > kMaxAhead)
		return -1;
	// At or beyond top the number is above everything seen, so it is new without searching the
	// holes.
	if (distance >= top - base)
		return 1;
	return FindHole(distance) < holes.size() ? 1 : 0;
}

void CReceiveWindow::FillHole(size_t index, uint32_t number)
{
	CHole &hole = holes[index];
	// A one-number hole disappears, and an end number trims the hole. A middle number splits the
	// hole into two that keep the same noticed time: hole 10..20 with number 15 becomes 10..14 and
	// 16..20.
	if (hole.first == hole.last)
		holes.erase(holes.begin() + index);
	else if (number == hole.first)
		++hole.first;
	else if (number == hole.last)
		--hole.last;
	else
	{
		CHole upper = {number + 1, hole.last, hole.noticed};
		hole.last = number - 1;
		holes.insert(holes.begin() + index + 1, upper);
	}
}

void CReceiveWindow::Mark(uint32_t number, RakNetTime now)
{
	uint32_t base = LowestMissing();
	uint32_t distance = number - base;
	uint32_t above = top - base;
	// Expects a number Check called new. When it is at or above top, any gap is pushed as a hole
	// at the back, which keeps holes oldest first. Example: top 10 and number 14 add hole 10..13,
	// and top becomes 15.
	if (distance >= above)
	{
		if (distance > above)
			holes.push_back(CHole{top, number - 1, now});
		top = number + 1;
	}
	else
	{
		size_t index = FindHole(distance);
		if (index < holes.size())
			FillHole(index, number);
	}
	// Dropping the oldest holes raises LowestMissing past them, so their numbers are treated as
	// duplicates from then on.
	if (holes.size() > kMaxHoles)
		holes.erase(holes.begin(), holes.begin() + (holes.size() - kMaxHoles));
}

void CReceiveWindow::Expire(RakNetTime now)
{
	size_t old = 0;
	// Holes are appended in order of noticed time, and a split keeps its time, so the expired
	// holes form a prefix and the scan stops at the first live one.
	while (old < holes.size() && now - holes[old].noticed >= kHoleLifetimeMs)
		++old;
	holes.erase(holes.begin(), holes.begin() + old);
}

void CAckList::Add(uint32_t number)
{
	// Fast path for a number above every range. It extends the last range when adjacent (5..7 plus
	// 8 gives 5..8) and otherwise appends a range. When kMaxRanges is reached the number is not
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
	// A number already inside a range is ignored.
	if (it != ranges.end() && it->min <= number)
		return;
	// Joining both neighbours keeps ranges non-adjacent. For example, 3..4 and 6..9 plus 5 become
	// 3..9.
	bool joinsPrevious = it != ranges.begin() && (it - 1)->max + 1 == number;
	bool joinsNext = it != ranges.end() && it->min - 1 == number;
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
	// The count is clamped, so popping more ranges than are held just empties the list.
	ranges.erase(ranges.begin(), ranges.begin() + std::min(count, ranges.size()));
}
