#ifndef YOX_NET_ORDERINGCHANNELS_H
#define YOX_NET_ORDERINGCHANNELS_H

// Receive-side ordering of one connection: 32 channels, each with the next
// ordered index expected and the next sequenced index acceptable. An ordered
// message ahead of its turn is held until the gap fills; the held messages of
// a connection are bounded in count and bytes, because a peer that never
// fills a gap would otherwise grow them without end. A well-behaved peer
// stays far below the bounds: at 3,000 relayed messages a second, one lost
// message held for a 1-s resend is about 3,000 messages and 180 KB.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/NetTypes.h"

// A message as delivered to the host: data holds bits bits from bit 0.
struct CDeliveredMessage
{
	std::vector<unsigned char> data;
	BitSize_t bits;
	PacketReliability reliability;
	uint8_t channel;
};

class COrderingChannels
{
public:
	static constexpr unsigned int kChannelCount = 32;
	static constexpr size_t kMaxHeldMessages = 8192;
	static constexpr size_t kMaxHeldBytes = 1024 * 1024;

	// An ordered message on message.channel: appended to out with every held
	// one that follows it when its turn has come, else held. An index behind
	// the expected one is dropped. False (message dropped) when holding it
	// would pass the bounds.
	bool Ordered(uint32_t index, CDeliveredMessage &message, std::vector<CDeliveredMessage> &out);
	// True when a sequenced message is not older than the newest accepted on
	// its channel; it then becomes the newest.
	bool Sequenced(uint8_t channel, uint32_t index);

	size_t HeldBytes() const { return heldBytes; }
	// Asserts (debug builds) that each channel's held messages are ahead of
	// its turn in order, once each, and that the counts are theirs.
	void CheckInvariants() const;

private:
	struct CHeld
	{
		uint32_t index;
		CDeliveredMessage message;
	};
	struct CChannel
	{
		uint32_t nextOrdered = 0;
		uint32_t nextSequenced = 0;
		// Nearest first. Gaps fill in order, so new ones usually go at the back.
		std::vector<CHeld> held;
	};

	bool Hold(CChannel &channel, uint32_t index, CDeliveredMessage &message);
	void Release(CChannel &channel, std::vector<CDeliveredMessage> &out);

	CChannel channels[kChannelCount];
	size_t heldCount = 0;
	size_t heldBytes = 0;
};

#endif
