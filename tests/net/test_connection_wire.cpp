// The connection's offline datagrams and handshake messages as 3.25 peers
// sent them in the captures, and the sizes a reader must refuse.
#include <gtest/gtest.h>

#include <string>

#include "WireBytes.h"
#include "net/MessageIdentifiers.h"
#include "net/wire/ConnectionWire.h"

using namespace ConnectionWire;

namespace
{

// Sixteen magic bytes that follow the time in every ping and pong; flipping one bit of them, as
// badMagic does, is enough to stop Classify taking a datagram as a ping.
const char kMagicHex[] = "00ff00fffefefefefdfdfdfd78563412";

// The server-browser ping and its answer while connected (time 1220).
const std::string kPing = std::string("01 c4040000") + kMagicHex;
// A pong uses the ping's layout under another identifier, and its response follows the magic with
// no length in front. Its length is therefore whatever the datagram has left, and a bare pong is
// exactly as long as a ping.
const std::string kBarePong = std::string("1a c4040000") + kMagicHex;
const std::string kPong = kBarePong + "726566736572766572"; // "refserver"
// The accept: you 127.0.0.1:34098, index 0, me 127.0.0.1:47336.
const char kAccept[] = "0e 7f000001 3285 0000 7f000001 e8b8";
// The client's answer: server as addressed 127.0.0.1:47736, itself 127.0.0.1:47946.
const char kNewIncoming[] = "11 7f000001 78ba 7f000001 4abb";
// Times go as four little-endian bytes: 31 is 1f000000 here and 641 is 81020000 in the pong.
const char kInternalPing[] = "00 1f000000";           // time 31
const char kConnectedPong[] = "03 1f000000 81020000"; // echoes 31, answered at 641

// Parses "a.b.c.d:port" text; a parse failure is a non-fatal failure naming the text, and the
// zeroed address is returned so later checks still run.
SystemAddress Address(const char *text)
{
	SystemAddress address = {};
	EXPECT_TRUE(address.SetBinaryAddress(text)) << text;
	return address;
}

// The length bounds the string rather than a terminator, so responses and passwords compare as raw
// bytes.
std::string Text(const unsigned char *data, size_t length)
{
	return std::string(reinterpret_cast<const char *>(data), length);
}

// The bytes with one more or one fewer byte at the end.
ByteVector Longer(const char *hex)
{
	// Appends a zero byte: a correct message followed by anything at all must still be refused by
	// the fixed-size readers.
	ByteVector bytes = Hex(hex);
	bytes.push_back(0);
	return bytes;
}

ByteVector Shorter(const char *hex)
{
	// Hex must yield at least one byte here, since pop_back on an empty vector is undefined; every
	// caller passes a whole message.
	ByteVector bytes = Hex(hex);
	bytes.pop_back();
	return bytes;
}

} // namespace

