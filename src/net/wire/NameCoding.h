#ifndef YOX_NET_NAMECODING_H
#define YOX_NET_NAMECODING_H

// The library's text coding, used on the wire for call names, index mappings
// and the master list's texts: a compressed u32 bit count B (always a whole
// number of bytes), then a fixed Huffman code per byte, then padding up to B.
// 3.25 peers drop anything that is one bit off, so this is kept exact.

#include <cstddef>
#include <cstdint>

#include "net/BitStream.h"

namespace NameCoding
{

// Longest text Write codes. The master list's text cells are cut at 65534
// bytes, names at 255, so this keeps every bit count far inside a u32.
const size_t kMaxTextLength = 65535;

// Appends B, the codes of text's bytes and the padding. False (nothing
// written) when length is over kMaxTextLength.
bool Write(RakNet::BitStream &out, const unsigned char *text, size_t length);

// Reads one coded text into out (capacity bytes, zero-terminated), its length
// without the terminator into length. False when B is not a whole number of
// bytes or more than the bits left, when the text needs more than
// capacity - 1 bytes, or when the bits are not codes followed by under 8 bits
// of padding; then out is "" (if capacity allows), length 0, and the read
// offset is back where it was. The work is bounded by B and capacity.
bool Read(RakNet::BitStream &in, char *out, size_t capacity, size_t &length);

} // namespace NameCoding

#endif
