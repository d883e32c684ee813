#ifndef YOX_NET_NETTYPES_H
#define YOX_NET_NETTYPES_H

#include <cstdint>

typedef uint32_t BitSize_t;
typedef uint32_t RakNetTime;
typedef uint16_t SystemIndex;

// An IPv4 address and port. binaryAddress is in network byte order, port in
// host order.
struct SystemAddress
{
	uint32_t binaryAddress;
	uint16_t port;

	// Dotted text, with ":port" when writePort is set. The result lives in a
	// buffer of the calling thread that the next call overwrites.
	const char *ToString(bool writePort = true) const;
	// Fills the address from dotted text with an optional ":port"; false for
	// anything else (no name is resolved).
	bool SetBinaryAddress(const char *text);

	bool operator==(const SystemAddress &o) const { return binaryAddress == o.binaryAddress && port == o.port; }
	bool operator!=(const SystemAddress &o) const { return !(*this == o); }
};

const SystemAddress UNASSIGNED_SYSTEM_ADDRESS = {0xFFFFFFFFu, 0xFFFF};
const SystemIndex UNASSIGNED_SYSTEM_INDEX = 0xFFFF;

enum PacketPriority
{
	SYSTEM_PRIORITY,
	HIGH_PRIORITY,
	MEDIUM_PRIORITY,
	LOW_PRIORITY,
	NUMBER_OF_PRIORITIES
};

enum PacketReliability
{
	UNRELIABLE,
	UNRELIABLE_SEQUENCED,
	RELIABLE,
	RELIABLE_ORDERED,
	RELIABLE_SEQUENCED
};

// A local socket: port 0 takes any free port; an empty hostAddress binds to
// every address.
struct SocketDescriptor
{
	SocketDescriptor() : port(0) { hostAddress[0] = 0; }
	SocketDescriptor(unsigned short p, const char *host);

	unsigned short port;
	char hostAddress[32];
};

// A received message. data starts with the message identifier.
struct Packet
{
	SystemIndex systemIndex;
	SystemAddress systemAddress;
	unsigned int length;
	BitSize_t bitSize;
	unsigned char *data;
};

class RakPeerInterface;

// What a remote procedure call handler is given. input is valid for the
// handler's call only.
struct RPCParameters
{
	unsigned char *input;
	BitSize_t numberOfBitsOfData;
	SystemAddress sender;
	RakPeerInterface *recipient;
	const char *functionName;
};

typedef void (*RPCFunction)(RPCParameters *params);

#endif