TEST(ConnectionWire, ClassifiesOfflineDatagrams)
{
	// Each case pairs a trace label, the datagram bytes and the kind Classify must return.
	struct Case
	{
		const char *what;
		ByteVector bytes;
		DatagramKind kind;
	};
	// Pings are fixed-size, so a single trailing byte makes this kDatagramOther rather than a
	// ping.
	ByteVector longPing = Hex(kPing);
	longPing.push_back(0);
	ByteVector badMagic = Hex(kPing);
	// The ping is 1 identifier + 4 time + 16 magic = 21 bytes, so index 20 is the magic's last
	// byte.
	badMagic[20] ^= 1;
	// Identifier, magic, one byte: it carries the magic yet must come out as offline-other, not as
	// a ping or pong.
	ByteVector advertise = Hex(std::string("1b") + kMagicHex + "00");
	ByteVector big(1464, 0x40);
	// The open request must be exactly two bytes (one byte is offline-other, three is other),
	// while the open reply and the refusals are also accepted as a single byte.
	const Case cases[] = {
	    {"empty", {}, kDatagramEmpty},
	    {"open request", Hex("0900"), kDatagramOpenRequest},
	    {"open request without its second byte", Hex("09"), kDatagramOfflineOther},
	    {"open request with a third byte", Hex("090000"), kDatagramOther},
	    {"open reply", Hex("0a00"), kDatagramOpenReply},
	    {"open reply, one byte", Hex("0a"), kDatagramOpenReply},
	    {"attempt failed", Hex("0f00"), kDatagramRefusal},
	    {"already connected", Hex("1000"), kDatagramRefusal},
	    {"no free slot", Hex("1200"), kDatagramRefusal},
	    {"banned", Hex("1600"), kDatagramRefusal},
	    {"banned, one byte", Hex("16"), kDatagramRefusal},
	    {"wrong password is never offline", Hex("1700"), kDatagramOfflineOther},
	    {"ping", Hex(kPing), kDatagramPing},
	    {"ping for open connections", Hex(std::string("02 c4040000") + kMagicHex), kDatagramPing},
	    {"ping one byte long", longPing, kDatagramOther},
	    {"ping one byte short", Shorter(kPing.c_str()), kDatagramOther},
	    {"ping with a wrong magic", badMagic, kDatagramOther},
	    {"pong", Hex(kPong), kDatagramPong},
	    {"pong without response", Hex(kBarePong), kDatagramPong},
	    {"pong cut into the magic", Shorter(kBarePong.c_str()), kDatagramOther},
	    {"advertisement", advertise, kDatagramOfflineOther},
	    {"connection request datagram", Hex("4500000000000000123804736563726574"), kDatagramOther},
	    {"ack-only datagram", Hex("8a000000630000000000"), kDatagramOther},
	    // Size alone never makes a datagram offline or refused.
	    {"full-sized datagram", big, kDatagramOther},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		// data() of an empty vector may or may not be null, so nullptr is passed explicitly to pin
		// down the null, zero-length case.
		EXPECT_EQ(Classify(c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size()), c.kind);
	}
	unsigned char byte = ID_OPEN_CONNECTION_REQUEST;
	// A real byte with length zero must still be empty: Classify has to look at the length before
	// the first byte.
	EXPECT_EQ(Classify(&byte, 0), kDatagramEmpty);
}

TEST(ConnectionWire, OfflineMessagesAsCaptured)
{
	// The six identifiers WriteOfflineMessage accepts; each is written as the identifier plus one
	// zero byte, as in captured at the same index.
	const uint8_t sent[] = {ID_OPEN_CONNECTION_REQUEST, ID_OPEN_CONNECTION_REPLY, ID_NO_FREE_INCOMING_CONNECTIONS,
	                        ID_CONNECTION_BANNED,       ID_ALREADY_CONNECTED,     ID_CONNECTION_ATTEMPT_FAILED};
	const char *captured[] = {"0900", "0a00", "1200", "1600", "1000", "0f00"};
	// sizeof gives the element count only because sent holds uint8_t.
	for (size_t i = 0; i < sizeof(sent); ++i)
	{
		SCOPED_TRACE(captured[i]);
		RakNet::BitStream out;
		ASSERT_TRUE(WriteOfflineMessage(out, sent[i]));
		EXPECT_EQ(Bytes(out), Hex(captured[i]));
	}
	RakNet::BitStream out;
	EXPECT_FALSE(WriteOfflineMessage(out, ID_INVALID_PASSWORD));
	EXPECT_FALSE(WriteOfflineMessage(out, ID_PING));
	// Neither refused call may leave bits behind, so a refusal writes nothing.
	EXPECT_EQ(out.GetNumberOfBitsUsed(), 0u);
}

TEST(ConnectionWire, ServerBrowserPingAndPong)
{
	RakNet::BitStream ping;
	// false chooses ID_PING rather than ID_PING_OPEN_CONNECTIONS; ReadPing reports which one it
	// read through openOnly.
	WritePing(ping, false, 1220);
	EXPECT_EQ(Bytes(ping), Hex(kPing));
	RakNet::BitStream pong;
	ASSERT_TRUE(WritePong(pong, 1220, Bytes("refserver").data(), 9));
	EXPECT_EQ(Bytes(pong), Hex(kPong));

	ByteVector bytes = Hex(kPing);
	// Starts true so that the read has to clear it.
	bool openOnly = true;
	RakNetTime time = 0;
	ASSERT_TRUE(ReadPing(bytes.data(), bytes.size(), openOnly, time));
	EXPECT_FALSE(openOnly);
	EXPECT_EQ(time, 1220u);
	// Only the identifier changes: the open-connections ping has the same layout, and ReadPing
	// sets openOnly for it.
	bytes[0] = ID_PING_OPEN_CONNECTIONS;
	ASSERT_TRUE(ReadPing(bytes.data(), bytes.size(), openOnly, time));
	EXPECT_TRUE(openOnly);

	bytes = Hex(kPong);
	const unsigned char *response = nullptr;
	size_t length = 0;
	ASSERT_TRUE(ReadPong(bytes.data(), bytes.size(), time, response, length));
	EXPECT_EQ(time, 1220u);
	EXPECT_EQ(Text(response, length), "refserver");
}

