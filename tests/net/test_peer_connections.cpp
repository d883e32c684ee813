// Connections between real peers on loopback: indices, refusals, ends.
#include <gtest/gtest.h>

#include "PeerFixture.h"
#include <enet/enet.h>

#include "net/Framing.h"
#include "net/GetTime.h"

TEST(PeerIndex, LowestFreeIndexIsReusedAndStable)
{
	PeerPtr server = StartServer(4);
	ASSERT_TRUE(server);
	PeerPtr a = StartClient(), b = StartClient(), c = StartClient();
	EXPECT_EQ(ConnectPair(server.get(), PortOf(server), a.get()), 0);
	EXPECT_EQ(ConnectPair(server.get(), PortOf(server), b.get()), 1);

	a->CloseConnection(Loopback(PortOf(server)), true);
	Msg left;
	ASSERT_TRUE(WaitFor(server.get(), ID_DISCONNECTION_NOTIFICATION, &left));
	EXPECT_EQ(left.index, 0);
	EXPECT_EQ(ConnectPair(server.get(), PortOf(server), c.get()), 0);

	// The index keeps naming the same connection for its life.
	Msg fromB;
	const char hello[] = {char(ID_USER_PACKET_ENUM + 10), 'b'};
	b->Send(hello, 2, HIGH_PRIORITY, RELIABLE, 0, Loopback(PortOf(server)), false);
	ASSERT_TRUE(WaitFor(server.get(), ID_USER_PACKET_ENUM + 10, &fromB));
	EXPECT_EQ(fromB.index, 1);
	EXPECT_EQ(server->GetIndexFromSystemAddress(fromB.address), 1);
	EXPECT_EQ(server->GetSystemAddressFromIndex(1), fromB.address);
	EXPECT_EQ(server->GetSystemAddressFromIndex(3), UNASSIGNED_SYSTEM_ADDRESS);
	EXPECT_EQ(server->GetIndexFromSystemAddress(UNASSIGNED_SYSTEM_ADDRESS), -1);
}

// An ENet connection that never says hello: it holds a slot of the server's
// ENet host while its handshake is pending.
struct PendingHandshake
{
	ENetHost *host = nullptr;
	explicit PendingHandshake(unsigned short port)
	{
		ENetAddress local = {0, 0}, remote = {0, port};
		enet_address_set_host_ip(&local, "127.0.0.1");
		enet_address_set_host_ip(&remote, "127.0.0.1");
		host = enet_host_create(&local, 1, 2, 0, 0);
		enet_host_connect(host, &remote, 2, Framing::kProtocolMagic);
		ENetEvent event;
		for (int i = 0; i < 100 && !connected; i++)
			connected = enet_host_service(host, &event, 10) > 0 && event.type == ENET_EVENT_TYPE_CONNECT;
	}
	~PendingHandshake() { enet_host_destroy(host); }
	bool connected = false;
};

