// Starting the network game: connection limit, password, time-out, the
// listening address and what a failed listen says.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "WorldFixture.h"
#include "startupchecks.h"

namespace
{

// A UDP port on 127.0.0.1 that was free a moment ago.
unsigned short FreeLoopbackPort()
{
	// Binding to port 0 lets the system pick a free port, which getsockname reports. The socket is
	// closed again, so the port is only likely to stay free, and 0 comes back when bind or
	// getsockname fails.
	int s = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof(address);
	unsigned short port = 0;
	if (bind(s, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
	    getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) == 0)
		port = ntohs(address.sin_port);
	close(s);
	return port;
}

class NetGameTest : public WorldTest
{
};

} // namespace

TEST_F(NetGameTest, ConnectionLimitIsThePlayerLimitCappedAtOneHundred)
{
	struct Case
	{
		uint16_t maxPlayers;
		unsigned short limit;
	} cases[] = {{150, 100}, {101, 100}, {100, 100}, {50, 50}, {1, 1}};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.maxPlayers);
		CNetGame game;
		ASSERT_TRUE(game.Init(c.maxPlayers, 0, nullptr, "127.0.0.1"));
		EXPECT_EQ(game.rakPeer->GetMaximumIncomingConnections(), c.limit);
	}
}

TEST_F(NetGameTest, PasswordIsRequiredOfConnections)
{
	g_netGame = new CNetGame;
	// Port 0 leaves the choice of port to the system, so the test reads the bound port back from
	// GetInternalID.
	ASSERT_TRUE(g_netGame->Init(8, 0, "secret", "127.0.0.1"));
	unsigned short port = g_netGame->rakPeer->GetInternalID().port;
	// "secre", a prefix of the password, is refused, so the whole password is compared and not
	// just its first characters; no password at all is refused as well.
	struct Case
	{
		const char *password;
		unsigned char outcome;
	} cases[] = {
	    {"wrong", ID_INVALID_PASSWORD},
	    {nullptr, ID_INVALID_PASSWORD},
	    {"secre", ID_INVALID_PASSWORD},
	    {"secret", ID_CONNECTION_REQUEST_ACCEPTED},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.password ? c.password : "(none)");
		EXPECT_EQ(ConnectOutcome(port, c.password), c.outcome);
	}
}

TEST_F(NetGameTest, SilentConnectionIsLostAfterTheThreeSecondTimeOut)
{
	StartNetGame();
	CTestClient &client = Connect();
	// Suspending the client's network thread for 8 seconds stops it from answering, so the server
	// sees silence longer than its time-out.
	client.peer->SuspendNetworkThread(8000);
	auto start = std::chrono::steady_clock::now();
	bool lost = false;
	// Polls the server's queue every 5 ms for up to 7 seconds, freeing each packet, until a
	// connection-lost packet turns up.
	while (!lost && std::chrono::steady_clock::now() - start < std::chrono::seconds(7))
	{
		while (Packet *p = g_netGame->rakPeer->Receive())
		{
			lost = lost || p->data[0] == ID_CONNECTION_LOST;
			g_netGame->rakPeer->DeallocatePacket(p);
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	auto elapsed = std::chrono::steady_clock::now() - start;
	ASSERT_TRUE(lost);
	// Far below the transport's own default of ten seconds.
	EXPECT_LT(elapsed, std::chrono::milliseconds(5000));
}

TEST_F(NetGameTest, ListensOnTheGivenAddressAndPort)
{
	unsigned short chosen = FreeLoopbackPort();
	ASSERT_NE(chosen, 0);
	g_netGame = new CNetGame;
	ASSERT_TRUE(g_netGame->Init(8, chosen, nullptr, "127.0.0.1"));
	SystemAddress local = g_netGame->rakPeer->GetInternalID();
	EXPECT_EQ(local.port, chosen);
	EXPECT_STREQ(local.ToString(false), "127.0.0.1");
	// Sets the fixture's port member so that the following Connect aims at the chosen port.
	port = chosen;
	EXPECT_TRUE(Connect().connected);

	// The port is taken now.
	CNetGame second;
	// A second game on the same address and port fails, and ListenError gives the errno of that
	// failed listen.
	EXPECT_FALSE(second.Init(8, chosen, nullptr, "127.0.0.1"));
	EXPECT_EQ(second.ListenError(), EADDRINUSE);
}

// The start-up's own test runs the others; these it cannot: no address set
// listens on every one, and a port below 1024 is the system's.
TEST(ListenFailure, NamesTheAddressPortAndReason)
{
	struct Case
	{
		const char *bindAddress;
		uint16_t port;
		int error;
		const char *line;
	} cases[] = {
	    {"", 4800, EADDRINUSE,
	     "Could not listen on UDP 0.0.0.0:4800 (Address already in use); the server is stopping."},
	    {"127.0.0.1", 80, EACCES, "Could not listen on UDP 127.0.0.1:80 (Permission denied); the server is stopping."},
	};
	for (const Case &c : cases)
		EXPECT_EQ(ListenFailureMessage(c.bindAddress, c.port, c.error), c.line);
}
