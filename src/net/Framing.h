#ifndef YOX_NET_FRAMING_H
#define YOX_NET_FRAMING_H

// What the transport layer puts on the wire around the program's messages
// (docs/protocol.md describes it for client writers).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/NetTypes.h"

namespace Framing
{

// The data word of an ENet connect; other ENet clients are turned away.
const uint32_t kProtocolMagic = 0x594F5831; // "YOX1"

// Reliable traffic and unreliable traffic never share an ENet channel, so
// synchronisation never waits behind a download.
const uint8_t kReliableChannel = 0;
const uint8_t kUnreliableChannel = 1;
const size_t kChannelCount = 2;

// First reliable message of a connection, client to server: the tag and then
// the password bytes. The answer to an accepted one: the accept tag alone.
const uint8_t kHelloTag = 0xF0;
const uint8_t kAcceptTag = 0xF1;

// The password that a hello offers; it points into the message.
struct HelloFrame
{
	const unsigned char *password;
	size_t passwordLength;
};

void EncodeHello(const char *password, size_t passwordLength, std::vector<unsigned char> &out);
// False unless data is a hello.
bool ParseHello(const unsigned char *data, size_t length, HelloFrame &frame);
bool IsAccept(const unsigned char *data, size_t length);

// Data word of an ENet disconnect: how the other side reads the end of the
// connection. A time-out arrives as 0.
enum DisconnectCode : uint32_t
{
	kCodeTimeout = 0,
	kCodeFull = 18,
	kCodeQuit = 19,
	kCodeLost = 20,
	kCodeBanned = 22,
	kCodeBadPassword = 23,
};

// Answer to an ENet connect from a banned address, sent without using a slot:
// the four bytes "YOXR" and the refusal code. Five bytes cannot be an ENet
// datagram.
const uint8_t kRefusalMagic[4] = {'Y', 'O', 'X', 'R'};
const size_t kRefusalSize = 5;

// Server-browser ping: [1 or 2][u32 time][16 magic bytes], exactly 21 bytes;
// the reply is [26][the same time][the magic][the response text].
const uint8_t kPingMagic[16] = {0x00, 0xFF, 0x00, 0xFF, 0xFE, 0xFE, 0xFE, 0xFE,
                                0xFD, 0xFD, 0xFD, 0xFD, 0x78, 0x56, 0x34, 0x12};
const size_t kPingSize = 21;
const size_t kMaxPingResponse = 400;

// What a datagram that reaches the game port is, before ENet reads it.
enum DatagramKind
{
	kDatagramEnet,        // ENet's own traffic, for ENet
	kDatagramEnetConnect, // an ENet connect: a banned sender is refused at once
	kDatagramPing,        // a well-formed server-browser ping, identifier 1 or 2
	kDatagramIgnored,     // begins like a ping but is none: dropped unanswered
	kDatagramRefusal,     // the refusal datagram; its code is the last byte
};
DatagramKind ClassifyDatagram(const uint8_t *data, size_t length);

// A remote procedure call: [11][u8 name length, 1 to 255][name][u32 bit count,
// little-endian][the payload's bytes, the last one padded with zero bits].
struct RpcFrame
{
	const char *name;
	size_t nameLength;
	const unsigned char *payload;
	BitSize_t bits;
};

const size_t kMaxRpcName = 255;

// Appends the frame to out; false for an empty or over-long name.
bool EncodeRpc(const char *name, const unsigned char *payload, BitSize_t bits, std::vector<unsigned char> &out);
// False unless data is exactly one well-formed frame.
bool ParseRpc(const unsigned char *data, size_t length, RpcFrame &frame);

} // namespace Framing

#endif
