// Connections between real peers on loopback: indices, refusals, ends.
#include <gtest/gtest.h>

#include "PeerFixture.h"
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/GetTime.h"

// A and b take 0 and 1. When a leaves, c gets the lowest free index, 0, while b keeps 1.
TEST(PeerIndex, LowestFreeIndexIsReusedAndStable)
{
	PeerPtr server = StartServer(4);
	ASSERT_TRUE(server);
	PeerPtr a = StartClient(), b = StartClient(), c = StartClient();
	EXPECT_EQ(ConnectPair(server.get(), PortOf(server), a.get()), 0);
	EXPECT_EQ(ConnectPair(server.get(), PortOf(server), b.get()), 1);

	// Closing with true makes the server see ID_DISCONNECTION_NOTIFICATION. The silent close in
	// PeerEnd gives no notice at all.
	a->CloseConnection(Loopback(PortOf(server)), true);
	Msg left;
	ASSERT_TRUE(WaitFor(server.get(), ID_DISCONNECTION_NOTIFICATION, &left));
	EXPECT_EQ(left.index, 0);
	EXPECT_EQ(ConnectPair(server.get(), PortOf(server), c.get()), 0);

	// The index keeps naming the same connection for its life.
	Msg fromB;
	// The first byte is the message id that WaitFor matches on. The rest is payload.
	const char hello[] = {char(ID_USER_PACKET_ENUM + 10), 'b'};
	b->Send(hello, 2, HIGH_PRIORITY, RELIABLE, 0, Loopback(PortOf(server)), false);
	ASSERT_TRUE(WaitFor(server.get(), ID_USER_PACKET_ENUM + 10, &fromB));
	EXPECT_EQ(fromB.index, 1);
	EXPECT_EQ(server->GetIndexFromSystemAddress(fromB.address), 1);
	EXPECT_EQ(server->GetSystemAddressFromIndex(1), fromB.address);
	// An unused slot maps to UNASSIGNED_SYSTEM_ADDRESS, and an unknown address maps to -1.
	EXPECT_EQ(server->GetSystemAddressFromIndex(3), UNASSIGNED_SYSTEM_ADDRESS);
	EXPECT_EQ(server->GetIndexFromSystemAddress(UNASSIGNED_SYSTEM_ADDRESS), -1);
}

