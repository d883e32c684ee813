/*
 * Puts received messages in their channel's order. Ordered compares an index with its channel's
 * nextOrdered: behind is dropped, ahead goes to Hold, and on turn it is appended to out and
 * Release appends the held ones that now follow. Sequenced lets only indices at or past the newest
 * through. Comparisons are wrapping distances below kHalfRange, and heldCount and heldBytes total
 * all channels.
 */
#include "net/reliability/OrderingChannels.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace
{

const uint32_t kHalfRange = 0x80000000u;

} // namespace

bool COrderingChannels::Ordered(uint32_t index, CDeliveredMessage &message, std::vector<CDeliveredMessage> &out)
{
	CChannel &channel = channels[message.channel % kChannelCount];
	// With nextOrdered 5, index 3 gives 0xFFFFFFFE, behind; it is dropped yet returns true, so it
	// is never trouble.
	uint32_t distance = index - channel.nextOrdered;
	if (distance >= kHalfRange)
		return true;
	if (distance > 0)
		return Hold(channel, index, message);
	out.push_back(std::move(message));
	++channel.nextOrdered;
	Release(channel, out);
	return true;
}

bool COrderingChannels::Hold(CChannel &channel, uint32_t index, CDeliveredMessage &message)
{
	// Tested before the duplicate search, so a full list refuses even an index already held.
	if (heldCount + 1 > kMaxHeldMessages || heldBytes + message.data.size() > kMaxHeldBytes)
		return false;
	uint32_t next = channel.nextOrdered;
	uint32_t distance = index - next;
	auto nearerThan = [next](const CHeld &held, uint32_t d) { return held.index - next < d; };
	// held stays sorted by distance from nextOrdered, which survives nextOrdered moving up, so
	// lower_bound finds where index belongs.
	auto it = std::lower_bound(channel.held.begin(), channel.held.end(), distance, nearerThan);
	if (it != channel.held.end() && it->index == index)
		return true; // the same index twice: keep the first
	heldCount += 1;
	heldBytes += message.data.size();
	channel.held.insert(it, CHeld{index, std::move(message)});
	return true;
}

void COrderingChannels::Release(CChannel &channel, std::vector<CDeliveredMessage> &out)
{
	size_t due = 0;
	// Due messages form a run at the front: nextOrdered 8 with held 8, 9, 11 releases 8 and 9,
	// leaves 11, and erases the run at once.
	while (due < channel.held.size() && channel.held[due].index == channel.nextOrdered)
	{
		CHeld &held = channel.held[due];
		heldCount -= 1;
		heldBytes -= held.message.data.size();
		out.push_back(std::move(held.message));
		++channel.nextOrdered;
		++due;
	}
	channel.held.erase(channel.held.begin(), channel.held.begin() + due);
}

bool COrderingChannels::Sequenced(uint8_t channel, uint32_t index)
{
	CChannel &c = channels[channel % kChannelCount];
	// After 9 (nextSequenced 10), index 9 gives 0xFFFFFFFF and is refused; 12 passes and sets
	// nextSequenced to 13.
	if (index - c.nextSequenced >= kHalfRange)
		return false;
	c.nextSequenced = index + 1;
	return true;
}

void COrderingChannels::CheckInvariants() const
{
#ifndef NDEBUG
	size_t count = 0;
	size_t bytes = 0;
	for (const CChannel &channel : channels)
	{
		uint32_t nearest = 0;
		for (const CHeld &held : channel.held)
		{
			uint32_t distance = held.index - channel.nextOrdered;
			assert(distance > nearest && distance < kHalfRange && "a held message behind its turn or out of order");
			nearest = distance;
			count++;
			bytes += held.message.data.size();
		}
	}
	assert(count == heldCount && bytes == heldBytes && "the held counts are not what is held");
	assert(heldCount <= kMaxHeldMessages && heldBytes <= kMaxHeldBytes && "more held than the bounds");
#endif
}
