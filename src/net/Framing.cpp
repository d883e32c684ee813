#include "net/Framing.h"

#include <cstring>

#include "net/MessageIdentifiers.h"

namespace Framing
{

static const size_t kRpcHeader = 1 + 1; // identifier, name length
static const size_t kBitCountSize = 4;

bool EncodeRpc(const char *name, const unsigned char *payload, BitSize_t bits, std::vector<unsigned char> &out)
{
	size_t nameLength = name ? std::strlen(name) : 0;
	if (nameLength == 0 || nameLength > kMaxRpcName)
		return false;
	size_t payloadBytes = (size_t(bits) + 7) / 8;
	size_t start = out.size();
	out.resize(start + kRpcHeader + nameLength + kBitCountSize + payloadBytes);
	unsigned char *p = out.data() + start;
	*p++ = ID_RPC;
	*p++ = uint8_t(nameLength);
	std::memcpy(p, name, nameLength);
	p += nameLength;
	for (int i = 0; i < 4; i++)
		*p++ = uint8_t(bits >> (8 * i));
	if (payloadBytes)
	{
		std::memcpy(p, payload, payloadBytes);
		// Bits past the count are not the sender's to leak.
		if (bits % 8)
			p[payloadBytes - 1] &= uint8_t(0xFF << (8 - bits % 8));
	}
	return true;
}

bool ParseRpc(const unsigned char *data, size_t length, RpcFrame &frame)
{
	if (length < kRpcHeader || data[0] != ID_RPC)
		return false;
	size_t nameLength = data[1];
	if (nameLength == 0 || length < kRpcHeader + nameLength + kBitCountSize)
		return false;
	const unsigned char *p = data + kRpcHeader + nameLength;
	uint32_t bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
	size_t rest = length - (kRpcHeader + nameLength + kBitCountSize);
	if ((uint64_t(bits) + 7) / 8 != rest)
		return false;
	frame.name = reinterpret_cast<const char *>(data + kRpcHeader);
	frame.nameLength = nameLength;
	frame.payload = p + kBitCountSize;
	frame.bits = bits;
	return true;
}

} // namespace Framing