TEST(ConnectionWire, PongResponseIsBounded)
{
	// Ties the two constants together: a pong carrying the longest response must come to exactly
	// kMaxPongSize bytes.
	ByteVector longest(kMaxPingResponse, 'r');
	RakNet::BitStream pong;
	ASSERT_TRUE(WritePong(pong, 7, longest.data(), longest.size()));
	ByteVector bytes = Bytes(pong);
	EXPECT_EQ(bytes.size(), kMaxPongSize);
	RakNetTime time = 0;
	const unsigned char *response = nullptr;
	size_t length = 0;
	ASSERT_TRUE(ReadPong(bytes.data(), bytes.size(), time, response, length));
	EXPECT_EQ(length, kMaxPingResponse);

	// One byte more is not a pong a 3.25 peer delivers, nor one we send.
	bytes.push_back('r');
	// Besides failing, the read leaves response null, so a caller cannot go on using the pointer
	// from the previous successful read.
	EXPECT_FALSE(ReadPong(bytes.data(), bytes.size(), time, response, length));
	EXPECT_EQ(response, nullptr);
	longest.push_back('r');
	RakNet::BitStream tooLong;
	EXPECT_FALSE(WritePong(tooLong, 7, longest.data(), longest.size()));
	// The refused write leaves the stream empty.
	EXPECT_EQ(tooLong.GetNumberOfBitsUsed(), 0u);
}

TEST(ConnectionWire, ConnectionRequestCarriesThePasswordBare)
{
	struct Case
	{
		const char *password;
		const char *hex;
	};
	// The password follows the identifier with no length and no terminator; an empty password is
	// just the identifier byte.
	const Case cases[] = {
	    {"secret", "04 736563726574"},
	    {"", "04"},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.hex);
		ByteVector password = Bytes(c.password);
		RakNet::BitStream out;
		ASSERT_TRUE(WriteConnectionRequest(out, password.data(), password.size()));
		EXPECT_EQ(Bytes(out), Hex(c.hex));

		ByteVector bytes = Hex(c.hex);
		const unsigned char *read = nullptr;
		// Starts at 99 so that the empty case proves the reader sets the length to zero.
		size_t length = 99;
		ASSERT_TRUE(ReadConnectionRequest(bytes.data(), bytes.size(), read, length));
		EXPECT_EQ(Text(read, length), c.password);
	}

	ByteVector longest(kMaxPasswordLength, 'p');
	RakNet::BitStream out;
	ASSERT_TRUE(WriteConnectionRequest(out, longest.data(), longest.size()));
	ByteVector bytes = Bytes(out);
	const unsigned char *read = nullptr;
	size_t length = 0;
	ASSERT_TRUE(ReadConnectionRequest(bytes.data(), bytes.size(), read, length));
	EXPECT_EQ(length, kMaxPasswordLength);

	bytes.push_back('p');
	// One byte past kMaxPasswordLength is refused both when reading and, below, when writing.
	EXPECT_FALSE(ReadConnectionRequest(bytes.data(), bytes.size(), read, length));
	longest.push_back('p');
	RakNet::BitStream tooLong;
	EXPECT_FALSE(WriteConnectionRequest(tooLong, longest.data(), longest.size()));
	EXPECT_EQ(tooLong.GetNumberOfBitsUsed(), 0u);
	ByteVector accept = Hex(kAccept);
	// A well-formed message under another identifier is not a connection request.
	EXPECT_FALSE(ReadConnectionRequest(accept.data(), accept.size(), read, length));
}