// A client that asks for a connection and never sends its request: the
// open-connection reply must come, and nothing be held for it.
struct PendingHandshake
{
	int socket = -1;
	// Sends a two-byte open-connection request from a raw UDP socket and waits up to 1000 ms.
	// connected is true only if exactly two bytes came back starting with
	// ID_OPEN_CONNECTION_REPLY. The follow-up request is never sent, so the server is left with a
	// half-done handshake.
	explicit PendingHandshake(unsigned short port)
	{
		socket = BindLoopbackSocket();
		sockaddr_in to = LoopbackSockaddr(port);
		const unsigned char request[] = {ID_OPEN_CONNECTION_REQUEST, 0};
		sendto(socket, request, sizeof(request), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
		pollfd wait = {socket, POLLIN, 0};
		unsigned char reply[8] = {};
		// && short-circuits, so recv runs only once poll reports data and cannot block.
		connected = poll(&wait, 1, 1000) > 0 && recv(socket, reply, sizeof(reply), 0) == 2 &&
		            reply[0] == ID_OPEN_CONNECTION_REPLY;
	}
	~PendingHandshake() { close(socket); }
	bool connected = false;
};

// Two slots. B still gets index 1 despite the pending handshake. The third client is refused as
// full. After a leaves, later takes 0 and the count is 2, so the pending handshake held no slot.
TEST(PeerIndex, RefusedAndPendingConnectionsTakeNoIndex)
{
	PeerPtr server = StartServer(2);
	ASSERT_TRUE(server);
	PeerPtr a = StartClient(), b = StartClient(), full = StartClient(), later = StartClient();
	ASSERT_EQ(ConnectPair(server.get(), PortOf(server), a.get()), 0);
	PendingHandshake pending(PortOf(server));
	ASSERT_TRUE(pending.connected);
	ASSERT_EQ(ConnectPair(server.get(), PortOf(server), b.get()), 1);
	EXPECT_EQ(ConnectOutcome(full.get(), PortOf(server)), ID_NO_FREE_INCOMING_CONNECTIONS);

	a->CloseConnection(Loopback(PortOf(server)), true);
	ASSERT_TRUE(WaitFor(server.get(), ID_DISCONNECTION_NOTIFICATION));
	EXPECT_EQ(ConnectPair(server.get(), PortOf(server), later.get()), 0);
	EXPECT_EQ(server->NumberOfConnections(), 2);
}

// A null password means none is set or sent. A null ban means nothing is banned.
struct RefusalCase
{
	const char *name;
	const char *serverPassword;
	const char *clientPassword;
	const char *ban;
	unsigned char expected;
};

class PeerRefusal : public ::testing::TestWithParam<RefusalCase>
{
};

TEST_P(PeerRefusal, ClientHearsWhyAndServerProgramNothing)
{
	const RefusalCase &c = GetParam();
	PeerPtr server = StartServer(4, c.serverPassword);
	ASSERT_TRUE(server);
	if (c.ban)
		server->AddToBanList(c.ban);
	PeerPtr client = StartClient();
	EXPECT_EQ(ConnectOutcome(client.get(), PortOf(server), c.clientPassword), c.expected);
	// The refusal reaches only the client. The server's program gets no messages within 200 ms and
	// counts no connection.
	EXPECT_TRUE(Collect(server.get(), 200).empty());
	EXPECT_EQ(server->NumberOfConnections(), 0);
}

// The last case shows a ban wins over a wrong password. The lambda names each instance by its name
// field.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeerRefusal,
    ::testing::Values(RefusalCase{"WrongPassword", "secret", "guess", nullptr, ID_INVALID_PASSWORD},
                      RefusalCase{"MissingPassword", "secret", nullptr, nullptr, ID_INVALID_PASSWORD},
                      RefusalCase{"PasswordNotWanted", nullptr, "extra", nullptr, ID_INVALID_PASSWORD},
                      RefusalCase{"BannedExactly", nullptr, nullptr, "127.0.0.1", ID_CONNECTION_BANNED},
                      RefusalCase{"BannedByWildcard", nullptr, nullptr, "127.0.0.*", ID_CONNECTION_BANNED},
                      RefusalCase{"BannedWithWrongPassword", "secret", "guess", "127.0.0.1", ID_CONNECTION_BANNED}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

TEST(PeerBan, UnbannedClientConnectsAndOthersAreUntouched)
{
	PeerPtr server = StartServer(4);
	ASSERT_TRUE(server);
	server->AddToBanList("127.0.0.2");
	EXPECT_TRUE(server->IsBanned("127.0.0.2"));
	EXPECT_FALSE(server->IsBanned("127.0.0.20")); // no wildcard: exact text
	PeerPtr banned = StartClient("127.0.0.2"), other = StartClient("127.0.0.3");
	EXPECT_EQ(ConnectOutcome(banned.get(), PortOf(server)), ID_CONNECTION_BANNED);
	EXPECT_EQ(ConnectPair(server.get(), PortOf(server), other.get()), 0);

	server->RemoveFromBanList("127.0.0.2");
	EXPECT_FALSE(server->IsBanned("127.0.0.2"));
	// Index 1, because other still holds 0.
	EXPECT_EQ(ConnectPair(server.get(), PortOf(server), banned.get()), 1);
}

TEST(PeerBan, TimedBanExpiresAndClearEmpties)
{
	PeerPtr server = StartServer(2);
	ASSERT_TRUE(server);
	// The 100 ms ban on the wildcard is gone by 150 ms. The untimed ban lasts until ClearBanList.
	server->AddToBanList("10.0.0.*", 100);
	server->AddToBanList("10.1.0.1");
	EXPECT_TRUE(server->IsBanned("10.0.0.7"));
	std::this_thread::sleep_for(std::chrono::milliseconds(150));
	EXPECT_FALSE(server->IsBanned("10.0.0.7"));
	EXPECT_TRUE(server->IsBanned("10.1.0.1"));
	server->ClearBanList();
	EXPECT_FALSE(server->IsBanned("10.1.0.1"));
}

TEST(PeerEnd, CleanCloseIsNotifiedAndSilentCloseIsLost)
{
	PeerPtr server = StartServer(4);
	ASSERT_TRUE(server);
	PeerPtr quitter = StartClient(), dropped = StartClient();
	// A 1000 ms time-out for every connection of this peer. This sets the lower bound on how long
	// it takes to notice the silent close.
	dropped->SetTimeoutTime(1000, UNASSIGNED_SYSTEM_ADDRESS);
	ASSERT_EQ(ConnectPair(server.get(), PortOf(server), quitter.get()), 0);
	int droppedIndex = ConnectPair(server.get(), PortOf(server), dropped.get());
	ASSERT_EQ(droppedIndex, 1);

	quitter->CloseConnection(Loopback(PortOf(server)), true);
	Msg quit;
	ASSERT_TRUE(WaitFor(server.get(), ID_DISCONNECTION_NOTIFICATION, &quit));
	EXPECT_EQ(quit.index, 0);

	// What was sent before the close still arrives; then nothing more comes,
	// and the other side finds out by its own time-out. The closing side
	// hears nothing.
	const char last[] = {char(ID_USER_PACKET_ENUM + 1)};
	SystemAddress droppedAddress = server->GetSystemAddressFromIndex(droppedIndex);
	// Sent reliably, flushed, and given 50 ms to leave before the silent close. It must arrive
	// ahead of ID_CONNECTION_LOST.
	server->Send(last, 1, HIGH_PRIORITY, RELIABLE, 0, droppedAddress, false);
	server->Flush();
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	server->CloseConnection(droppedAddress, false);
	// After a silent close the address no longer maps to an index.
	EXPECT_EQ(server->GetIndexFromSystemAddress(droppedAddress), -1);
	std::vector<Msg> before;
	RakNetTime start = RakNet::GetTime();
	ASSERT_TRUE(WaitFor(dropped.get(), ID_CONNECTION_LOST, nullptr, 5000, &before));
	EXPECT_GT(RakNet::GetTime() - start, 1000u);
	EXPECT_LT(RakNet::GetTime() - start, 3500u);
	// Exactly one message came before the loss: the one sent before the close.
	ASSERT_EQ(before.size(), 1u);
	EXPECT_EQ(before[0].id, ID_USER_PACKET_ENUM + 1);
	EXPECT_TRUE(Collect(server.get(), 200).empty());
}

TEST(PeerEnd, SilentPeerIsLostAfterTheTimeOut)
{
	PeerPtr server = StartServer(2);
	ASSERT_TRUE(server);
	PeerPtr client = StartClient();
	ASSERT_EQ(ConnectPair(server.get(), PortOf(server), client.get()), 0);
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	RakNetTime start = RakNet::GetTime();
	// The client is silent for 6 s, longer than the wait, so only the server's time-out can end
	// the connection.
	client->SuspendNetworkThread(6000);
	Msg lost;
	ASSERT_TRUE(WaitFor(server.get(), ID_CONNECTION_LOST, &lost, 6000));
	RakNetTime elapsed = RakNet::GetTime() - start;
	// The loss must come 3 to 4.5 s after the client fell silent.
	EXPECT_GT(elapsed, 3000u);
	EXPECT_LT(elapsed, 4500u);
	EXPECT_EQ(lost.index, 0);
}

TEST(PeerEnd, ShutdownNotifiesTheOtherSide)
{
	PeerPtr server = StartServer(2);
	ASSERT_TRUE(server);
	PeerPtr client = StartClient();
	ASSERT_EQ(ConnectPair(server.get(), PortOf(server), client.get()), 0);
	client->Shutdown(100);
	// Shutdown leaves the peer inactive and tells the server, which sees a clean disconnection.
	EXPECT_FALSE(client->IsActive());
	EXPECT_TRUE(WaitFor(server.get(), ID_DISCONNECTION_NOTIFICATION));
}

TEST(PeerConnect, NoAnswerFailsAndAConnectedAddressIsRefused)
{
	PeerPtr server = StartServer(2);
	ASSERT_TRUE(server);
	unsigned short port = PortOf(server);
	PeerPtr client = StartClient();
	ASSERT_EQ(ConnectPair(server.get(), port, client.get()), 0);
	// A second Connect to an address that is already connected is refused at once.
	EXPECT_FALSE(client->Connect("127.0.0.1", port, nullptr, 0));
	// Destroying the server leaves nothing listening on port.
	server.reset();

	PeerPtr lonely(RakNetworkFactory::GetRakPeerInterface());
	lonely->SetTimeoutTime(500, UNASSIGNED_SYSTEM_ADDRESS);
	SocketDescriptor socket(0, "127.0.0.1");
	ASSERT_TRUE(lonely->Startup(1, 5, &socket, 1));
	// Eight requests half a second apart, as the library's clients do.
	EXPECT_EQ(ConnectOutcome(lonely.get(), port, nullptr, 6000), ID_CONNECTION_ATTEMPT_FAILED);
	// Only dotted addresses and localhost: nothing is looked up.
	EXPECT_FALSE(lonely->Connect("not-an-address", port, nullptr, 0));
	EXPECT_FALSE(lonely->Connect("127.0.0", port, nullptr, 0));
}

// A peer that never started keeps its settings. Calls that need a running peer give false, null or
// -1.
TEST(PeerIdle, NeverStartedPeerKeepsSettingsAndDropsSends)
{
	PeerPtr idle(RakNetworkFactory::GetRakPeerInterface());
	idle->SetIncomingPassword("pw", 2);
	idle->SetMaximumIncomingConnections(7);
	idle->SetTimeoutTime(3000, UNASSIGNED_SYSTEM_ADDRESS);
	idle->SetOfflinePingResponse("hello", 5);
	char *data = nullptr;
	unsigned int length = 0;
	idle->GetOfflinePingResponse(&data, &length);
	ASSERT_EQ(length, 5u);
	EXPECT_EQ(std::string(data, length), "hello");
	EXPECT_EQ(idle->GetMaximumIncomingConnections(), 7);

	RakNetTime start = RakNet::GetTime();
	const char raw[] = {char(ID_USER_PACKET_ENUM)};
	EXPECT_FALSE(idle->Send(raw, 1, HIGH_PRIORITY, RELIABLE, 0, UNASSIGNED_SYSTEM_ADDRESS, true));
	EXPECT_FALSE(idle->RPC("Name", nullptr, 0, HIGH_PRIORITY, RELIABLE, 0, UNASSIGNED_SYSTEM_ADDRESS, true));
	idle->CloseConnection(Loopback(1), false);
	EXPECT_EQ(idle->Receive(), nullptr);
	EXPECT_FALSE(idle->Connect("127.0.0.1", 1, nullptr, 0));
	EXPECT_EQ(idle->GetIndexFromSystemAddress(Loopback(1)), -1);
	EXPECT_EQ(idle->GetLastPing(Loopback(1)), -1);
	idle->Shutdown(500);
	// Shutdown(500) on a never-started peer returns in under 100 ms.
	EXPECT_LT(RakNet::GetTime() - start, 100u);

	// The settings it kept apply once it starts.
	SocketDescriptor socket(0, "127.0.0.1");
	ASSERT_TRUE(idle->Startup(2, 5, &socket, 1));
	PeerPtr client = StartClient();
	// The password set before Startup now refuses a client that sends none.
	EXPECT_EQ(ConnectOutcome(client.get(), PortOf(idle)), ID_INVALID_PASSWORD);
}

TEST(PeerStartup, BadBindAddressAndPortInUseFail)
{
	PeerPtr first = StartServer(2);
	ASSERT_TRUE(first);
	PeerPtr second(RakNetworkFactory::GetRakPeerInterface());
	SocketDescriptor same(PortOf(first), "127.0.0.1");
	// Fails because first already holds that port.
	EXPECT_FALSE(second->Startup(2, 5, &same, 1));
	SocketDescriptor bad(0, "not-an-address");
	EXPECT_FALSE(second->Startup(2, 5, &bad, 1));
	// A peer that has already started cannot start again.
	EXPECT_FALSE(first->Startup(2, 5, &same, 1)); // already started
}
