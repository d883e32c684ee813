// The bit stream's reads over arbitrary bytes, in arbitrary order and at any
// bit offset, as the handlers run them over what clients send.
//
// Input: [flags][op count][ops][stream bytes]. flags: the low 3 bits are cut
// from the stream's last byte (a bit count that is not whole bytes); bit 3
// makes the stream copy the bytes instead of reading them in place. Each op
// byte names a read in its low 4 bits; the high 4 bits are its size where it
// takes one.
//
// Checked for every read: a read that fails leaves the read offset where it
// was, yields zeros and sets the sticky flag; a read that succeeds moves the
// offset by what it took, and what it yields, written at the same bit
// alignment in the same notation, reads back the same.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/BitStream.h"

namespace
{

enum EOp
{
	OP_BIT,
	OP_U8,
	OP_U16,
	OP_U32,
	OP_FLOAT,
	OP_DOUBLE,
	OP_COMPRESSED_U8,
	OP_COMPRESSED_U16,
	OP_COMPRESSED_U32,
	OP_COMPRESSED_FLOAT,
	OP_VECTOR,
	OP_BITS,
	OP_BYTES,
	OP_ALIGN,
	OP_IGNORE,
	OP_REWIND,
};

void Fail(const char *what)
{
	std::fprintf(stderr, "bit stream: %s\n", what);
	std::abort();
}

// A stream that holds `lead` bits already, so that what follows sits at the
// alignment the read had.
void Lead(RakNet::BitStream &s, BitSize_t lead)
{
	for (BitSize_t i = 0; i < lead % 8; i++)
		s.Write0();
}

// The read's outcome against the rules above; value is the field as read.
template <class T> void CheckPlain(RakNet::BitStream &in, BitSize_t start, bool ok, T value)
{
	BitSize_t used = in.GetReadOffset() - start;
	if (!ok)
	{
		if (in.GetReadOffset() != start || !in.ReadFailed())
			Fail("failed read moved or left no mark");
		T zero = 0;
		if (std::memcmp(&value, &zero, sizeof(T)) != 0)
			Fail("failed read yielded a value");
		return;
	}
	if (used != (std::is_same<T, bool>::value ? 1 : sizeof(T) * 8))
		Fail("plain read took the wrong number of bits");
	RakNet::BitStream echo;
	Lead(echo, start);
	echo.Write(value);
	echo.SetReadOffset(start % 8);
	T back;
	if (!echo.Read(back) || std::memcmp(&back, &value, sizeof(T)) != 0)
		Fail("plain value does not read back");
}

template <class T> void CheckCompressed(RakNet::BitStream &in, BitSize_t start, bool ok, T value)
{
	BitSize_t used = in.GetReadOffset() - start;
	if (!ok)
	{
		if (in.GetReadOffset() != start || !in.ReadFailed() || value != 0)
			Fail("failed compressed read moved, yielded or left no mark");
		return;
	}
	RakNet::BitStream echo;
	Lead(echo, start);
	echo.WriteCompressed(value);
	BitSize_t written = echo.GetNumberOfBitsUsed() - start % 8;
	// The writer's form is the shortest; a sender may spend more bits.
	if (written > used)
		Fail("compressed value written longer than it was read");
	echo.SetReadOffset(start % 8);
	T back = 0;
	if (!echo.ReadCompressed(back) || back != value || echo.GetReadOffset() != echo.GetNumberOfBitsUsed())
		Fail("compressed value does not read back");
}

void CheckCompressedFloat(RakNet::BitStream &in, BitSize_t start, bool ok, float value)
{
	BitSize_t used = in.GetReadOffset() - start;
	if (!ok)
	{
		if (in.GetReadOffset() != start || !in.ReadFailed() || value != 0.0f)
			Fail("failed compressed float moved, yielded or left no mark");
		return;
	}
	if (used != 16 || !(value >= -1.0f && value <= 1.0f))
		Fail("compressed float out of its range");
	RakNet::BitStream echo;
	echo.WriteCompressed(value);
	float back = 2.0f;
	if (!echo.ReadCompressed(back) || std::fabs(back - value) > 1.0f / 16384)
		Fail("compressed float does not read back");
}

void CheckVector(RakNet::BitStream &in, BitSize_t start, bool ok, float x, float y, float z)
{
	BitSize_t used = in.GetReadOffset() - start;
	if (!ok)
	{
		if (in.GetReadOffset() != start || !in.ReadFailed() || x != 0.0f || y != 0.0f || z != 0.0f)
			Fail("failed vector read moved, yielded or left no mark");
		return;
	}
	if (used != 32 && used != 32 + 48)
		Fail("vector read took the wrong number of bits");
}

void CheckBits(RakNet::BitStream &in, BitSize_t start, bool ok, const unsigned char *bits, BitSize_t count,
               bool alignRight)
{
	size_t bytes = (count + 7) / 8;
	if (!ok)
	{
		if (in.GetReadOffset() != start || !in.ReadFailed())
			Fail("failed bit read moved or left no mark");
		for (size_t i = 0; i < bytes; i++)
			if (bits[i] != 0)
				Fail("failed bit read yielded bits");
		return;
	}
	if (in.GetReadOffset() - start != count)
		Fail("bit read took the wrong number of bits");
	RakNet::BitStream echo;
	Lead(echo, start);
	echo.WriteBits(bits, count, alignRight);
	echo.SetReadOffset(start % 8);
	unsigned char back[16] = {};
	if (!echo.ReadBits(back, count, alignRight) || std::memcmp(back, bits, bytes) != 0)
		Fail("bits do not read back");
}

void RunOp(RakNet::BitStream &in, uint8_t op)
{
	unsigned int param = op >> 4;
	BitSize_t start = in.GetReadOffset();
	switch (op & 0x0F)
	{
	case OP_BIT:
	{
		bool bit = false;
		bool ok = in.ReadBit(bit);
		CheckPlain(in, start, ok, bit);
		break;
	}
	case OP_U8:
	{
		uint8_t v = 0xAA;
		bool ok = in.Read(v);
		CheckPlain(in, start, ok, v);
		break;
	}
	case OP_U16:
	{
		uint16_t v = 0xAAAA;
		bool ok = in.Read(v);
		CheckPlain(in, start, ok, v);
		break;
	}
	case OP_U32:
	{
		uint32_t v = 0xAAAAAAAA;
		bool ok = in.Read(v);
		CheckPlain(in, start, ok, v);
		break;
	}
	case OP_FLOAT:
	{
		float v = 1.5f;
		bool ok = in.Read(v);
		CheckPlain(in, start, ok, v);
		break;
	}
	case OP_DOUBLE:
	{
		double v = 1.5;
		bool ok = in.Read(v);
		CheckPlain(in, start, ok, v);
		break;
	}
	case OP_COMPRESSED_U8:
	{
		uint8_t v = 0xAA;
		bool ok = in.ReadCompressed(v);
		CheckCompressed(in, start, ok, v);
		break;
	}
	case OP_COMPRESSED_U16:
	{
		uint16_t v = 0xAAAA;
		bool ok = in.ReadCompressed(v);
		CheckCompressed(in, start, ok, v);
		break;
	}
	case OP_COMPRESSED_U32:
	{
		uint32_t v = 0xAAAAAAAA;
		bool ok = in.ReadCompressed(v);
		CheckCompressed(in, start, ok, v);
		break;
	}
	case OP_COMPRESSED_FLOAT:
	{
		float v = 3.0f;
		bool ok = in.ReadCompressed(v);
		CheckCompressedFloat(in, start, ok, v);
		break;
	}
	case OP_VECTOR:
	{
		float x = 3.0f, y = 3.0f, z = 3.0f;
		bool ok = in.ReadVector(x, y, z);
		CheckVector(in, start, ok, x, y, z);
		break;
	}
	case OP_BITS:
	{
		// Up to 120 bits, right- or left-aligned.
		BitSize_t count = param * 8 + (param & 7);
		bool alignRight = param & 1;
		unsigned char bits[16];
		std::memset(bits, 0xAA, sizeof(bits));
		bool ok = in.ReadBits(bits, count, alignRight);
		CheckBits(in, start, ok, bits, count, alignRight);
		break;
	}
	case OP_BYTES:
	{
		unsigned char bytes[16];
		std::memset(bytes, 0xAA, sizeof(bytes));
		bool ok = in.Read(reinterpret_cast<char *>(bytes), param);
		CheckBits(in, start, ok, bytes, param * 8, true);
		break;
	}
	case OP_ALIGN:
		in.AlignReadToByteBoundary();
		if (in.GetReadOffset() % 8 != 0 || in.GetReadOffset() - start > 7)
			Fail("align went wrong");
		break;
	case OP_IGNORE:
	{
		BitSize_t unread = in.GetNumberOfUnreadBits();
		in.IgnoreBits(param * 3);
		if (in.GetReadOffset() - start != (param * 3 < unread ? param * 3 : unread))
			Fail("ignore went wrong");
		break;
	}
	case OP_REWIND:
		in.SetReadOffset(start > param ? start - param : 0);
		break;
	default:
		break;
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2)
		return 0;
	uint8_t flags = data[0];
	size_t opCount = data[1];
	if (opCount > size - 2)
		opCount = size - 2;
	const uint8_t *ops = data + 2;
	// The stream's bytes in a buffer of exactly their size, so that a read
	// past the end shows.
	std::vector<unsigned char> bytes(data + 2 + opCount, data + size);
	unsigned char *buffer = bytes.empty() ? nullptr : new unsigned char[bytes.size()];
	if (buffer)
		std::memcpy(buffer, bytes.data(), bytes.size());

	bool copy = flags & 0x08;
	RakNet::BitStream in(buffer, unsigned(bytes.size()), copy);
	BitSize_t cut = flags & 7;
	if (in.GetNumberOfBitsUsed() >= cut)
		in.SetNumberOfBitsUsed(in.GetNumberOfBitsUsed() - cut);
	for (size_t i = 0; i < opCount; i++)
		RunOp(in, ops[i]);
	delete[] buffer;
	return 0;
}
