#ifndef YOX_NET_PEERHELPERS_H
#define YOX_NET_PEERHELPERS_H

// Small conversions that the peer host's files share.

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/MessageIdentifiers.h"
#include "net/NetTypes.h"
#include "net/reliability/OrderingChannels.h"
#include "net/wire/RpcWire.h"

namespace PeerHelpers
{

inline void AddressText(const SystemAddress &address, char (&text)[INET_ADDRSTRLEN])
{
	in_addr a;
	a.s_addr = address.binaryAddress;
	if (!inet_ntop(AF_INET, &a, text, sizeof(text)))
		text[0] = 0;
}

inline size_t MessageBytes(const CDeliveredMessage &m)
{
	return (size_t(m.bits) + 7) / 8;
}

// How long after a cycle the next one is due: the sleep, or sooner when the
// cycle read datagrams at a rate that would bring more than limit before it
// (read of them over sinceLast, the time since the cycle before). Fewer than
// a quarter of limit say nothing of a rate: the two threads' cycles can
// follow each other closely.
inline std::chrono::nanoseconds CycleWait(unsigned int read, std::chrono::nanoseconds sinceLast,
                                          std::chrono::nanoseconds sleep, unsigned int limit)
{
	if (read < limit / 4)
		return sleep;
	return std::min(sleep, sinceLast * limit / read);
}

// Signed: a time taken a little after now (another thread's) is not long
// ago.
inline bool IsLater(RakNetTime now, RakNetTime since, RakNetTime period)
{
	return int32_t(now - since) > int32_t(period);
}

// A call, or a call behind a time stamp; the offset of the call itself.
inline bool FindCall(const std::vector<unsigned char> &data, size_t &offset)
{
	RakNetTime time = 0;
	offset = 0;
	if (RpcWire::ReadTimestamp(data.data(), data.size(), time, offset) && offset < data.size())
		return data[offset] == ID_RPC;
	return !data.empty() && data[0] == ID_RPC;
}

} // namespace PeerHelpers

#endif
