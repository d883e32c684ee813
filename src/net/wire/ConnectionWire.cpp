/*
 * Encodes and decodes the fixed-layout handshake, ping and pong messages, and sorts raw
 * unconnected datagrams into kinds by first byte, exact length and where the magic sits. Writers
 * append to a caller's BitStream. Readers take a byte span and reset every output first, so a
 * false return leaves zeros or nulls. They accept only the exact size of each layout, or a bounded
 * range for the pong and the request. ReadPing and ReadPong go through Classify, so a datagram
 * reads as a ping or pong exactly when Classify names it one.
 */
#include "net/wire/ConnectionWire.h"

#include <cstring>

#include "net/MessageIdentifiers.h"

namespace ConnectionWire
{

namespace
{

// Where the magic sits in pings and pongs, and in the library's other
// offline messages.
const size_t kPingMagicOffset = 5;
// In advertisements and out-of-band messages the magic follows the identifier directly.
const size_t kOtherMagicOffset = 1;
const size_t kIdSize = 1;
const size_t kAddressSize = 6;
const size_t kIndexSize = 2;

// The length is checked first, so memcmp never reads past the datagram.
bool HasMagicAt(const unsigned char *data, size_t length, size_t offset)
{
	return length >= offset + kMagicSize && std::memcmp(data + offset, kOfflineMagic, kMagicSize) == 0;
}

bool IsRefusal(uint8_t id)
{
	return id == ID_CONNECTION_ATTEMPT_FAILED || id == ID_ALREADY_CONNECTED || id == ID_NO_FREE_INCOMING_CONNECTIONS ||
	       id == ID_CONNECTION_BANNED;
}

bool IsPing(uint8_t id)
{
	return id == ID_PING || id == ID_PING_OPEN_CONNECTIONS;
}

// At most two bytes: never for the reliability layer.
DatagramKind ClassifyShort(const unsigned char *data, size_t length)
{
	// Here length is 1 or 2. A lone byte still counts as a reply or a refusal, but an open request
	// needs both bytes.
	uint8_t id = data[0];
	if (id == ID_OPEN_CONNECTION_REPLY)
		return kDatagramOpenReply;
	if (IsRefusal(id))
		return kDatagramRefusal;
	if (id == ID_OPEN_CONNECTION_REQUEST && length == kOfflineMessageSize)
		return kDatagramOpenRequest;
	return kDatagramOfflineOther;
}

bool Sized(const unsigned char *data, size_t length, size_t size, uint8_t id)
{
	// Exact size only: a message one byte short or long is refused, not partly read.
	return data != nullptr && length == size && data[0] == id;
}

uint16_t GetU16(const unsigned char *p)
{
	// Little-endian: the bytes 0x34, 0x12 give 0x1234.
	return static_cast<uint16_t>(p[0] | (unsigned(p[1]) << 8));
}

uint32_t GetU32(const unsigned char *p)
{
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Four IP bytes as they stand (network order), then the port.
SystemAddress GetAddress(const unsigned char *p)
{
	SystemAddress address;
	// binaryAddress is copied byte for byte, so it stays in network order; only the port is
	// assembled from bytes.
	std::memcpy(&address.binaryAddress, p, 4);
	address.port = GetU16(p + 4);
	return address;
}

void WriteAddress(RakNet::BitStream &out, const SystemAddress &address)
{
	out.Write(address.binaryAddress);
	out.Write(address.port);
}

void WriteId(RakNet::BitStream &out, uint8_t id)
{
	out.Write(id);
}

void WriteMagic(RakNet::BitStream &out)
{
	out.Write(reinterpret_cast<const char *>(kOfflineMagic), kMagicSize);
}

} // namespace

DatagramKind Classify(const unsigned char *data, size_t length)
{
	if (data == nullptr || length == 0)
		return kDatagramEmpty;
	// Two bytes or fewer can only be an offline message, so the reliability layer never sees them.
	if (length <= kOfflineMessageSize)
		return ClassifyShort(data, length);
	uint8_t id = data[0];
	// A ping must be exactly 21 bytes, with the magic after the identifier and the four time
	// bytes. A ping identifier at any other length falls through to kDatagramOther.
	if (IsPing(id) && length == kPingSize && HasMagicAt(data, length, kPingMagicOffset))
		return kDatagramPing;
	// A pong has no upper length here, because the response after the magic may be any size;
	// ReadPong applies the bound.
	if (id == ID_PONG && HasMagicAt(data, length, kPingMagicOffset))
		return kDatagramPong;
	if ((id == kAdvertiseSystemId || id == kOutOfBandId) && HasMagicAt(data, length, kOtherMagicOffset))
		return kDatagramOfflineOther;
	return kDatagramOther;
}

bool WriteOfflineMessage(RakNet::BitStream &out, uint8_t id)
{
	// Only identifiers whose whole message is [id][0] are written, and the second byte is always
	// zero.
	if (id != ID_OPEN_CONNECTION_REQUEST && id != ID_OPEN_CONNECTION_REPLY && !IsRefusal(id))
		return false;
	WriteId(out, id);
	WriteId(out, 0);
	return true;
}

void WritePing(RakNet::BitStream &out, bool openConnectionsOnly, RakNetTime time)
{
	WriteId(out, openConnectionsOnly ? ID_PING_OPEN_CONNECTIONS : ID_PING);
	out.Write(static_cast<uint32_t>(time));
	WriteMagic(out);
}

bool ReadPing(const unsigned char *data, size_t length, bool &openConnectionsOnly, RakNetTime &time)
{
	openConnectionsOnly = false;
	time = 0;
	if (Classify(data, length) != kDatagramPing)
		return false;
	// Classify has already checked the length, so reading the time at offset 1 stays inside the 21
	// bytes.
	openConnectionsOnly = data[0] == ID_PING_OPEN_CONNECTIONS;
	time = GetU32(data + kIdSize);
	return true;
}

bool WritePong(RakNet::BitStream &out, RakNetTime time, const unsigned char *response, size_t responseLength)
{
	if (responseLength > kMaxPingResponse || (responseLength > 0 && response == nullptr))
		return false;
	WriteId(out, ID_PONG);
	out.Write(static_cast<uint32_t>(time));
	WriteMagic(out);
	out.Write(reinterpret_cast<const char *>(response), static_cast<unsigned int>(responseLength));
	return true;
}

bool ReadPong(const unsigned char *data, size_t length, RakNetTime &time, const unsigned char *&response,
              size_t &responseLength)
{
	time = 0;
	response = nullptr;
	responseLength = 0;
	// Example: a 25-byte pong gives a 4-byte response starting at offset 21; a pong of 421 bytes
	// or more is refused.
	if (Classify(data, length) != kDatagramPong || length > kMaxPongSize)
		return false;
	time = GetU32(data + kIdSize);
	response = data + kPingSize;
	responseLength = length - kPingSize;
	return true;
}

bool WriteConnectionRequest(RakNet::BitStream &out, const unsigned char *password, size_t passwordLength)
{
	if (passwordLength > kMaxPasswordLength || (passwordLength > 0 && password == nullptr))
		return false;
	WriteId(out, ID_CONNECTION_REQUEST);
	out.Write(reinterpret_cast<const char *>(password), static_cast<unsigned int>(passwordLength));
	return true;
}

bool ReadConnectionRequest(const unsigned char *data, size_t length, const unsigned char *&password,
                           size_t &passwordLength)
{
	password = nullptr;
	passwordLength = 0;
	// The password is whatever follows the identifier. A lone identifier therefore reads as an
	// empty password, and total lengths from 1 to 256 are accepted.
	if (data == nullptr || length == 0 || length > kIdSize + kMaxPasswordLength || data[0] != ID_CONNECTION_REQUEST)
		return false;
	password = data + kIdSize;
	passwordLength = length - kIdSize;
	return true;
}

void WriteAccept(RakNet::BitStream &out, const CAccept &accept)
{
	WriteId(out, ID_CONNECTION_REQUEST_ACCEPTED);
	WriteAddress(out, accept.client);
	out.Write(static_cast<uint16_t>(accept.index));
	WriteAddress(out, accept.server);
}

bool ReadAccept(const unsigned char *data, size_t length, CAccept &accept)
{
	accept = CAccept();
	if (!Sized(data, length, kAcceptSize, ID_CONNECTION_REQUEST_ACCEPTED))
		return false;
	accept.client = GetAddress(data + kIdSize);
	// The fields sit at offsets 1, 7 and 9: the six-byte client address, the two-byte index, then
	// the server address ending at byte 15.
	accept.index = GetU16(data + kIdSize + kAddressSize);
	accept.server = GetAddress(data + kIdSize + kAddressSize + kIndexSize);
	return true;
}

void WriteNewIncoming(RakNet::BitStream &out, const CNewIncoming &incoming)
{
	WriteId(out, ID_NEW_INCOMING_CONNECTION);
	WriteAddress(out, incoming.server);
	WriteAddress(out, incoming.client);
}

bool ReadNewIncoming(const unsigned char *data, size_t length, CNewIncoming &incoming)
{
	incoming = CNewIncoming();
	if (!Sized(data, length, kNewIncomingSize, ID_NEW_INCOMING_CONNECTION))
		return false;
	incoming.server = GetAddress(data + kIdSize);
	incoming.client = GetAddress(data + kIdSize + kAddressSize);
	return true;
}

void WriteInternalPing(RakNet::BitStream &out, RakNetTime time)
{
	WriteId(out, ID_INTERNAL_PING);
	out.Write(static_cast<uint32_t>(time));
}

bool ReadInternalPing(const unsigned char *data, size_t length, RakNetTime &time)
{
	time = 0;
	if (!Sized(data, length, kInternalPingSize, ID_INTERNAL_PING))
		return false;
	time = GetU32(data + kIdSize);
	return true;
}

void WriteConnectedPong(RakNet::BitStream &out, RakNetTime pingTime, RakNetTime pongTime)
{
	WriteId(out, ID_CONNECTED_PONG);
	out.Write(static_cast<uint32_t>(pingTime));
	out.Write(static_cast<uint32_t>(pongTime));
}

bool ReadConnectedPong(const unsigned char *data, size_t length, RakNetTime &pingTime, RakNetTime &pongTime)
{
	pingTime = 0;
	pongTime = 0;
	if (!Sized(data, length, kConnectedPongSize, ID_CONNECTED_PONG))
		return false;
	pingTime = GetU32(data + kIdSize);
	// The second time starts after the identifier and the first four-byte time.
	pongTime = GetU32(data + kIdSize + 4);
	return true;
}

} // namespace ConnectionWire
