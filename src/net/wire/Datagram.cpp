#include "net/wire/Datagram.h"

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
	if (value >> 8)
		return 1 + 16;
	return 1 + 1 + (value < 16 ? 4 : 8);
}

BitSize_t CompressedBits32(uint32_t value)
{
	BitSize_t bits = 0;
	for (int top = 3; top > 0; --top)
	{
		if ((value >> (8 * top)) & 0xFF)
			return bits + 1 + 8 * BitSize_t(top + 1);
		bits += 1;
	}
	return bits + 1 + ((value & 0xF0) ? 8 : 4);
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
	BitSize_t head = AlignUp(1 + kMessagesHeadBits + MessageHeaderBits(header));
	return (kMaxBits - head) / 8;
}

CDatagramWriter::CDatagramWriter() : sendTime(0), messages(0) {}

size_t CDatagramWriter::Begin(RakNetTime time, uint32_t echoTime, const CAckRange *list, size_t count)
{
	stream.Reset();
	sendTime = time;
	messages = 0;
	if (count == 0)
	{
		stream.Write0();
		return 0;
	}
	// Acks bit, echo time, the count field, the ranges, and the messages bit.
	BitSize_t used = 1 + 32 + 1;
	size_t fit = 0;
	while (fit < count && fit < 0xFFFF)
	{
		BitSize_t next = used + RangeBits(list[fit]);
		if (next + CompressedBits16(uint16_t(fit + 1)) > kMaxBits)
			break;
		used = next;
		++fit;
	}
	stream.Write1();
	stream.Write(echoTime);
	stream.WriteCompressed(uint16_t(fit));
	for (size_t i = 0; i < fit; ++i)
	{
		bool single = list[i].min == list[i].max;
		stream.WriteBit(single);
		stream.Write(list[i].min);
		if (!single)
			stream.Write(list[i].max);
	}
	return fit;
}

BitSize_t CDatagramWriter::BitsAfter(const CMessageHeader &header) const
{
	BitSize_t at = stream.GetNumberOfBitsUsed() + (messages == 0 ? kMessagesHeadBits : 0);
	at = AlignUp(at + MessageHeaderBits(header));
	return at + BitSize_t(BytesOfBits(header.bits) * 8);
}

bool CDatagramWriter::Fits(const CMessageHeader &header) const
{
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
		stream.Write1();
		stream.Write(sendTime);
	}
	stream.Write(header.number);
	unsigned char reliability = static_cast<unsigned char>(header.reliability);
	stream.WriteBits(&reliability, 3, true);
	if (HasOrdering(header.reliability))
	{
		unsigned char channel = header.channel & 31;
		stream.WriteBits(&channel, 5, true);
		stream.Write(header.orderingIndex);
	}
	stream.WriteBit(header.split);
	if (header.split)
	{
		stream.Write(header.splitId);
		stream.WriteCompressed(header.splitIndex);
		stream.WriteCompressed(header.splitCount);
	}
	stream.WriteCompressed(uint16_t(header.bits));
	stream.AlignWriteToByteBoundary();
	// Whole bytes on the wire; the bits past the length go out as zeros.
	stream.WriteBits(payload, header.bits, false);
	stream.AlignWriteToByteBoundary();
	++messages;
	return true;
}

const unsigned char *CDatagramWriter::Finish(size_t &length)
{
	if (messages == 0)
		stream.Write0();
	length = stream.GetNumberOfBytesUsed();
	return stream.GetData();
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
	payload = data + stream.GetReadOffset() / 8;
	stream.IgnoreBits(payloadBits);
	return true;
}

} // namespace Datagram
