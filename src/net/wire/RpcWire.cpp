/*
 * Encodes and decodes call messages, index mappings and time-stamp prefixes on bit streams. Each
 * reader wraps the received bytes in a stream that does not own them, limited to the claimed bit
 * count, and reads the fields in wire order through small helpers. On any failure a reader resets
 * its outputs to empty or default values. ReadCall does not copy the payload: it records the
 * payload's bit offset and length, and CopyPayload later reopens the same message at that offset,
 * so both calls must be given the same message and bit count.
 */
#include "net/wire/RpcWire.h"

#include "net/MessageIdentifiers.h"
#include "net/wire/NameCoding.h"

namespace RpcWire
{

namespace
{

// A bit stream reading a received message in place; it is never written,
// which is what makes dropping the const safe.
struct CMessageStream
{
	// The byte length rounds the bits up, and false asks the stream not to copy the bytes.
	CMessageStream(const unsigned char *message, BitSize_t bits)
	    : stream(const_cast<unsigned char *>(message), static_cast<unsigned int>(PayloadBytes(bits)), false)
	{
		// This cuts the stream to the exact bit count, so unused low bits of the last byte are
		// never read as fields.
		stream.SetNumberOfBitsUsed(bits);
	}

	RakNet::BitStream stream;
};

bool Readable(const unsigned char *message, BitSize_t bits)
{
	// At least 8 bits, so the one-byte identifier can be read.
	return message != nullptr && bits >= 8 && bits <= kMaxMessageBits;
}

bool ValidName(const char *name, size_t length)
{
	return name != nullptr && length > 0 && length <= kMaxNameLength;
}

bool ValidPayload(const unsigned char *payload, BitSize_t bits)
{
	// A zero-bit payload may be null, since nothing is copied from it.
	return bits == 0 || payload != nullptr;
}

bool ReadIdentifier(RakNet::BitStream &in, uint8_t expected)
{
	uint8_t id = 0;
	return in.Read(id) && id == expected;
}

bool ReadName(RakNet::BitStream &in, char (&name)[kNameCapacity], size_t &length)
{
	// NameCoding::Read accepts an empty text, but a call name must have at least one byte.
	return NameCoding::Read(in, name, kNameCapacity, length) && length > 0;
}

bool ReadIndex(RakNet::BitStream &in, uint8_t &index)
{
	// 255 decodes fine but means no index, so it is rejected as a read failure.
	return in.ReadCompressed(index) && index != kNoIndex;
}

void WriteName(RakNet::BitStream &out, const char *name, size_t length)
{
	// The return value is not checked because ValidName has already capped the length at 255, far
	// below NameCoding's limit.
	NameCoding::Write(out, reinterpret_cast<const unsigned char *>(name), length);
}

// Everything after the name or index. No call of ours blocks for a reply, and
// we have no objects.
void WriteCallTail(RakNet::BitStream &out, const unsigned char *payload, BitSize_t bits)
{
	// The first zero is the reply-wanted flag and the second is the object-id flag.
	out.Write0();
	out.WriteCompressed(static_cast<uint32_t>(bits));
	out.Write0();
	if (bits == 0)
		out.WriteCompressed(static_cast<uint32_t>(0));
	else
		out.WriteBits(payload, bits, false);
}

bool ReadCallTail(RakNet::BitStream &in, CRpcCall &call)
{
	bool hasObject = false;
	// An object id is rejected only after it is read, so a call that sets that flag fails here.
	if (!in.ReadBit(call.replyWanted) || !in.ReadCompressed(call.bits) || !in.ReadBit(hasObject) || hasObject)
		return false;
	// The stream starts at the message's first bit, so this offset is counted from the start of
	// the message.
	call.payloadOffset = in.GetReadOffset();
	// For N = 0, the compressed zero that follows is left unread, like any trailing bits.
	return call.bits <= in.GetNumberOfUnreadBits();
}

bool Refuse(CRpcCall &call)
{
	// This clears any name or index that was filled in before the failure.
	call = CRpcCall();
	return false;
}

uint32_t GetU32(const unsigned char *p)
{
	// The bytes are read lowest first, so 01 00 00 00 gives 1.
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutU32(unsigned char *p, uint32_t value)
{
	for (unsigned int i = 0; i < 4; ++i)
		p[i] = static_cast<unsigned char>(value >> (8 * i));
}

} // namespace

bool WriteCallByName(RakNet::BitStream &out, const char *name, size_t nameLength, const unsigned char *payload,
                     BitSize_t bits)
{
	if (!ValidName(name, nameLength) || !ValidPayload(payload, bits))
		return false;
	out.Write(static_cast<uint8_t>(ID_RPC));
	out.Write1();
	WriteName(out, name, nameLength);
	WriteCallTail(out, payload, bits);
	return true;
}

bool WriteCallByIndex(RakNet::BitStream &out, uint8_t index, const unsigned char *payload, BitSize_t bits)
{
	if (index == kNoIndex || !ValidPayload(payload, bits))
		return false;
	out.Write(static_cast<uint8_t>(ID_RPC));
	out.Write0();
	out.WriteCompressed(index);
	WriteCallTail(out, payload, bits);
	return true;
}

bool ReadCall(const unsigned char *message, BitSize_t messageBits, CRpcCall &call)
{
	call = CRpcCall();
	if (!Readable(message, messageBits))
		return false;
	CMessageStream in(message, messageBits);
	bool byName = false;
	if (!ReadIdentifier(in.stream, ID_RPC) || !in.stream.ReadBit(byName))
		return Refuse(call);
	call.byIndex = !byName;
	bool named = byName ? ReadName(in.stream, call.name, call.nameLength) : ReadIndex(in.stream, call.index);
	if (!named || !ReadCallTail(in.stream, call))
		return Refuse(call);
	return true;
}

bool CopyPayload(const unsigned char *message, BitSize_t messageBits, const CRpcCall &call, unsigned char *out,
                 size_t capacity)
{
	// The sum is taken in 64 bits so that an offset near 2^32 plus the payload bits cannot wrap to
	// a value under messageBits.
	if (!Readable(message, messageBits) || uint64_t(call.payloadOffset) + call.bits > messageBits)
		return false;
	if (capacity < PayloadBytes(call.bits) || (call.bits > 0 && out == nullptr))
		return false;
	CMessageStream in(message, messageBits);
	in.stream.SetReadOffset(call.payloadOffset);
	return in.stream.ReadBits(out, call.bits, false);
}

bool WriteMapping(RakNet::BitStream &out, const char *name, size_t nameLength, uint8_t index)
{
	if (!ValidName(name, nameLength) || index == kNoIndex)
		return false;
	out.Write(static_cast<uint8_t>(ID_RPC_MAPPING));
	WriteName(out, name, nameLength);
	out.WriteCompressed(index);
	return true;
}

bool ReadMapping(const unsigned char *message, BitSize_t messageBits, char (&name)[kNameCapacity], size_t &nameLength,
                 uint8_t &index)
{
	if (Readable(message, messageBits))
	{
		CMessageStream in(message, messageBits);
		if (ReadIdentifier(in.stream, ID_RPC_MAPPING) && ReadName(in.stream, name, nameLength) &&
		    ReadIndex(in.stream, index))
			return true;
	}
	// The outputs are reset even if the name was decoded before the index failed.
	name[0] = '\0';
	nameLength = 0;
	index = kNoIndex;
	return false;
}

bool ReadTimestamp(const unsigned char *message, size_t length, RakNetTime &time, size_t &innerOffset)
{
	time = 0;
	innerOffset = 0;
	// Checking the length first ensures that bytes 1 to 4 exist before GetU32 reads them.
	if (message == nullptr || length < kTimestampSize || message[0] != ID_TIMESTAMP)
		return false;
	time = GetU32(message + 1);
	innerOffset = kTimestampSize;
	return true;
}

bool SetTimestamp(unsigned char *message, size_t length, RakNetTime time)
{
	RakNetTime old = 0;
	size_t innerOffset = 0;
	if (!ReadTimestamp(message, length, old, innerOffset))
		return false;
	// Only the four time bytes are overwritten; the identifier and the inner message stay as they
	// were.
	PutU32(message + 1, time);
	return true;
}

void WriteTimestamp(RakNet::BitStream &out, RakNetTime time)
{
	out.Write(static_cast<uint8_t>(ID_TIMESTAMP));
	out.Write(static_cast<uint32_t>(time));
}

} // namespace RpcWire
