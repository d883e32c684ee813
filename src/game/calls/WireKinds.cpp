/*
 * Out-of-line wire kinds: the bit-exact vector, the bounded text reader and the kinds' printed
 * names.
 */
#include "game/calls/WireKinds.h"

namespace Wire
{

void VectorBits::Write(RakNet::BitStream &s, const Type &v)
{
	if (v.bits == 0)
		s.WriteVector(0.0f, 0.0f, 0.0f);
	else
		s.WriteBits(v.raw, v.bits, true);
}

void VectorBits::Read(RakNet::BitStream &s, Type &v)
{
	// Reads the vector once only to measure its bits, then rewinds and copies those same bits into
	// raw. A failed read leaves bits at 0, and Write turns that into the zero vector.
	BitSize_t start = s.GetReadOffset();
	v.bits = 0;
	if (!s.ReadVector(v.value.x, v.value.y, v.value.z))
		return;
	v.bits = uint8_t(s.GetReadOffset() - start);
	s.SetReadOffset(start);
	s.ReadBits(v.raw, v.bits, true);
}

void ReadTextBytes(RakNet::BitStream &s, uint32_t length, SText &v)
{
	v.data = v.text;
	v.length = 0;
	v.text[0] = '\0';
	if (uint64_t(length) * 8 > s.GetNumberOfUnreadBits())
		return;
	// A length of 300 keeps 255 bytes and skips 45, so the stream still ends past the whole text.
	unsigned int kept = length < SText::kMaxText ? length : SText::kMaxText;
	s.Read(v.text, kept);
	s.IgnoreBits(BitSize_t(length - kept) * 8);
	v.text[kept] = '\0';
	v.length = kept;
}

const char *KindName(EKind kind)
{
	// Indexed by EKind, so the order of the names must follow the enum's.
	static const char *const kNames[KIND_COUNT] = {
	    "u8",  "u16",  "u32",  "i8",     "i16",         "i32",  "f32",   "f64",   "bit",
	    "cu8", "cu16", "cu32", "vector", "vector bits", "text", "bytes", "group",
	};
	return kind < KIND_COUNT ? kNames[kind] : "?";
}

} // namespace Wire