TEST(ConnectionWire, HandshakeMessagesAsCaptured)
{
	// The accept holds the client as the server sees it, a 16-bit index, then the server's own
	// address. Each address goes as four IPv4 bytes in order and a little-endian port: 34098 =
	// 0x8532 gives 3285, and 47336 = 0xb8e8 gives e8b8.
	CAccept accept = {Address("127.0.0.1:34098"), 0, Address("127.0.0.1:47336")};
	RakNet::BitStream out;
	WriteAccept(out, accept);
	EXPECT_EQ(Bytes(out), Hex(kAccept));

	ByteVector bytes = Hex(kAccept);
	CAccept read = {};
	ASSERT_TRUE(ReadAccept(bytes.data(), bytes.size(), read));
	EXPECT_EQ(read.client, accept.client);
	EXPECT_EQ(read.index, 0u);
	EXPECT_EQ(read.server, accept.server);

	// The index is little-endian like the ports.
	accept = {Address("10.1.2.3:513"), 0x0102, Address("192.168.0.9:7777")};
	// Reset empties the stream so the second accept starts at bit zero.
	out.Reset();
	WriteAccept(out, accept);
	// Port 513 = 0x0201 gives 0102, index 0x0102 gives 0201, and 7777 = 0x1e61 gives 611e.
	EXPECT_EQ(Bytes(out), Hex("0e 0a010203 0102 0201 c0a80009 611e"));
	bytes = Bytes(out);
	ASSERT_TRUE(ReadAccept(bytes.data(), bytes.size(), read));
	EXPECT_EQ(read.client, accept.client);
	EXPECT_EQ(read.index, 0x0102u);
	EXPECT_EQ(read.server, accept.server);

	// Server first, then client, matching their order in kNewIncoming; 47736 = 0xba78 gives 78ba.
	CNewIncoming incoming = {Address("127.0.0.1:47736"), Address("127.0.0.1:47946")};
	out.Reset();
	WriteNewIncoming(out, incoming);
	EXPECT_EQ(Bytes(out), Hex(kNewIncoming));
	bytes = Hex(kNewIncoming);
	CNewIncoming readIncoming = {};
	ASSERT_TRUE(ReadNewIncoming(bytes.data(), bytes.size(), readIncoming));
	EXPECT_EQ(readIncoming.server, incoming.server);
	EXPECT_EQ(readIncoming.client, incoming.client);
}

TEST(ConnectionWire, InternalPingAndPongAsCaptured)
{
	RakNet::BitStream ping;
	WriteInternalPing(ping, 31);
	EXPECT_EQ(Bytes(ping), Hex(kInternalPing));
	RakNet::BitStream pong;
	// The echoed ping time comes first, then the time the pong was sent.
	WriteConnectedPong(pong, 31, 641);
	EXPECT_EQ(Bytes(pong), Hex(kConnectedPong));

	ByteVector bytes = Hex(kInternalPing);
	RakNetTime time = 0;
	ASSERT_TRUE(ReadInternalPing(bytes.data(), bytes.size(), time));
	EXPECT_EQ(time, 31u);
	bytes = Hex(kConnectedPong);
	RakNetTime pingTime = 0;
	RakNetTime pongTime = 0;
	ASSERT_TRUE(ReadConnectedPong(bytes.data(), bytes.size(), pingTime, pongTime));
	EXPECT_EQ(pingTime, 31u);
	EXPECT_EQ(pongTime, 641u);
}

// 3.25 peers ignore these messages at any other size; so do we.
TEST(ConnectionWire, FixedSizeMessagesRefuseOtherSizes)
{
	// Each case wraps one reader in a captureless lambda, which converts to the function pointer,
	// so a single loop drives readers with different outputs.
	struct Case
	{
		const char *what;
		bool (*read)(const ByteVector &);
		const char *hex;
	};
	const Case cases[] = {
	    {"accept",
	     [](const ByteVector &b) {
		     CAccept a;
		     return ReadAccept(b.data(), b.size(), a);
	     },
	     kAccept},
	    {"new-incoming",
	     [](const ByteVector &b) {
		     CNewIncoming n;
		     return ReadNewIncoming(b.data(), b.size(), n);
	     },
	     kNewIncoming},
	    {"internal ping",
	     [](const ByteVector &b) {
		     RakNetTime t;
		     return ReadInternalPing(b.data(), b.size(), t);
	     },
	     kInternalPing},
	    {"connected pong",
	     [](const ByteVector &b) {
		     RakNetTime t1, t2;
		     return ReadConnectedPong(b.data(), b.size(), t1, t2);
	     },
	     kConnectedPong},
	    {"ping",
	     [](const ByteVector &b) {
		     bool o;
		     RakNetTime t;
		     return ReadPing(b.data(), b.size(), o, t);
	     },
	     kPing.c_str()},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		EXPECT_TRUE(c.read(Hex(c.hex)));
		EXPECT_FALSE(c.read(Longer(c.hex)));
		EXPECT_FALSE(c.read(Shorter(c.hex)));
		ByteVector otherId = Hex(c.hex);
		// Right size, wrong identifier: the readers check the first byte as well as the length.
		otherId[0] = ID_USER_PACKET_ENUM;
		EXPECT_FALSE(c.read(otherId));
	}
}
