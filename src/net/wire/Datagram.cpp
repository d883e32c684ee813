/*
 * Lays out and parses the reliability layer's datagram. It starts with an acks bit and, when that
 * is set, an echo time and a compressed count of ack ranges. Then comes a messages bit with a send
 * time and back-to-back messages, each a header followed by a byte-aligned payload.
 * CDatagramWriter is used as Begin, then Add per message until one no longer fits, then Finish. It
 * gathers bits in pending and moves whole bytes into buffer, and MessageHeaderBits and BitsAfter
 * must count exactly the bits Add writes. CDatagramReader reads the ack head in its constructor
 * and, on the first message query, skips unread ranges.
 */
#include "net/wire/Datagram.h"

#include <cstring>

namespace Datagram
{

namespace
{

const BitSize_t kMaxBits = BitSize_t(kMaxDatagramBytes * 8);
// The acks bit, the messages bit and the send time in front of the messages.
const BitSize_t kMessagesHeadBits = 1 + 32;
// A single range: the bit and min; a pair adds max.
const BitSize_t kSingleRangeBits = 1 + 32;
const BitSize_t kPairRangeBits = 1 + 32 + 32;
// The longest payload a compressed u16 length can state.
const BitSize_t kMaxMessageBits = 0xFFFF;

BitSize_t AlignUp(BitSize_t bits)
{
	return (bits + 7) & ~BitSize_t(7);
}

BitSize_t CompressedBits16(uint16_t value)
{
	// Matches what PutCompressed writes for a 2-byte value: 300 costs 17 bits, 200 costs 10 and 9
	// costs 6.
	if (value >> 8)
		return 1 + 16;
	return 1 + 1 + (value < 16 ? 4 : 8);
}

BitSize_t CompressedBits32(uint32_t value)
{
	// Example: 0x1234 passes two zero top bytes (2 bits) and then costs 1 + 16, 19 bits in all; 5
	// costs 3 + 1 + 4 = 8.
	BitSize_t bits = 0;
	for (int top = 3; top > 0; --top)
	{
		if ((value >> (8 * top)) & 0xFF)
			return bits + 1 + 8 * BitSize_t(top + 1);
		bits += 1;
	}
	return bits + 1 + ((value & 0xF0) ? 8 : 4);
}

// A compressed u16 as the bits it goes as (count of them), highest first.
uint32_t CompressedField16(uint16_t value, unsigned int &count)
{
	if (value >> 8)
	{
		count = 17; // 0, the low byte, the high byte
		// The low byte sits in bits 8 to 15 and the high byte in bits 0 to 7, matching
		// PutCompressed's low-byte-first order. Bit 16 stays 0 as the flag.
		return (uint32_t(value & 0xFF) << 8) | (value >> 8);
	}
	if (value < 16)
	{
		count = 6; // 1, 1, the nibble
		return 0x30u | value;
	}
	count = 10; // 1, 0, the byte
	return 0x200u | value;
}

BitSize_t RangeBits(const CAckRange &range)
{
	return range.min == range.max ? kSingleRangeBits : kPairRangeBits;
}

} // namespace

bool HasOrdering(PacketReliability reliability)
{
	return reliability == UNRELIABLE_SEQUENCED || reliability == RELIABLE_ORDERED || reliability == RELIABLE_SEQUENCED;
}

bool IsReliable(PacketReliability reliability)
{
	return reliability == RELIABLE || reliability == RELIABLE_ORDERED || reliability == RELIABLE_SEQUENCED;
}

BitSize_t MessageHeaderBits(const CMessageHeader &header)
{
	// These are the message number and the reliability. An ordered kind adds a 5-bit channel and a
	// 32-bit ordering index, and the split bit follows.
	BitSize_t bits = 32 + 3;
	if (HasOrdering(header.reliability))
		bits += 5 + 32;
	bits += 1;
	if (header.split)
		bits += 16 + CompressedBits32(header.splitIndex) + CompressedBits32(header.splitCount);
	return bits + CompressedBits16(uint16_t(header.bits));
}

size_t MaxLonePayloadBytes(PacketReliability reliability)
{
	CMessageHeader header = {};
	header.reliability = reliability;
	header.bits = kMaxMessageBits; // the longest length field
	// Example: RELIABLE gives 32 + 3 + 1 + 17 = 53 header bits. With the acks bit and the messages
	// head that makes 1 + 33 + 53 = 87, aligned to 88 bits, or 11 bytes.
	BitSize_t head = AlignUp(1 + kMessagesHeadBits + MessageHeaderBits(header));
	return (kMaxBits - head) / 8;
}

CDatagramWriter::CDatagramWriter() : used(0), pending(0), pendingBits(0), sendTime(0), messages(0) {}

void CDatagramWriter::Put32(uint32_t value)
{
	Put(__builtin_bswap32(value), 32);
}

void CDatagramWriter::Put16(uint16_t value)
{
	Put(__builtin_bswap16(value), 16);
}

// Each zero byte from the top down to the second costs a bit; the rest go
// whole. A lone low byte under 16 costs a bit and a nibble.
void CDatagramWriter::PutCompressed(uint32_t value, unsigned int bytes)
{
	// Example with bytes 4 and value 0x1234: bits 1 and 1 for the two zero top bytes, then 0, 0x34
	// and 0x12.
	for (unsigned int i = bytes - 1; i > 0; --i)
	{
		if ((value >> (8 * i)) & 0xFF)
		{
			PutBit(false);
			for (unsigned int b = 0; b <= i; ++b)
				Put((value >> (8 * b)) & 0xFF, 8);
			return;
		}
		PutBit(true);
	}
	// Reached only when every byte above the lowest is zero.
	bool smallNibble = (value & 0xF0) == 0;
	PutBit(smallNibble);
	Put(value & 0xFF, smallNibble ? 4 : 8);
}

void CDatagramWriter::Align()
{
	if (pendingBits != 0)
		Put(0, 8 - pendingBits);
}

size_t CDatagramWriter::Begin(RakNetTime time, uint32_t echoTime, const CAckRange *list, size_t count)
{
	used = 0;
	pending = 0;
	pendingBits = 0;
	sendTime = time;
	messages = 0;
	if (count == 0)
	{
		// With no acks only the false acks bit is written; the messages bit comes with the first
		// Add or with Finish.
		PutBit(false);
		return 0;
	}
	// Acks bit, echo time, the count field, the ranges, and the messages bit.
	BitSize_t bits = 1 + 32 + 1;
	size_t fit = 0;
	// Stops at 0xFFFF so the count fits the compressed u16. It also stops before a range whose
	// bits, plus a count field sized for it, would pass the datagram. The return tells the caller
	// how many ranges went out.
	while (fit < count && fit < 0xFFFF)
	{
		BitSize_t next = bits + RangeBits(list[fit]);
		if (next + CompressedBits16(uint16_t(fit + 1)) > kMaxBits)
			break;
		bits = next;
		++fit;
	}
	PutBit(true);
	Put32(echoTime);
	PutCompressed(uint32_t(fit), 2);
	for (size_t i = 0; i < fit; ++i)
	{
		bool single = list[i].min == list[i].max;
		PutBit(single);
		Put32(list[i].min);
		if (!single)
			Put32(list[i].max);
	}
	return fit;
}

BitSize_t CDatagramWriter::BitsAfter(const CMessageHeader &header) const
{
	// The first message also brings the messages bit and the send time.
	BitSize_t at = BitsUsed() + (messages == 0 ? kMessagesHeadBits : 0);
	at = AlignUp(at + MessageHeaderBits(header));
	return at + BitSize_t(BytesOfBits(header.bits) * 8);
}

bool CDatagramWriter::Fits(const CMessageHeader &header) const
{
	// Zero is refused because the reader rejects a zero length, and more than 0xFFFF cannot be
	// stated in the u16 length.
	if (header.bits == 0 || header.bits > kMaxMessageBits)
		return false;
	return BitsAfter(header) <= kMaxBits;
}

bool CDatagramWriter::Add(const CMessageHeader &header, const unsigned char *payload)
{
	if (!Fits(header))
		return false;
	if (messages == 0)
	{
		PutBit(true);
		Put32(sendTime);
	}
	Put32(header.number);
	uint64_t reliability = static_cast<unsigned int>(header.reliability);
	if (HasOrdering(header.reliability))
		Put((reliability << 37) | (uint64_t(header.channel & 31u) << 32) | __builtin_bswap32(header.orderingIndex), 40);
	else
		Put(reliability, 3);
	if (header.split)
	{
		PutBit(true);
		Put16(header.splitId);
		PutCompressed(header.splitIndex, 4);
		PutCompressed(header.splitCount, 4);
		PutCompressed(uint16_t(header.bits), 2);
	}
	else
	{
		// The split bit and the compressed length in one go.
		unsigned int count = 0;
		uint32_t length = CompressedField16(uint16_t(header.bits), count);
		// The extra high bit is the split flag, 0, ahead of the compressed length. Example: 200
		// bits go as 11 bits: 0, 1, 0, then 200.
		Put(length, count + 1);
	}
	// Aligning empties pending, so the payload can be copied straight into buffer at used.
	Align();
	// Whole bytes on the wire; the bits past the length go out as zeros.
	size_t whole = header.bits / 8;
	std::memcpy(buffer + used, payload, whole);
	used += whole;
	if (unsigned int tail = header.bits % 8)
		buffer[used++] = static_cast<unsigned char>(payload[whole] & (0xFF00u >> tail));
	++messages;
	return true;
}

const unsigned char *CDatagramWriter::Finish(size_t &length)
{
	if (messages == 0)
		PutBit(false);
	if (pendingBits != 0)
		buffer[used] = static_cast<unsigned char>(pending << (8 - pendingBits));
	length = used + (pendingBits != 0);
	return buffer;
}

CDatagramReader::CDatagramReader(const unsigned char *bytes, size_t length)
    : data(bytes),
      stream(const_cast<unsigned char *>(bytes), unsigned(length < kMaxReadBytes ? length : kMaxReadBytes), false),
      readable(false), hasAcks(false), echoTime(0), rangeCount(0), rangesRead(0), messagesEntered(false),
      hasMessages(false), ended(false), sendTime(0)
{
	if (bytes == nullptr || length == 0)
		return;
	bool acks = false;
	if (!stream.ReadBit(acks))
		return;
	if (acks)
	{
		uint16_t count = 0;
		if (!stream.Read(echoTime) || !stream.ReadCompressed(count))
			return;
		BitSize_t room = stream.GetNumberOfUnreadBits() / kSingleRangeBits;
		// Caps the claimed count by how many of the smallest, 33-bit ranges the rest could hold.
		// Example: a count of 1000 with 330 bits left reads at most 10 ranges.
		rangeCount = count < room ? count : uint16_t(room);
		hasAcks = true;
	}
	readable = true;
}

bool CDatagramReader::NextRange(CAckRange &range)
{
	if (!readable || ended || rangesRead >= rangeCount)
		return false;
	bool single = false;
	bool ok = stream.ReadBit(single) && stream.Read(range.min);
	if (ok && !single)
		ok = stream.Read(range.max);
	else
		range.max = range.min;
	if (!ok)
	{
		// Whatever follows cannot be located any more.
		ended = true;
		// rangeCount shrinks to the ranges actually read.
		rangeCount = rangesRead;
		return false;
	}
	++rangesRead;
	return true;
}

void CDatagramReader::EnterMessages()
{
	if (messagesEntered)
		return;
	messagesEntered = true;
	CAckRange skipped;
	// Messages follow all ranges, so any unread ones are read and dropped to reach the messages
	// bit.
	while (NextRange(skipped))
	{
	}
	// A missing messages bit reads as none: ack-only datagrams may end early.
	bool present = false;
	if (!readable || ended || !stream.ReadBit(present) || !present)
		return;
	hasMessages = stream.Read(sendTime);
}

bool CDatagramReader::HasMessages()
{
	EnterMessages();
	return hasMessages;
}

RakNetTime CDatagramReader::SendTime()
{
	EnterMessages();
	return sendTime;
}

bool CDatagramReader::NextMessage(CMessageHeader &header, const unsigned char *&payload)
{
	EnterMessages();
	if (!hasMessages || ended)
		return false;
	// Fewer bits than a message number ends the walk, as does any header or payload that fails;
	// later calls then return false.
	if (stream.GetNumberOfUnreadBits() < 32 || !ReadMessage(header, payload))
	{
		ended = true;
		return false;
	}
	return true;
}

bool CDatagramReader::ReadMessage(CMessageHeader &header, const unsigned char *&payload)
{
	header = CMessageHeader();
	unsigned char reliability = 0;
	// Three bits can hold values up to 7; values above RELIABLE_SEQUENCED are refused.
	if (!stream.Read(header.number) || !stream.ReadBits(&reliability, 3, true) || reliability > RELIABLE_SEQUENCED)
		return false;
	header.reliability = static_cast<PacketReliability>(reliability);
	if (HasOrdering(header.reliability))
	{
		unsigned char channel = 0;
		if (!stream.ReadBits(&channel, 5, true) || !stream.Read(header.orderingIndex))
			return false;
		header.channel = channel;
	}
	if (!stream.ReadBit(header.split))
		return false;
	if (header.split && (!stream.Read(header.splitId) || !stream.ReadCompressed(header.splitIndex) ||
	                     !stream.ReadCompressed(header.splitCount)))
		return false;
	uint16_t bits = 0;
	if (!stream.ReadCompressed(bits) || bits == 0)
		return false;
	header.bits = bits;
	stream.AlignReadToByteBoundary();
	BitSize_t payloadBits = BitSize_t(BytesOfBits(bits) * 8);
	if (stream.GetNumberOfUnreadBits() < payloadBits)
		return false;
	// After alignment the read offset is a whole byte, so the payload pointer lands inside data,
	// and the stream then skips the payload's whole bytes.
	payload = data + stream.GetReadOffset() / 8;
	stream.IgnoreBits(payloadBits);
	return true;
}

} // namespace Datagram
