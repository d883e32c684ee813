// Server-browser pings over a plain UDP socket, and a peer left alone.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "PeerFixture.h"
#include "net/wire/ConnectionWire.h"

namespace
{
// Sends one datagram to the port and returns the reply, empty when none came.
std::vector<unsigned char> Exchange(unsigned short port, const std::vector<unsigned char> &request, int timeoutMs = 300)
{
	// No bind: the first sendto gives the socket a port, and the server's reply comes back to it.
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in to = {};
	to.sin_family = AF_INET;
	to.sin_port = htons(port);
	to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
	std::vector<unsigned char> reply(2048);
	pollfd p = {fd, POLLIN, 0};
	// A timeout or an error leaves n at -1, so the resize below makes the reply empty, which
	// callers read as "no reply".
	ssize_t n = poll(&p, 1, timeoutMs) > 0 ? recv(fd, reply.data(), reply.size(), 0) : -1;
	close(fd);
	reply.resize(n > 0 ? size_t(n) : 0);
	return reply;
}

std::vector<unsigned char> PingRequest(unsigned char id)
{
	// A ping is 21 bytes: the id, four bytes of time (0x12345678 little-endian), then the 16-byte
	// magic.
	std::vector<unsigned char> r = {id, 0x78, 0x56, 0x34, 0x12};
	r.insert(r.end(), ConnectionWire::kOfflineMagic, ConnectionWire::kOfflineMagic + 16);
	return r;
}
} // namespace

TEST(PeerPing, ReplyEchoesTimeAndMagicThenTheResponse)
{
	PeerPtr server = StartServer(2);
	ASSERT_TRUE(server);
	server->SetOfflinePingResponse("yox\0rest", 8);
	// The expected reply is the request with ID_PONG in place of the id, followed by the response.
	// Its zero byte shows the response's length is kept, not cut at a terminator.
	std::vector<unsigned char> expected = PingRequest(ID_PONG);
	expected.insert(expected.end(), {'y', 'o', 'x', 0, 'r', 'e', 's', 't'});
	EXPECT_EQ(Exchange(PortOf(server), PingRequest(ID_PING)), expected);
	EXPECT_EQ(Exchange(PortOf(server), PingRequest(ID_PING_OPEN_CONNECTIONS)), expected);

	std::string tooLong(400, 'x');
	// 400 bytes is refused: the next reply still carries the earlier 8-byte response. 399 is
	// taken: 21 + 399 = 420 bytes.
	server->SetOfflinePingResponse(tooLong.c_str(), 400);
	EXPECT_EQ(Exchange(PortOf(server), PingRequest(ID_PING)), expected);
	std::string longest(399, 'x');
	server->SetOfflinePingResponse(longest.c_str(), 399);
	EXPECT_EQ(Exchange(PortOf(server), PingRequest(ID_PING)).size(), 21u + 399);
}

TEST(PeerPing, MalformedPingsGetNothing)
{
	PeerPtr server = StartServer(2);
	ASSERT_TRUE(server);
	server->SetOfflinePingResponse("r", 1);
	// One byte short, one bit flipped at offset 10 (inside the magic), and one byte long. Each of
	// these, and three stray bytes, must get no reply.
	std::vector<unsigned char> shortPing = PingRequest(ID_PING);
	shortPing.pop_back();
	std::vector<unsigned char> wrongMagic = PingRequest(ID_PING);
	wrongMagic[10] ^= 1;
	std::vector<unsigned char> longPing = PingRequest(ID_PING);
	longPing.push_back(0);
	for (const auto &request : {shortPing, wrongMagic, longPing, std::vector<unsigned char>{'x', 'y', 'z'}})
		EXPECT_TRUE(Exchange(PortOf(server), request).empty());
	EXPECT_FALSE(Exchange(PortOf(server), PingRequest(ID_PING)).empty()); // still alive
}

TEST(PeerPing, OpenConnectionsPingIsSilentWhileFull)
{
	PeerPtr server = StartServer(1);
	ASSERT_TRUE(server);
	server->SetOfflinePingResponse("r", 1);
	PeerPtr client = StartClient();
	ASSERT_EQ(ConnectPair(server.get(), PortOf(server), client.get()), 0);
	// With its one incoming slot taken, the server ignores an open-connections ping but still
	// answers a plain one.
	EXPECT_TRUE(Exchange(PortOf(server), PingRequest(ID_PING_OPEN_CONNECTIONS)).empty());
	EXPECT_FALSE(Exchange(PortOf(server), PingRequest(ID_PING)).empty());
}

TEST(PeerIdle, ConnectionsAndPingsLiveWhileTheProgramSleeps)
{
	PeerPtr server = StartServer(2);
	ASSERT_TRUE(server);
	server->SetOfflinePingResponse("awake", 5);
	PeerPtr client = StartClient();
	ASSERT_EQ(ConnectPair(server.get(), PortOf(server), client.get()), 0);
	// Neither program calls Receive for five seconds, beyond the time-out.
	std::vector<unsigned char> reply;
	for (int i = 0; i < 10; i++)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(500));
		reply = Exchange(PortOf(server), PingRequest(ID_PING));
		// 26 is the 21 echoed bytes plus the 5 of "awake".
		EXPECT_EQ(reply.size(), 26u) << "after " << (i + 1) * 500 << " ms";
	}
	// After 5 s with no Receive calls, nothing waits, the connection is still up, and a later
	// message still arrives.
	std::vector<Msg> got = Drain(server.get());
	EXPECT_TRUE(got.empty());
	EXPECT_EQ(server->NumberOfConnections(), 1);
	const char raw[] = {char(ID_USER_PACKET_ENUM)};
	client->Send(raw, 1, HIGH_PRIORITY, RELIABLE, 0, Loopback(PortOf(server)), false);
	EXPECT_TRUE(WaitFor(server.get(), ID_USER_PACKET_ENUM));
}
