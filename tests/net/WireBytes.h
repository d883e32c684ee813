#ifndef YOX_TESTS_NET_WIREBYTES_H
#define YOX_TESTS_NET_WIREBYTES_H

// Byte helpers for the wire codec tests: vectors are written as hex, the way
// the captures print them.

#include <cstddef>
#include <string>
#include <vector>

#include "net/BitStream.h"

typedef std::vector<unsigned char> ByteVector;

// Hex digits to bytes; spaces are skipped so vectors can be grouped by field.
inline ByteVector Hex(const std::string &text)
{
	ByteVector out;
	std::string digits;
	for (char c : text)
		if (c != ' ')
			digits += c;
	for (size_t i = 0; i + 1 < digits.size(); i += 2)
		out.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
	return out;
}

inline ByteVector Bytes(const RakNet::BitStream &stream)
{
	return ByteVector(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
}

inline ByteVector Bytes(const char *text)
{
	return ByteVector(text, text + std::char_traits<char>::length(text));
}

// A stream that reads bytes in place, limited to bits.
class CReadStream
{
public:
	CReadStream(ByteVector &bytes, BitSize_t bits)
	    : stream(bytes.empty() ? nullptr : bytes.data(), static_cast<unsigned int>(bytes.size()), false)
	{
		stream.SetNumberOfBitsUsed(bits);
	}
	explicit CReadStream(ByteVector &bytes) : CReadStream(bytes, static_cast<BitSize_t>(bytes.size() * 8)) {}

	RakNet::BitStream stream;
};

#endif
