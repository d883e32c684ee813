#ifndef YOX_NET_DATAGRAM_H
#define YOX_NET_DATAGRAM_H

// One datagram of a connection as 3.25 peers frame it: acknowledgements
// first, then messages back to back, unaligned except for each message's
// bytes. Pure encoding: no state beyond the datagram at hand.
//
// Layout: [bit acks][u32 echo time][c16 range count][ranges: bit single,
// u32 min, u32 max unless single] [bit messages][u32 send time][messages]
// [zero padding]. A message: [u32 number][3 bits reliability][for the
// ordered and sequenced types: 5 bits channel, u32 ordering index][bit split]
// [if split: u16 id, c32 index, c32 count][c16 length in bits, > 0][zero bits
// to the byte boundary][the bytes].
//
// The reader trusts nothing: a range count is cut to what the remaining bits
// can hold, and the walk over messages ends at the first field that does not
// parse or runs past the end.

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "net/BitStream.h"
#include "net/HighFirst.h"
#include "net/NetTypes.h"

namespace Datagram
{

// What we write: the default MTU of 1492 less the IP and UDP headers.
const size_t kMaxDatagramBytes = 1464;
// What we read: 3.25 reads this much, and its own datagrams can be a few
// bytes over kMaxDatagramBytes (it splits only above 1457 payload bytes).
const size_t kMaxReadBytes = 1492;

struct CAckRange
{
	uint32_t min;
	uint32_t max;
};

struct CMessageHeader
{
	uint32_t number;
	PacketReliability reliability;
	uint8_t channel;        // ordered and sequenced types only
	uint32_t orderingIndex; // ordered and sequenced types only
	bool split;
	uint16_t splitId;
	uint32_t splitIndex;
	uint32_t splitCount;
	BitSize_t bits; // length of the bytes that follow, in bits
};

// The types that carry a channel and an ordering index on the wire.
bool HasOrdering(PacketReliability reliability);
bool IsReliable(PacketReliability reliability);
inline size_t BytesOfBits(BitSize_t bits)
{
	return (size_t(bits) + 7) / 8;
}
// Bits of a message's fields up to (not including) its alignment.
BitSize_t MessageHeaderBits(const CMessageHeader &header);
// The most bytes that one unsplit message of this type can carry alone in a
// datagram of kMaxDatagramBytes.
size_t MaxLonePayloadBytes(PacketReliability reliability);

// Builds one datagram at a time in a buffer of its own. The fields go in
// through a 64-bit accumulator and the payloads with one copy each: the
// relay writes some 300,000 messages a second through here.
class CDatagramWriter
{
public:
	CDatagramWriter();

	// Starts a datagram with as many of the ranges as fit (a message bit is
	// always left room); returns how many were written. count 0: no acks.
	size_t Begin(RakNetTime sendTime, uint32_t echoTime, const CAckRange *ranges, size_t count);
	void Begin(RakNetTime sendTime) { Begin(sendTime, 0, nullptr, 0); }

	bool Fits(const CMessageHeader &header) const;
	// Appends a message; false (nothing written) when it does not fit or its
	// length is 0 or over what a length field holds.
	bool Add(const CMessageHeader &header, const unsigned char *payload);

	size_t MessageCount() const { return messages; }
	// Closes the datagram; the bytes stay valid until the next Begin.
	const unsigned char *Finish(size_t &length);

private:
	BitSize_t BitsUsed() const { return BitSize_t(used * 8 + pendingBits); }
	BitSize_t BitsAfter(const CMessageHeader &header) const;
	// The low count bits of value (at most 56), the highest first. The whole
	// bytes go out in one store of eight: the buffer has eight bytes of room
	// past the largest datagram, and what the store puts past the whole
	// bytes is rewritten by the next one or cut by Finish. Inline: it is
	// most of the cost of a message.
	void Put(uint64_t value, unsigned int count)
	{
		pending = (pending << count) | (value & ((uint64_t(1) << count) - 1));
		pendingBits += count;
		if (pendingBits < 8)
			return;
		assert(used + sizeof(uint64_t) <= sizeof buffer && "a field past the datagram's room");
		StoreHighFirst(buffer + used, pending << (64 - pendingBits));
		used += pendingBits / 8;
		pendingBits %= 8;
	}
	void PutBit(bool bit) { Put(bit ? 1u : 0u, 1); }
	// A number as the wire has it: its bytes from the lowest, each from its
	// highest bit.
	void Put32(uint32_t value);
	void Put16(uint16_t value);
	void PutCompressed(uint32_t value, unsigned int bytes);
	void Align();

	unsigned char buffer[kMaxDatagramBytes + 8];
	size_t used;      // whole bytes in buffer
	uint64_t pending; // its low pendingBits bits follow them
	unsigned int pendingBits;
	RakNetTime sendTime;
	size_t messages;
};

// Walks one received datagram in place: ranges first, then messages. The
// data must outlive the reader; payload pointers point into it.
class CDatagramReader
{
public:
	// A longer datagram is read as its first kMaxReadBytes, as 3.25 does.
	CDatagramReader(const unsigned char *data, size_t length);
	CDatagramReader(const CDatagramReader &) = delete;
	CDatagramReader &operator=(const CDatagramReader &) = delete;

	// False when not even the acknowledgement fields could be read.
	bool IsReadable() const { return readable; }
	bool HasAcks() const { return hasAcks; }
	uint32_t EchoTime() const { return echoTime; }
	bool NextRange(Datagram::CAckRange &range);

	// Skips any unread ranges. False when there are no messages.
	bool HasMessages();
	RakNetTime SendTime();
	// The next message; false at the end or at the first that does not parse.
	bool NextMessage(CMessageHeader &header, const unsigned char *&payload);

private:
	bool ReadMessage(CMessageHeader &header, const unsigned char *&payload);
	void EnterMessages();

	const unsigned char *data;
	RakNet::BitStream stream;
	bool readable;
	bool hasAcks;
	uint32_t echoTime;
	uint16_t rangeCount;
	uint16_t rangesRead;
	bool messagesEntered;
	bool hasMessages;
	bool ended;
	RakNetTime sendTime;
};

} // namespace Datagram

#endif
