#ifndef YOX_NET_BITSTREAM_H
#define YOX_NET_BITSTREAM_H

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "net/NetTypes.h"

namespace RakNet
{

// A stream of bits, written most significant bit first within each byte, at
// any bit offset. Plain multi-byte values are little-endian. A read that the
// remaining bits cannot satisfy reads nothing, yields 0 for the whole field and
// sets a sticky flag (ReadFailed), so handlers of short messages see zeros.
class BitStream
{
public:
	BitStream();
	// Reads over data. With copyData false the stream reads the caller's
	// bytes in place, and they must outlive it; it must not then be written.
	BitStream(unsigned char *data, unsigned int lengthInBytes, bool copyData);
	~BitStream();
	BitStream(const BitStream &) = delete;
	BitStream &operator=(const BitStream &) = delete;

	void Reset();

	// Plain writes and reads of integers, bools (one bit), floats and doubles.
	template <class T> void Write(T value)
	{
		static_assert(std::is_arithmetic<T>::value, "plain writes take numbers");
		if (std::is_same<T, bool>::value)
		{
			WriteBit(value != 0);
			return;
		}
		unsigned char bytes[sizeof(T)];
		std::memcpy(bytes, &value, sizeof(T));
		WriteBits(bytes, sizeof(T) * 8, true);
	}
	template <class T> bool Read(T &value)
	{
		static_assert(std::is_arithmetic<T>::value, "plain reads take numbers");
		if (std::is_same<T, bool>::value)
		{
			bool bit = false;
			bool ok = ReadBit(bit);
			value = bit;
			return ok;
		}
		unsigned char bytes[sizeof(T)];
		bool ok = ReadBits(bytes, sizeof(T) * 8, true);
		if (!ok)
			std::memset(bytes, 0, sizeof(T));
		std::memcpy(&value, bytes, sizeof(T));
		return ok;
	}

	// Byte runs, at the current bit offset. A short read zero-fills all of out.
	void Write(const char *input, unsigned int numberOfBytes);
	bool Read(char *output, unsigned int numberOfBytes);

	// The next numberOfBits bits. With rightAlignedBits the last partial byte
	// of input holds its bits in its low end (and a read puts them there).
	void WriteBits(const unsigned char *input, BitSize_t numberOfBits, bool rightAlignedBits = true);
	bool ReadBits(unsigned char *output, BitSize_t numberOfBits, bool alignBitsToRight = true);

	void WriteBit(bool bit);
	void Write0() { WriteBit(false); }
	void Write1() { WriteBit(true); }
	bool ReadBit(bool &bit);

	// Compressed unsigned integers (leading zero bytes cost one bit each) and
	// compressed floats in [-1, 1] (16 bits).
	void WriteCompressed(uint8_t value);
	void WriteCompressed(uint16_t value);
	void WriteCompressed(uint32_t value);
	void WriteCompressed(float value);
	bool ReadCompressed(uint8_t &value);
	bool ReadCompressed(uint16_t &value);
	bool ReadCompressed(uint32_t &value);
	bool ReadCompressed(float &value);

	// Magnitude as a plain float, then the unit vector as compressed floats
	// when the magnitude is above 0.00001.
	void WriteVector(float x, float y, float z);
	bool ReadVector(float &x, float &y, float &z);

	void AlignWriteToByteBoundary();
	void AlignReadToByteBoundary();
	void IgnoreBits(BitSize_t numberOfBits);

	unsigned char *GetData() const { return data; }
	BitSize_t GetNumberOfBitsUsed() const { return bitsUsed; }
	unsigned int GetNumberOfBytesUsed() const { return (bitsUsed + 7) / 8; }
	BitSize_t GetReadOffset() const { return readOffset; }
	void SetReadOffset(BitSize_t offset) { readOffset = offset; }
	BitSize_t GetNumberOfUnreadBits() const { return readOffset < bitsUsed ? bitsUsed - readOffset : 0; }
	// Sets the number of valid bits, for a stream built over a byte buffer
	// whose last byte is only partly used.
	void SetNumberOfBitsUsed(BitSize_t bits);

	// True once any read came up short; stays set until Reset.
	bool ReadFailed() const { return readFailed; }

private:
	// Room for extraBits more; inline, since nearly every write has it.
	void Reserve(BitSize_t extraBits)
	{
		if (!ownsData || uint64_t(bitsUsed) + extraBits > bitsAllocated)
			Grow(extraBits);
	}
	void Grow(BitSize_t extraBits);
	bool Fail(BitSize_t restoreOffset);
	void AppendBits(unsigned int value, unsigned int count);
	unsigned int TakeBits(unsigned int count);
	void WriteCompressedBytes(const unsigned char *bytes, unsigned int size);
	bool ReadCompressedBytes(unsigned char *bytes, unsigned int size);

	static constexpr unsigned int kStackBytes = 256;

	unsigned char *data;
	BitSize_t bitsUsed;
	BitSize_t bitsAllocated;
	BitSize_t readOffset;
	bool ownsData;
	bool readFailed;
	unsigned char stackData[kStackBytes];
};

} // namespace RakNet

#endif
