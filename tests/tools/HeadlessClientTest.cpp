/*
 * Tests the headless client against a test peer and a plain UDP socket. They check the bits and
 * bytes of a join call, and that WaitFor removes the event it matches while Poll later returns the
 * others in arrival order. They also check that calls from twelve clients on one peer come back to
 * the right client, and which ping replies Ping accepts. CPingResponder answers at most one ping
 * on a thread of its own and joins that thread in its destructor before closing the socket.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "client/HeadlessClient.h"
#include "net/SuperFastHash.h"
#include "net/wire/ConnectionWire.h"
#include "tools/TestPeer.h"

namespace
{

const int kWaitMs = 5000;

typedef std::vector<unsigned char> CBytes;

// A client connected to server, or a failed assertion.
void Connect(CHeadlessClient &client, const CTestPeer &server)
{
	ASSERT_TRUE(server.Started());
	ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
	ASSERT_TRUE(client.WaitFor(CClientEvent::kConnected, kWaitMs));
}

TEST(HeadlessClient, JoinSendsTheNameAndTheCurrentVersion)
{
	// The default version must equal SuperFastHash over the 5 bytes of "YOX01".
	EXPECT_EQ(SuperFastHash("YOX01", 5), CHeadlessClient::kDefaultVersion);
	CTestPeer server;
	CHeadlessClient client;
	Connect(client, server);
	ASSERT_TRUE(client.Join("ab"));

	auto join = server.WaitForCall("ClientJoin", kWaitMs);
	ASSERT_TRUE(join);
	// 1 0010: the length 2 in a nibble; "ab"; 0: the version's top byte is not
	// zero, so all four bytes follow, low byte first.
	EXPECT_EQ(54u, join->bits);
	EXPECT_EQ((CBytes{0x93, 0x0b, 0x12, 0x2c, 0xc1, 0x5d, 0x6c}), join->bytes);
}

TEST(HeadlessClient, WaitForTakesTheMatchAndKeepsTheRestInOrder)
{
	CTestPeer server;
	CHeadlessClient client;
	Connect(client, server);
	SystemAddress address = server.WaitForConnection(kWaitMs).value_or(UNASSIGNED_SYSTEM_ADDRESS);
	// "First" carries one bit, the top bit of 0x80, and "Last" carries none, which is why
	// last->bits is 0.
	server.SendCall(address, "First", {0x80}, 1);
	server.SendMessage(address, {0xc8, 0x01});
	server.SendCall(address, "Last", {}, 0);

	auto last = client.WaitFor("Last", kWaitMs);
	ASSERT_TRUE(last);
	EXPECT_EQ(0u, last->bits);
	// WaitFor kept what arrived before "Last", and Poll hands it out in arrival order; the second
	// Poll being empty shows that nothing was returned twice.
	std::vector<CClientEvent> rest = client.Poll();
	ASSERT_EQ(2u, rest.size());
	EXPECT_EQ(CClientEvent::kRpc, rest[0].kind);
	EXPECT_EQ("First", rest[0].rpcName);
	EXPECT_EQ(CBytes{0x80}, rest[0].bytes);
	EXPECT_EQ(CClientEvent::kRaw, rest[1].kind);
	EXPECT_EQ(0xc8, rest[1].code);
	EXPECT_EQ((CBytes{0xc8, 0x01}), rest[1].bytes);
	EXPECT_TRUE(client.Poll().empty());
}

// Calls reach the client whose peer received them, however many are drained.
TEST(HeadlessClient, DozenClientsEachGetTheirOwnCalls)
{
	const int kClients = 12;
	CTestPeer server(kClients);
	CHeadlessClient clients[kClients];
	for (CHeadlessClient &client : clients)
		Connect(client, server);
	for (int i = 0; i < kClients; i++)
		ASSERT_TRUE(clients[i].SendRpc("Hello", 8, {(unsigned char)i}));
	for (int i = 0; i < kClients; i++)
	{
		// Calls are taken by name in whatever order they arrive, and each echo goes back to the
		// sender of its call. Each client then expects only its own byte, sent back as 8 bits.
		auto hello = server.WaitForCall("Hello", kWaitMs);
		ASSERT_TRUE(hello);
		server.SendCall(hello->sender, "Echo", hello->bytes, 8);
	}
	for (int i = 0; i < kClients; i++)
	{
		auto echo = clients[i].WaitFor("Echo", kWaitMs);
		ASSERT_TRUE(echo);
		EXPECT_EQ(CBytes{(unsigned char)i}, echo->bytes);
	}
}

// A plain socket that answers one ping with what edit makes of the proper
// reply.
class CPingResponder
{
public:
	typedef void (*EditFunction)(CBytes &reply);

	// If bind or getsockname fails, the port stays 0 and no thread starts; the test asserts a
	// nonzero port.
	explicit CPingResponder(EditFunction edit) : fd(socket(AF_INET, SOCK_DGRAM, 0)), port(0)
	{
		sockaddr_in address = {};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t size = sizeof(address);
		if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
		    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
			return;
		port = ntohs(address.sin_port);
		thread = std::thread(&CPingResponder::AnswerOne, this, edit);
	}

	~CPingResponder()
	{
		// The thread is joined before the socket is closed, so it never reads from a closed
		// descriptor.
		if (thread.joinable())
			thread.join();
		close(fd);
	}

	unsigned short Port() const { return port; }

private:
	void AnswerOne(EditFunction edit)
	{
		pollfd ready = {fd, POLLIN, 0};
		if (poll(&ready, 1, kWaitMs) <= 0)
			return;
		unsigned char request[64];
		sockaddr_in from = {};
		socklen_t size = sizeof(from);
		ssize_t length = recvfrom(fd, request, sizeof(request), 0, reinterpret_cast<sockaddr *>(&from), &size);
		// Only a proper request earns an answer.
		if (length != 21 || request[0] != 1 || std::memcmp(request + 5, ConnectionWire::kOfflineMagic, 16) != 0)
			return;
		// The reply starts as a copy of the request, so the four bytes after the identifier and
		// the magic are echoed back unless edit changes them. The "not a pong" case replaces the
		// identifier byte 26 with 25.
		CBytes reply(request, request + length);
		reply[0] = 26;
		// sizeof counts the embedded zero and the final one, so 12 bytes follow the 21. Ping takes
		// the text up to the first zero; the "no zero byte" case keeps only "Lobby", and the "no
		// text" case keeps only the first 21 bytes.
		const char kText[] = "Lobby\0after";
		reply.insert(reply.end(), kText, kText + sizeof(kText));
		edit(reply);
		sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from), size);
	}

	int fd;
	unsigned short port;
	std::thread thread;
};

TEST(HeadlessClient, PingAcceptsOnlyTheMatchingReply)
{
	const struct
	{
		const char *name;
		CPingResponder::EditFunction edit;
		bool answered;
		const char *text;
	} kCases[] = {
	    {"proper", [](CBytes &) {}, true, "Lobby"},
	    {"no zero byte", [](CBytes &r) { r.resize(21 + 5); }, true, "Lobby"},
	    {"no text", [](CBytes &r) { r.resize(21); }, true, ""},
	    {"not a pong", [](CBytes &r) { r[0] = 25; }, false, ""},
	    {"other time", [](CBytes &r) { r[1] ^= 1; }, false, ""},
	    {"other magic", [](CBytes &r) { r[20] ^= 1; }, false, ""},
	    {"too short", [](CBytes &r) { r.resize(20); }, false, ""},
	};
	for (const auto &c : kCases)
	{
		SCOPED_TRACE(c.name);
		CPingResponder responder(c.edit);
		ASSERT_NE(0, responder.Port());
		std::string text = "unchanged";
		EXPECT_EQ(c.answered, CHeadlessClient::Ping("localhost", responder.Port(), 1, 300, text));
		// A refused reply leaves the text as it was.
		EXPECT_EQ(c.answered ? c.text : "unchanged", text);
	}
}

} // namespace
