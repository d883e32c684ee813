/*
 * Builds and checks what the transport wraps around messages: remote procedure call frames, the
 * hello and accept messages, and a first sorting of raw datagrams on the game port before ENet
 * reads them. The encoders append to out, and EncodeRpc resizes once and then fills the new bytes
 * in place. The parsers return pointers into the caller's data, so a parsed frame is only usable
 * while that buffer lives.
 */
#include "net/Framing.h"

#include <enet/enet.h>

#include <cstring>

#include "net/MessageIdentifiers.h"

namespace Framing
{

static const size_t kRpcHeader = 1 + 1; // identifier, name length
static const size_t kBitCountSize = 4;

bool EncodeRpc(const char *name, const unsigned char *payload, BitSize_t bits, std::vector<unsigned char> &out)
{
	size_t nameLength = name ? std::strlen(name) : 0;
	// The name length has to fit the one-byte field.
	if (nameLength == 0 || nameLength > kMaxRpcName)
		return false;
	// For example, 13 bits take 2 bytes, and 0 bits take none.
	size_t payloadBytes = (size_t(bits) + 7) / 8;
	size_t start = out.size();
	// All checks come before this, so a refused call leaves out as it was.
	out.resize(start + kRpcHeader + nameLength + kBitCountSize + payloadBytes);
	unsigned char *p = out.data() + start;
	*p++ = ID_RPC;
	*p++ = uint8_t(nameLength);
	std::memcpy(p, name, nameLength);
	p += nameLength;
	// Bit count, low byte first.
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
	// The two header bytes must be present before data[1] is read.
	if (length < kRpcHeader || data[0] != ID_RPC)
		return false;
	size_t nameLength = data[1];
	if (nameLength == 0 || length < kRpcHeader + nameLength + kBitCountSize)
		return false;
	const unsigned char *p = data + kRpcHeader + nameLength;
	uint32_t bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
	size_t rest = length - (kRpcHeader + nameLength + kBitCountSize);
	// The byte count must match the bit count exactly; the 64-bit sum keeps a count near 2^32 from
	// wrapping.
	if ((uint64_t(bits) + 7) / 8 != rest)
		return false;
	// The name is not terminated, so callers must use nameLength.
	frame.name = reinterpret_cast<const char *>(data + kRpcHeader);
	frame.nameLength = nameLength;
	frame.payload = p + kBitCountSize;
	frame.bits = bits;
	return true;
}

void EncodeHello(const char *password, size_t passwordLength, std::vector<unsigned char> &out)
{
	out.push_back(kHelloTag);
	// With no password, the hello is the tag alone.
	if (password && passwordLength)
		out.insert(out.end(), password, password + passwordLength);
}

bool ParseHello(const unsigned char *data, size_t length, HelloFrame &frame)
{
	if (length < 1 || data[0] != kHelloTag)
		return false;
	// The password may be empty and points into data.
	frame.password = data + 1;
	frame.passwordLength = length - 1;
	return true;
}

bool IsAccept(const unsigned char *data, size_t length)
{
	return length == 1 && data[0] == kAcceptTag;
}

// An ENet connect command: the header's peer id is the "none yet" value.
static bool IsEnetConnect(const uint8_t *data, size_t length)
{
	if (length < 2)
		return false;
	// The first two bytes, high byte first, hold the peer id and flag bits.
	uint16_t header = uint16_t(data[0] << 8 | data[1]);
	if ((header & ENET_PROTOCOL_MAXIMUM_PEER_ID) != ENET_PROTOCOL_MAXIMUM_PEER_ID ||
	    (header & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED))
		return false;
	// With the sent-time flag, two bytes of time follow the header, so the command byte is at
	// offset 4.
	size_t offset = (header & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? 4 : 2;
	return length > offset && (data[offset] & ENET_PROTOCOL_COMMAND_MASK) == ENET_PROTOCOL_COMMAND_CONNECT;
}

DatagramKind ClassifyDatagram(const uint8_t *data, size_t length)
{
	// ENet headers of our peer counts never start with 1 or 2, so these are
	// ours to answer or drop.
	if (length >= 1 && (data[0] == ID_PING || data[0] == ID_PING_OPEN_CONNECTIONS))
	{
		// The magic starts at offset 5, after the identifier and the u32 time.
		bool wellFormed = length == kPingSize && std::memcmp(data + 5, kPingMagic, sizeof(kPingMagic)) == 0;
		return wellFormed ? kDatagramPing : kDatagramIgnored;
	}
	if (length == kRefusalSize && std::memcmp(data, kRefusalMagic, sizeof(kRefusalMagic)) == 0)
		return kDatagramRefusal;
	// Anything else is handed to ENet.
	return IsEnetConnect(data, length) ? kDatagramEnetConnect : kDatagramEnet;
}

} // namespace Framing
