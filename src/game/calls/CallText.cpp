/*
 * Turns a payload's bits into readable text by walking a row's SField list. DecodeFields wraps the
 * bytes in a non-copying BitStream, and TakeFields reads each field in table order, recursing into
 * groups and repeating arrays. Every read advances the one shared stream, so fields must be
 * visited in wire order. Afterwards the stream tells whether the fields ran short or left bits
 * unread.
 */
#include "game/calls/CallText.h"

#include <cinttypes>
#include <cstdio>

#include "net/BitStream.h"

namespace Calls
{
namespace
{

// Formats one double into a 64-byte buffer; snprintf cuts any longer output.
std::string Format(const char *format, double value)
{
	char text[64];
	std::snprintf(text, sizeof(text), format, value);
	return text;
}

// Bytes are counted by length rather than by a terminator, so a zero byte prints as \x00, a quote
// as \" and the byte 0xe9 as \xe9.
std::string Quoted(const char *data, uint32_t length)
{
	std::string out = "\"";
	for (uint32_t i = 0; i < length; i++)
	{
		unsigned char c = static_cast<unsigned char>(data[i]);
		if (c == '"' || c == '\\')
			out += std::string("\\") + char(c);
		else if (c < 0x20 || c > 0x7E)
		{
			char escaped[8];
			std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
			out += escaped;
		}
		else
			out += char(c);
	}
	return out + "\"";
}

// Each byte becomes two lowercase hex digits, so {0x01, 0xab} gives 01ab; byte holds the two
// digits and the terminator.
std::string Hex(const unsigned char *data, unsigned int length)
{
	std::string out;
	char byte[3];
	for (unsigned int i = 0; i < length; i++)
	{
		std::snprintf(byte, sizeof(byte), "%02x", data[i]);
		out += byte;
	}
	return out;
}

std::string Integer(int64_t value)
{
	return std::to_string(value);
}

std::string Vector(const Wire::SVector &v)
{
	return Format("(%g", v.x) + Format(",%g", v.y) + Format(",%g)", v.z);
}

// The value starts zeroed, and that zero is what comes back when Kind::Read leaves it untouched.
template <class Kind> typename Kind::Type Take(RakNet::BitStream &in)
{
	typename Kind::Type value{};
	Kind::Read(in, value);
	return value;
}

// A text's length in its own kind.
uint32_t TakeLength(RakNet::BitStream &in, Wire::EKind kind)
{
	switch (kind)
	{
	case Wire::KIND_U8:
		return Take<Wire::U8>(in);
	case Wire::KIND_U16:
		return Take<Wire::U16>(in);
	case Wire::KIND_U32:
		return Take<Wire::U32>(in);
	case Wire::KIND_CU8:
		return Take<Wire::CU8>(in);
	case Wire::KIND_CU16:
		return Take<Wire::CU16>(in);
	case Wire::KIND_CU32:
		return Take<Wire::CU32>(in);
	// A length kind that is not an integer reads nothing and gives 0.
	default:
		return 0;
	}
}

std::string TakeFields(RakNet::BitStream &in, const SField *fields);

// One value of the field's kind.
std::string TakeValue(RakNet::BitStream &in, const SField &field)
{
	using namespace Wire;
	switch (field.kind)
	{
	case KIND_U8:
		return Integer(Take<U8>(in));
	case KIND_U16:
		return Integer(Take<U16>(in));
	case KIND_U32:
		return Integer(Take<U32>(in));
	case KIND_I8:
		return Integer(Take<I8>(in));
	case KIND_I16:
		return Integer(Take<I16>(in));
	case KIND_I32:
		return Integer(Take<I32>(in));
	case KIND_F32:
		return Format("%g", Take<F32>(in));
	case KIND_F64:
		return Format("%g", Take<F64>(in));
	case KIND_BIT:
		return Integer(Take<Bit>(in));
	case KIND_CU8:
		return Integer(Take<CU8>(in));
	case KIND_CU16:
		return Integer(Take<CU16>(in));
	case KIND_CU32:
		return Integer(Take<CU32>(in));
	case KIND_VECTOR:
		return Vector(Take<Wire::Vector>(in));
	case KIND_VECTOR_BITS:
		return Vector(Take<VectorBits>(in).value);
	case KIND_TEXT:
	{
		SText text;
		ReadTextBytes(in, TakeLength(in, field.lengthKind), text);
		return Quoted(text.data, text.length);
	}
	// Record kinds also carry KIND_BYTES, so a packed record prints as the hex of its field.size
	// bytes.
	case KIND_BYTES:
	{
		std::string bytes(field.size, '\0');
		in.Read(&bytes[0], field.size);
		return Hex(reinterpret_cast<const unsigned char *>(bytes.data()), field.size);
	}
	case KIND_GROUP:
		return "{" + TakeFields(in, field.group) + "}";
	// An unknown kind prints ? and reads nothing.
	default:
		return "?";
	}
}

// The field's value, or its values in brackets when it repeats.
std::string TakeField(RakNet::BitStream &in, const SField &field)
{
	// Only a repeated field gets brackets; three u8 values print as [1,2,3].
	if (field.count == 1)
		return TakeValue(in, field);
	std::string out = "[";
	for (unsigned int i = 0; i < field.count; i++)
		out += (i ? "," : "") + TakeValue(in, field);
	return out + "]";
}

std::string TakeFields(RakNet::BitStream &in, const SField *fields)
{
	std::string out;
	for (const SField *f = fields; f && f->name; f++)
		out += std::string(f == fields ? "" : " ") + f->name + "=" + TakeField(in, *f);
	return out;
}

} // namespace

std::string DecodeFields(const SCallInfo &call, const unsigned char *data, BitSize_t bits)
{
	// Rounds bits up to whole bytes for the buffer (13 bits gives 2), then caps reading at exactly
	// bits. The stream reads data in place rather than copying it.
	RakNet::BitStream in(const_cast<unsigned char *>(data), unsigned((uint64_t(bits) + 7) / 8), false);
	in.SetNumberOfBitsUsed(bits);
	std::string out = TakeFields(in, call.fields);
	// A short read takes precedence over leftover bits; a 40-bit payload whose fields take 32 bits
	// ends in +8 bits.
	if (in.ReadFailed())
		out += " (short)";
	else if (in.GetNumberOfUnreadBits())
		out += " +" + std::to_string(in.GetNumberOfUnreadBits()) + " bits";
	return out;
}

} // namespace Calls
