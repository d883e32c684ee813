#ifndef YOX_GAME_CALLS_WIREKINDS_H
#define YOX_GAME_CALLS_WIREKINDS_H

// The kinds of field a call or a game message carries. Each kind fixes the
// C++ type that holds the field and how many bits of which notation it takes
// on the wire, so a field's width comes from the call table, never from the
// type of whatever variable a sender happens to have.

#include <cstdint>
#include <cstring>

#include "net/BitStream.h"

namespace Wire
{

enum EKind : uint8_t
{
	KIND_U8,
	KIND_U16,
	KIND_U32,
	KIND_I8,
	KIND_I16,
	KIND_I32,
	KIND_F32,
	KIND_F64,
	KIND_BIT,
	KIND_CU8,
	KIND_CU16,
	KIND_CU32,
	KIND_VECTOR,
	KIND_VECTOR_BITS,
	KIND_TEXT,
	KIND_BYTES,
	KIND_GROUP,
	KIND_COUNT
};

// A number: plain, T's bytes little-endian; or compressed, an unsigned value
// whose leading zero bytes cost a bit each.
template <class T, EKind K, bool Compress> struct Number
{
	using Type = T;
	static constexpr EKind kKind = K;
	static constexpr EKind kLengthKind = KIND_COUNT;
	static constexpr unsigned int kSize = sizeof(T);
	static void Write(RakNet::BitStream &s, Type v)
	{
		if constexpr (Compress)
			s.WriteCompressed(v);
		else
			s.Write(v);
	}
	static void Read(RakNet::BitStream &s, Type &v)
	{
		if constexpr (Compress)
			s.ReadCompressed(v);
		else
			s.Read(v);
	}
};
template <class T, EKind K> using Plain = Number<T, K, false>;
template <class T, EKind K> using Compressed = Number<T, K, true>;

using U8 = Plain<uint8_t, KIND_U8>;
using U16 = Plain<uint16_t, KIND_U16>;
using U32 = Plain<uint32_t, KIND_U32>;
using I8 = Plain<int8_t, KIND_I8>;
using I16 = Plain<int16_t, KIND_I16>;
using I32 = Plain<int32_t, KIND_I32>;
using F32 = Plain<float, KIND_F32>;
using F64 = Plain<double, KIND_F64>;
using CU8 = Compressed<uint8_t, KIND_CU8>;
using CU16 = Compressed<uint16_t, KIND_CU16>;
using CU32 = Compressed<uint32_t, KIND_CU32>;

// One bit.
struct Bit
{
	using Type = bool;
	static constexpr EKind kKind = KIND_BIT;
	static constexpr EKind kLengthKind = KIND_COUNT;
	static constexpr unsigned int kSize = 0;
	static void Write(RakNet::BitStream &s, Type v) { s.WriteBit(v); }
	static void Read(RakNet::BitStream &s, Type &v) { s.ReadBit(v); }
};

struct SVector
{
	float x, y, z;
};

// A float magnitude, then the unit vector's three compressed floats when the
// magnitude is above 0.00001.
struct Vector
{
	using Type = SVector;
	static constexpr EKind kKind = KIND_VECTOR;
	static constexpr EKind kLengthKind = KIND_COUNT;
	static constexpr unsigned int kSize = 0;
	static void Write(RakNet::BitStream &s, const Type &v) { s.WriteVector(v.x, v.y, v.z); }
	static void Read(RakNet::BitStream &s, Type &v) { s.ReadVector(v.x, v.y, v.z); }
};

// A vector as received, kept bit for bit, so that a relay loses nothing to a
// second rounding; one cut short relays as the zero vector.
struct SVectorBits
{
	SVector value;
	unsigned char raw[10];
	uint8_t bits;
};

struct VectorBits
{
	using Type = SVectorBits;
	static constexpr EKind kKind = KIND_VECTOR_BITS;
	static constexpr EKind kLengthKind = KIND_COUNT;
	static constexpr unsigned int kSize = 0;
	static void Write(RakNet::BitStream &s, const Type &v);
	static void Read(RakNet::BitStream &s, Type &v);
};

// A text of length bytes, no terminator on the wire. A sender's text is
// pointed at; a received one is copied into text, cut at kMaxText bytes. A
// length that runs past the payload reads as the empty text and takes
// nothing, like any field the payload cannot hold.
struct SText
{
	static constexpr unsigned int kMaxText = 255;
	const char *data;
	uint32_t length;
	char text[kMaxText + 1];

	SText() : data(text), length(0) { text[0] = '\0'; }
	SText(const char *d, uint32_t n) : data(d), length(n) { text[0] = '\0'; }
	// A copy of a received text points at its own copy of the bytes.
	SText(const SText &other) : data(text), length(0) { *this = other; }
	SText &operator=(const SText &other)
	{
		if (this == &other)
			return *this;
		length = other.length;
		if (other.data != other.text)
			data = other.data;
		else
		{
			data = text;
			std::memcpy(text, other.text, sizeof(text));
		}
		return *this;
	}
};

// Reads length bytes into v as above.
void ReadTextBytes(RakNet::BitStream &s, uint32_t length, SText &v);

// The text's length in the notation of Length, then its bytes.
template <class Length> struct Text
{
	using Type = SText;
	static constexpr EKind kKind = KIND_TEXT;
	static constexpr EKind kLengthKind = Length::kKind;
	static constexpr unsigned int kSize = 0;
	static void Write(RakNet::BitStream &s, const Type &v)
	{
		Length::Write(s, typename Length::Type(v.length));
		s.Write(v.data, unsigned(v.length));
	}
	static void Read(RakNet::BitStream &s, Type &v)
	{
		typename Length::Type length = 0;
		Length::Read(s, length);
		ReadTextBytes(s, uint32_t(length), v);
	}
};

// N raw bytes: a packed record as it stands in memory, or an opaque one.
// A payload too short for all of it reads as all zeros.
template <unsigned int N> struct SBytes
{
	unsigned char data[N];
};

template <unsigned int N> struct Bytes
{
	using Type = SBytes<N>;
	static constexpr EKind kKind = KIND_BYTES;
	static constexpr EKind kLengthKind = KIND_COUNT;
	static constexpr unsigned int kSize = N;
	static void Write(RakNet::BitStream &s, const Type &v) { s.Write(reinterpret_cast<const char *>(v.data), N); }
	static void Read(RakNet::BitStream &s, Type &v) { s.Read(reinterpret_cast<char *>(v.data), N); }
};

// A packed record of type T, whole.
template <class T> struct Record
{
	using Type = T;
	static constexpr EKind kKind = KIND_BYTES;
	static constexpr EKind kLengthKind = KIND_COUNT;
	static constexpr unsigned int kSize = sizeof(T);
	static void Write(RakNet::BitStream &s, const Type &v)
	{
		s.Write(reinterpret_cast<const char *>(&v), unsigned(sizeof(T)));
	}
	static void Read(RakNet::BitStream &s, Type &v) { s.Read(reinterpret_cast<char *>(&v), unsigned(sizeof(T))); }
};

// The name of a kind as the call reference and the decoder print it.
const char *KindName(EKind kind);

} // namespace Wire

#endif
