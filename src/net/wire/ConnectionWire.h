#ifndef YOX_NET_CONNECTIONWIRE_H
#define YOX_NET_CONNECTIONWIRE_H

// How 3.25 peers open, keep and probe a connection: the offline datagrams
// (open request and reply, refusals, the server browser's ping and pong),
// the handshake messages that travel inside the reliability layer (request,
// accept, new-incoming) and the internal ping and pong. Pure codecs: the host
// sends and receives. 3.25 peers ignore a fixed-size message of any other
// size, so every reader here refuses other sizes too.
//
// Addresses on the wire are the four IP bytes in network order and a
// little-endian port; SystemAddress keeps the IP in network order, the port
// in host order.

#include <cstddef>
#include <cstdint>

#include "net/BitStream.h"
#include "net/NetTypes.h"

namespace ConnectionWire
{

// What an unconnected datagram is, told from its first byte, length and magic.
enum DatagramKind
{
	kDatagramEmpty,        // no bytes: ignored
	kDatagramOpenRequest,  // [9][x], exactly 2 bytes: a client asks for a slot
	kDatagramOpenReply,    // [10], at most 2 bytes: our attempt got a slot
	kDatagramRefusal,      // [15|16|18|22], at most 2 bytes: our attempt was refused; the code is byte 0
	kDatagramPing,         // a server-browser ping, see ReadPing
	kDatagramPong,         // a server-browser pong, see ReadPong
	kDatagramOfflineOther, // offline, but nothing we answer (other short ones, advertisements): dropped
	kDatagramOther,        // for the reliability layer if the sender has a connection, else dropped
};

// Never bans or refuses for size: the host bounds what it reads.
DatagramKind Classify(const unsigned char *data, size_t length);

// Offline identifiers that 3.25 peers tell apart but we only recognise.
const uint8_t kOutOfBandId = 13;
const uint8_t kAdvertiseSystemId = 27;

// The offline magic: server-browser pings and pongs carry it after the time.
const size_t kMagicSize = 16;
const unsigned char kOfflineMagic[kMagicSize] = {0x00, 0xFF, 0x00, 0xFF, 0xFE, 0xFE, 0xFE, 0xFE,
                                                 0xFD, 0xFD, 0xFD, 0xFD, 0x78, 0x56, 0x34, 0x12};

const size_t kOfflineMessageSize = 2; // [identifier][0]
const size_t kPingSize = 21;          // [1|2][u32 time][magic]
const size_t kMaxPingResponse = 399;
const size_t kMaxPongSize = kPingSize + kMaxPingResponse;
const size_t kAcceptSize = 15;
const size_t kNewIncomingSize = 13;
const size_t kInternalPingSize = 5;
const size_t kConnectedPongSize = 9;
const size_t kMaxPasswordLength = 255;

static_assert(kPingSize == 1 + 4 + kMagicSize, "ping: identifier, time, magic");
static_assert(kAcceptSize == 1 + 4 + 2 + 2 + 4 + 2, "accept: identifier, address, index, address");
static_assert(kNewIncomingSize == 1 + 4 + 2 + 4 + 2, "new-incoming: identifier, two addresses");
static_assert(kInternalPingSize == 1 + 4, "internal ping: identifier, time");
static_assert(kConnectedPongSize == 1 + 4 + 4, "connected pong: identifier, two times");

// [identifier][0]: the open request and reply and the offline refusals. False
// (nothing written) for any other identifier.
bool WriteOfflineMessage(RakNet::BitStream &out, uint8_t id);

// Server-browser ping: identifier 2 asks to be answered only while the server
// takes more connections.
void WritePing(RakNet::BitStream &out, bool openConnectionsOnly, RakNetTime time);
bool ReadPing(const unsigned char *data, size_t length, bool &openConnectionsOnly, RakNetTime &time);
// Pong: [26][the ping's time][magic][response]. False (nothing written) for a
// response over kMaxPingResponse; ReadPong refuses what 3.25 peers would not
// deliver. response points into data.
bool WritePong(RakNet::BitStream &out, RakNetTime time, const unsigned char *response, size_t responseLength);
bool ReadPong(const unsigned char *data, size_t length, RakNetTime &time, const unsigned char *&response,
              size_t &responseLength);

// [4][password bytes]: no length, no terminator; the first reliable message
// of a client. password points into data.
bool WriteConnectionRequest(RakNet::BitStream &out, const unsigned char *password, size_t passwordLength);
bool ReadConnectionRequest(const unsigned char *data, size_t length, const unsigned char *&password,
                           size_t &passwordLength);

// [14]: the server's answer to an accepted request.
struct CAccept
{
	SystemAddress client; // the source the server sees
	SystemIndex index;    // the server's slot for the connection, the program's connection index
	SystemAddress server; // the server's own address
};
void WriteAccept(RakNet::BitStream &out, const CAccept &accept);
bool ReadAccept(const unsigned char *data, size_t length, CAccept &accept);

// [17]: the client's answer to the accept.
struct CNewIncoming
{
	SystemAddress server; // the server as the client addressed it
	SystemAddress client; // the client's own address
};
void WriteNewIncoming(RakNet::BitStream &out, const CNewIncoming &incoming);
bool ReadNewIncoming(const unsigned char *data, size_t length, CNewIncoming &incoming);

// [0][u32 sender time] and its answer [3][u32 echoed time][u32 responder time].
void WriteInternalPing(RakNet::BitStream &out, RakNetTime time);
bool ReadInternalPing(const unsigned char *data, size_t length, RakNetTime &time);
void WriteConnectedPong(RakNet::BitStream &out, RakNetTime pingTime, RakNetTime pongTime);
bool ReadConnectedPong(const unsigned char *data, size_t length, RakNetTime &pingTime, RakNetTime &pongTime);

} // namespace ConnectionWire

#endif
