#include "net/BitStream.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "net/HighFirst.h"

namespace RakNet
{

namespace
{

// The largest stream whose bit count still fits a BitSize_t.
const uint64_t kMaxBytes = 0xFFFFFFFFu / 8;
const float kVectorEpsilon = 0.00001f;

// The high count bits of a byte.
unsigned int HighMask(unsigned int count)
{
	return (0xFF00u >> count) & 0xFFu;
}

// Copies count whole bytes to out at a bit shift of 1 to 7: each byte
// straddles two of out's, whose first keeps its high shift bits. Eight at a
// time: a call's payload follows its coded name at any bit, and byte by byte
// it was a join's largest cost.
void CopyShifted(unsigned char *out, const unsigned char *in, size_t count, unsigned int shift)
{
	unsigned int carry = out[0] & HighMask(shift);
	size_t i = 0;
	for (; i + 8 <= count; i += 8)
	{
		uint64_t word = LoadHighFirst(in + i);
		StoreHighFirst(out + i, uint64_t(carry) << 56 | word >> shift);
		carry = unsigned(word << (8 - shift)) & 0xFFu;
	}
	for (; i < count; ++i)
	{
		out[i] = static_cast<unsigned char>(carry | unsigned(in[i]) >> shift);
		carry = (unsigned(in[i]) << (8 - shift)) & 0xFFu;
	}
	out[count] = static_cast<unsigned char>(carry);
}

// The other way: count whole bytes from in at a bit shift of 1 to 7, which
// spread over count + 1 bytes of in.
void CopyUnshifted(unsigned char *out, const unsigned char *in, size_t count, unsigned int shift)
{
	size_t i = 0;
	for (; i + 8 <= count; i += 8)
		StoreHighFirst(out + i, LoadHighFirst(in + i) << shift | unsigned(in[i + 8]) >> (8 - shift));
	for (; i < count; ++i)
		out[i] = static_cast<unsigned char>(unsigned(in[i]) << shift | unsigned(in[i + 1]) >> (8 - shift));
}

} // namespace

BitStream::BitStream()
    : data(stackData), bitsUsed(0), bitsAllocated(kStackBytes * 8), readOffset(0), ownsData(true), readFailed(false)
{
}

BitStream::BitStream(unsigned char *input, unsigned int lengthInBytes, bool copyData) : BitStream()
{
	if (input == nullptr || lengthInBytes == 0)
		return;
	if (lengthInBytes > kMaxBytes)
		std::abort();
	if (!copyData)
	{
		data = input;
		ownsData = false;
		bitsAllocated = lengthInBytes * 8;
	}
	else
	{
		Reserve(lengthInBytes * 8);
		std::memcpy(data, input, lengthInBytes);
	}
	bitsUsed = lengthInBytes * 8;
}

BitStream::~BitStream()
{
	if (ownsData && data != stackData)
		std::free(data);
}

void BitStream::Reset()
{
	// A stream over a caller's buffer forgets it, so later writes never land
	// there.
	if (!ownsData)
	{
		data = stackData;
		bitsAllocated = kStackBytes * 8;
		ownsData = true;
	}
	bitsUsed = 0;
	readOffset = 0;
	readFailed = false;
}

void BitStream::Grow(BitSize_t extraBits)
{
	uint64_t needBits = uint64_t(bitsUsed) + extraBits;
	uint64_t needBytes = (needBits + 7) / 8;
	if (needBytes > kMaxBytes)
		std::abort();
	uint64_t newBytes = std::max<uint64_t>(needBytes, 2 * uint64_t(bitsAllocated / 8));
	newBytes = std::min(std::max<uint64_t>(newBytes, kStackBytes), kMaxBytes);
	size_t usedBytes = GetNumberOfBytesUsed();

	if (newBytes == kStackBytes)
	{
		// Only a borrowed buffer gets here: owned inline storage already
		// holds this much.
		if (usedBytes > 0)
			std::memcpy(stackData, data, usedBytes);
		data = stackData;
	}
	else if (ownsData && data != stackData)
	{
		void *grown = std::realloc(data, newBytes);
		if (grown == nullptr)
			std::abort();
		data = static_cast<unsigned char *>(grown);
	}
	else
	{
		void *fresh = std::malloc(newBytes);
		if (fresh == nullptr)
			std::abort();
		if (usedBytes > 0)
			std::memcpy(fresh, data, usedBytes);
		data = static_cast<unsigned char *>(fresh);
	}
	bitsAllocated = BitSize_t(newBytes * 8);
	ownsData = true;
}

bool BitStream::Fail(BitSize_t restoreOffset)
{
	readOffset = restoreOffset;
	readFailed = true;
	return false;
}

// Appends the high count bits of value; room must be reserved. Bits after the
// new end of the last byte come out zero.
void BitStream::AppendBits(unsigned int value, unsigned int count)
{
	unsigned int shift = bitsUsed & 7;
	unsigned char *p = data + (bitsUsed >> 3);
	value &= HighMask(count);
	if (shift == 0)
		p[0] = static_cast<unsigned char>(value);
	else
	{
		p[0] = static_cast<unsigned char>((p[0] & HighMask(shift)) | (value >> shift));
		if (shift + count > 8)
			p[1] = static_cast<unsigned char>((value << (8 - shift)) & 0xFFu);
	}
	bitsUsed += count;
}

// Takes the next count bits (at most 8, all available) into the high end of
// a byte.
unsigned int BitStream::TakeBits(unsigned int count)
{
	unsigned int shift = readOffset & 7;
	const unsigned char *p = data + (readOffset >> 3);
	unsigned int value = unsigned(p[0]) << shift;
	if (shift + count > 8)
		value |= unsigned(p[1]) >> (8 - shift);
	readOffset += count;
	return value & HighMask(count);
}

void BitStream::WriteBits(const unsigned char *input, BitSize_t numberOfBits, bool rightAlignedBits)
{
	if (numberOfBits == 0)
		return;
	Reserve(numberOfBits);
	BitSize_t fullBytes = numberOfBits / 8;
	unsigned int tail = numberOfBits % 8;
	if ((bitsUsed & 7) == 0)
	{
		std::memcpy(data + bitsUsed / 8, input, fullBytes);
		bitsUsed += fullBytes * 8;
	}
	else if (fullBytes != 0)
	{
		CopyShifted(data + bitsUsed / 8, input, fullBytes, bitsUsed & 7);
		bitsUsed += fullBytes * 8;
	}
	if (tail != 0)
	{
		unsigned int last = input[fullBytes];
		AppendBits(rightAlignedBits ? last << (8 - tail) : last, tail);
	}
}

bool BitStream::ReadBits(unsigned char *output, BitSize_t numberOfBits, bool alignBitsToRight)
{
	if (numberOfBits == 0)
		return true;
	BitSize_t outBytes = numberOfBits / 8 + (numberOfBits % 8 != 0);
	if (uint64_t(readOffset) + numberOfBits > bitsUsed)
	{
		std::memset(output, 0, outBytes);
		return Fail(readOffset);
	}
	BitSize_t fullBytes = numberOfBits / 8;
	unsigned int tail = numberOfBits % 8;
	if ((readOffset & 7) == 0)
	{
		std::memcpy(output, data + readOffset / 8, fullBytes);
		readOffset += fullBytes * 8;
	}
	else
	{
		CopyUnshifted(output, data + readOffset / 8, fullBytes, readOffset & 7);
		readOffset += fullBytes * 8;
	}
	if (tail != 0)
	{
		unsigned int last = TakeBits(tail);
		output[fullBytes] = static_cast<unsigned char>(alignBitsToRight ? last >> (8 - tail) : last);
	}
	return true;
}

void BitStream::Write(const char *input, unsigned int numberOfBytes)
{
	if (numberOfBytes > kMaxBytes)
		std::abort();
	WriteBits(reinterpret_cast<const unsigned char *>(input), numberOfBytes * 8, true);
}

bool BitStream::Read(char *output, unsigned int numberOfBytes)
{
	if (numberOfBytes > kMaxBytes)
	{
		std::memset(output, 0, numberOfBytes);
		return Fail(readOffset);
	}
	return ReadBits(reinterpret_cast<unsigned char *>(output), numberOfBytes * 8, true);
}

void BitStream::WriteBit(bool bit)
{
	Reserve(1);
	AppendBits(bit ? 0x80u : 0u, 1);
}

bool BitStream::ReadBit(bool &bit)
{
	bit = false;
	if (readOffset >= bitsUsed)
		return Fail(readOffset);
	bit = TakeBits(1) != 0;
	return true;
}

// bytes is little-endian. Each zero byte from the top down to the second costs
// one bit; the rest go raw. A lone low byte under 16 costs a bit and a nibble.
void BitStream::WriteCompressedBytes(const unsigned char *bytes, unsigned int size)
{
	for (unsigned int i = size - 1; i > 0; --i)
	{
		if (bytes[i] != 0)
		{
			WriteBit(false);
			WriteBits(bytes, (i + 1) * 8, true);
			return;
		}
		WriteBit(true);
	}
	bool smallNibble = (bytes[0] & 0xF0) == 0;
	WriteBit(smallNibble);
	WriteBits(bytes, smallNibble ? 4 : 8, true);
}

bool BitStream::ReadCompressedBytes(unsigned char *bytes, unsigned int size)
{
	BitSize_t start = readOffset;
	std::memset(bytes, 0, size);
	bool bit = false;
	bool ok = true;
	unsigned int i = size - 1;
	for (; i > 0; --i)
	{
		ok = ReadBit(bit);
		if (!ok || !bit)
			break;
	}
	if (ok && i > 0)
		ok = ReadBits(bytes, (i + 1) * 8, true);
	else if (ok)
		ok = ReadBit(bit) && ReadBits(bytes, bit ? 4 : 8, true);
	if (ok)
		return true;
	std::memset(bytes, 0, size);
	return Fail(start);
}

void BitStream::WriteCompressed(uint8_t value)
{
	WriteCompressedBytes(&value, 1);
}

void BitStream::WriteCompressed(uint16_t value)
{
	unsigned char bytes[2] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
	WriteCompressedBytes(bytes, 2);
}

void BitStream::WriteCompressed(uint32_t value)
{
	unsigned char bytes[4];
	for (unsigned int i = 0; i < 4; ++i)
		bytes[i] = static_cast<unsigned char>(value >> (8 * i));
	WriteCompressedBytes(bytes, 4);
}

bool BitStream::ReadCompressed(uint8_t &value)
{
	return ReadCompressedBytes(&value, 1);
}

bool BitStream::ReadCompressed(uint16_t &value)
{
	unsigned char bytes[2];
	bool ok = ReadCompressedBytes(bytes, 2);
	value = static_cast<uint16_t>(bytes[0] | (unsigned(bytes[1]) << 8));
	return ok;
}

bool BitStream::ReadCompressed(uint32_t &value)
{
	unsigned char bytes[4];
	bool ok = ReadCompressedBytes(bytes, 4);
	value = 0;
	for (unsigned int i = 0; i < 4; ++i)
		value |= uint32_t(bytes[i]) << (8 * i);
	return ok;
}

void BitStream::WriteCompressed(float value)
{
	// NaN is sent as 0 so the cast below always sees a value in range.
	double v = std::isnan(value) ? 0.0 : std::min(1.0, std::max(-1.0, double(value)));
	Write(static_cast<uint16_t>((v + 1.0) * 32767.5));
}

bool BitStream::ReadCompressed(float &value)
{
	uint16_t raw = 0;
	value = 0.0f;
	if (!Read(raw))
		return false;
	value = raw / 32767.5f - 1.0f;
	return true;
}

void BitStream::WriteVector(float x, float y, float z)
{
	float magnitude = std::sqrt(x * x + y * y + z * z);
	Write(magnitude);
	if (magnitude > kVectorEpsilon)
	{
		WriteCompressed(x / magnitude);
		WriteCompressed(y / magnitude);
		WriteCompressed(z / magnitude);
	}
}

bool BitStream::ReadVector(float &x, float &y, float &z)
{
	BitSize_t start = readOffset;
	float magnitude = 0.0f;
	x = y = z = 0.0f;
	if (!Read(magnitude))
		return false;
	if (!(magnitude > kVectorEpsilon))
		return true;
	if (!ReadCompressed(x) || !ReadCompressed(y) || !ReadCompressed(z))
	{
		x = y = z = 0.0f;
		return Fail(start);
	}
	x *= magnitude;
	y *= magnitude;
	z *= magnitude;
	return true;
}

void BitStream::AlignWriteToByteBoundary()
{
	unsigned int pad = (8 - (bitsUsed & 7)) & 7;
	if (pad == 0)
		return;
	Reserve(pad);
	AppendBits(0, pad);
}

void BitStream::AlignReadToByteBoundary()
{
	unsigned int skip = (8 - (readOffset & 7)) & 7;
	readOffset += skip;
}

void BitStream::IgnoreBits(BitSize_t numberOfBits)
{
	BitSize_t unread = GetNumberOfUnreadBits();
	readOffset += numberOfBits < unread ? numberOfBits : unread;
}

void BitStream::SetNumberOfBitsUsed(BitSize_t bits)
{
	bitsUsed = bits < bitsAllocated ? bits : bitsAllocated;
}

} // namespace RakNet