TEST(PeerIndex, RefusedAndPendingConnectionsTakeNoIndex)
{
	PeerPtr server = StartServer(2);
	ASSERT_TRUE(server);
	PeerPtr a = StartClient(), b = StartClient(), full = StartClient(), later = StartClient();
	ASSERT_EQ(ConnectPair(server.get(), PortOf(server), a.get()), 0);
	ASSERT_EQ(ConnectPair(server.get(), PortOf(server), b.get()), 1);
	EXPECT_EQ(ConnectOutcome(full.get(), PortOf(server)), ID_NO_FREE_INCOMING_CONNECTIONS);
	PendingHandshake pending(PortOf(server));
	ASSERT_TRUE(pending.connected);

	a->CloseConnection(Loopback(PortOf(server)), true);
	ASSERT_TRUE(WaitFor(server.get(), ID_DISCONNECTION_NOTIFICATION));
	EXPECT_EQ(ConnectPair(server.get(), PortOf(server), later.get()), 0);
	EXPECT_EQ(server->NumberOfConnections(), 2);
}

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
	EXPECT_TRUE(Collect(server.get(), 200).empty());
	EXPECT_EQ(server->NumberOfConnections(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeerRefusal,
    ::testing::Values(RefusalCase{"WrongPassword", "secret", "guess", nullptr, ID_INVALID_PASSWORD},
                      RefusalCase{"MissingPassword", "secret", nullptr, nullptr, ID_INVALID_PASSWORD},
                      RefusalCase{"PasswordNotWanted", nullptr, "extra", nullptr, ID_INVALID_PASSWORD},
                      RefusalCase{"BannedExactly", nullptr, nullptr, "127.0.0.1", ID_CONNECTION_BANNED},
                      RefusalCase{"BannedByWildcard", nullptr, nullptr, "127.0.0.*", ID_CONNECTION_BANNED},
                      RefusalCase{"BannedWithWrongPassword", "secret", "guess", "127.0.0.1",
                                  ID_CONNECTION_BANNED}),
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
	EXPECT_EQ(ConnectPair(server.get(), PortOf(server), banned.get()), 1);
}

TEST(PeerBan, TimedBanExpiresAndClearEmpties)
{
	PeerPtr server = StartServer(2);
	ASSERT_TRUE(server);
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
	ASSERT_EQ(ConnectPair(server.get(), PortOf(server), quitter.get()), 0);
	int droppedIndex = ConnectPair(server.get(), PortOf(server), dropped.get());
	ASSERT_EQ(droppedIndex, 1);

	quitter->CloseConnection(Loopback(PortOf(server)), true);
	Msg quit;
	ASSERT_TRUE(WaitFor(server.get(), ID_DISCONNECTION_NOTIFICATION, &quit));
	EXPECT_EQ(quit.index, 0);

	// What was queued before the close still arrives; then the connection is
	// lost at once, and the closing side hears nothing.
	const char last[] = {char(ID_USER_PACKET_ENUM + 1)};
	SystemAddress droppedAddress = server->GetSystemAddressFromIndex(droppedIndex);
	server->Send(last, 1, HIGH_PRIORITY, RELIABLE, 0, droppedAddress, false);
	server->CloseConnection(droppedAddress, false);
	EXPECT_EQ(server->GetIndexFromSystemAddress(droppedAddress), -1);
	std::vector<Msg> before;
	RakNetTime start = RakNet::GetTime();
	ASSERT_TRUE(WaitFor(dropped.get(), ID_CONNECTION_LOST, nullptr, 3000, &before));
	EXPECT_LT(RakNet::GetTime() - start, 1000u);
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
	client->SuspendNetworkThread(6000);
	Msg lost;
	ASSERT_TRUE(WaitFor(server.get(), ID_CONNECTION_LOST, &lost, 6000));
	RakNetTime elapsed = RakNet::GetTime() - start;
	EXPECT_GT(elapsed, 3000u);
	EXPECT_LT(elapsed, 3600u);
	EXPECT_EQ(lost.index, 0);
}

TEST(PeerEnd, ShutdownNotifiesTheOtherSide)
{
	PeerPtr server = StartServer(2);
	ASSERT_TRUE(server);
	PeerPtr client = StartClient();
	ASSERT_EQ(ConnectPair(server.get(), PortOf(server), client.get()), 0);
	client->Shutdown(100);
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
	EXPECT_FALSE(client->Connect("127.0.0.1", port, nullptr, 0));
	server.reset();

	PeerPtr lonely(RakNetworkFactory::GetRakPeerInterface());
	lonely->SetTimeoutTime(500, UNASSIGNED_SYSTEM_ADDRESS);
	SocketDescriptor socket(0, "127.0.0.1");
	ASSERT_TRUE(lonely->Startup(1, 5, &socket, 1));
	EXPECT_EQ(ConnectOutcome(lonely.get(), port, nullptr, 3000), ID_CONNECTION_ATTEMPT_FAILED);
	EXPECT_FALSE(lonely->Connect("no.such.host.invalid", port, nullptr, 0));
}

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
	EXPECT_LT(RakNet::GetTime() - start, 100u);

	// The settings it kept apply once it starts.
	SocketDescriptor socket(0, "127.0.0.1");
	ASSERT_TRUE(idle->Startup(2, 5, &socket, 1));
	PeerPtr client = StartClient();
	EXPECT_EQ(ConnectOutcome(client.get(), PortOf(idle)), ID_INVALID_PASSWORD);
}

TEST(PeerStartup, BadBindAddressAndPortInUseFail)
{
	PeerPtr first = StartServer(2);
	ASSERT_TRUE(first);
	PeerPtr second(RakNetworkFactory::GetRakPeerInterface());
	SocketDescriptor same(PortOf(first), "127.0.0.1");
	EXPECT_FALSE(second->Startup(2, 5, &same, 1));
	SocketDescriptor bad(0, "not-an-address");
	EXPECT_FALSE(second->Startup(2, 5, &bad, 1));
	EXPECT_FALSE(first->Startup(2, 5, &same, 1)); // already started
}
