#ifndef YOX_NET_RPCWIRE_H
#define YOX_NET_RPCWIRE_H

// Remote procedure calls as 3.25 peers put them in a message, the index
// mapping a receiver sends back after a call by name, and the time-stamp
// prefix a message may carry. Pure codecs: the host moves the messages.
//
// A call: [11][1 bit: by name][coded name | compressed u8 index]
// [1 bit: reply wanted][compressed u32 payload bits N][1 bit: object id]
// [N payload bits], nothing aligned; with N = 0 a compressed u32 zero takes
// the payload's place. Payload bytes here are aligned to bit 0: the first
// bit is the top bit of byte 0, and a last partial byte uses its top bits.

#include <cstddef>
#include <cstdint>

#include "net/BitStream.h"
#include "net/NetTypes.h"

namespace RpcWire
{

// Names are 1 to 255 bytes; a name buffer holds one and its terminator.
const size_t kNameCapacity = 256;
const size_t kMaxNameLength = kNameCapacity - 1;
// Indices are the receiver's registration order; 255 stands for none.
const uint8_t kNoIndex = 255;
// [25][u32 sender time] in front of the real message.
const size_t kTimestampSize = 5;
// The most bits a message may claim: what a bit stream can read over a buffer.
const BitSize_t kMaxMessageBits = 0xFFFFFFF8u;

struct CRpcCall
{
	bool byIndex;
	uint8_t index;            // when byIndex
	char name[kNameCapacity]; // when not byIndex; zero-terminated
	size_t nameLength;
	bool replyWanted;        // the caller blocks for a reply
	BitSize_t bits;          // payload bits
	BitSize_t payloadOffset; // the payload's first bit, counted from the message's first bit
};

// Append a whole call message. False (nothing written) for a name that is
// empty or over kMaxNameLength, for kNoIndex, or for bits > 0 without a
// payload.
bool WriteCallByName(RakNet::BitStream &out, const char *name, size_t nameLength, const unsigned char *payload,
                     BitSize_t bits);
bool WriteCallByIndex(RakNet::BitStream &out, uint8_t index, const unsigned char *payload, BitSize_t bits);

// Reads the call in the first messageBits bits of message, which holds at
// least (messageBits + 7) / 8 bytes. False for anything but a call whose
// name decodes (and is not empty) or whose index is not kNoIndex, that
// carries no object id (we have no objects), and whose payload fits in the
// message. Bits after the payload are ignored, as 3.25 peers do.
bool ReadCall(const unsigned char *message, BitSize_t messageBits, CRpcCall &call);

// Bytes that hold bits payload bits.
inline size_t PayloadBytes(BitSize_t bits)
{
	return (size_t(bits) + 7) / 8;
}

// Copies call's payload out of its message into out, aligned to bit 0, the
// last byte padded with zero bits. False when capacity is under
// PayloadBytes(call.bits) or the call does not fit messageBits.
bool CopyPayload(const unsigned char *message, BitSize_t messageBits, const CRpcCall &call, unsigned char *out,
                 size_t capacity);

// [7][coded name][compressed u8 index]: the receiver of a call by name tells
// the caller which index to use for that name from now on.
bool WriteMapping(RakNet::BitStream &out, const char *name, size_t nameLength, uint8_t index);
// False for anything but a mapping of a decodable, non-empty name to an index
// other than kNoIndex; name is then "".
bool ReadMapping(const unsigned char *message, BitSize_t messageBits, char (&name)[kNameCapacity], size_t &nameLength,
                 uint8_t &index);

// A message of at least kTimestampSize bytes starting with 25 carries the
// sender's time; the real message starts at byte innerOffset. False (time 0,
// innerOffset 0) for any other message.
bool ReadTimestamp(const unsigned char *message, size_t length, RakNetTime &time, size_t &innerOffset);
// Replaces the carried time (the host puts its own clock there); false and
// nothing changed unless ReadTimestamp would accept the message.
bool SetTimestamp(unsigned char *message, size_t length, RakNetTime time);
// Appends [25][time]; the real message follows.
void WriteTimestamp(RakNet::BitStream &out, RakNetTime time);

} // namespace RpcWire

#endif
