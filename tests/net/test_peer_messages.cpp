// Remote procedure calls and raw messages between real peers on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "PeerFixture.h"
#include "net/BitStream.h"
#include "net/peer/PeerHelpers.h"

namespace
{
struct Seen
{
	std::string name;
	BitSize_t bits = 0;
	std::vector<unsigned char> bytes;
	std::thread::id thread;
	SystemAddress sender = UNASSIGNED_SYSTEM_ADDRESS;
};
std::vector<Seen> g_seen;

void Record(RPCParameters *params)
{
	Seen s;
	s.name = params->functionName;
	s.bits = params->numberOfBitsOfData;
	if (params->input)
		s.bytes.assign(params->input, params->input + (params->numberOfBitsOfData + 7) / 8);
	s.thread = std::this_thread::get_id();
	s.sender = params->sender;
	g_seen.push_back(s);
}

// A server with n connected clients.
struct Room
{
	PeerPtr server;
	std::vector<PeerPtr> clients;
	std::vector<SystemAddress> addresses; // the server's view of each client

	explicit Room(int n)
	{
		g_seen.clear();
		server = StartServer(8);
		for (int i = 0; i < n; i++)
		{
			clients.push_back(StartClient());
			Msg incoming;
			clients.back()->Connect("127.0.0.1", PortOf(server), nullptr, 0);
			WaitFor(clients.back().get(), ID_CONNECTION_REQUEST_ACCEPTED);
			WaitFor(server.get(), ID_NEW_INCOMING_CONNECTION, &incoming);
			addresses.push_back(incoming.address);
		}
	}
	SystemAddress ServerAddress() const { return Loopback(PortOf(server)); }
};
} // namespace

TEST(PeerRpc, PayloadBitsArriveExactly)
{
	Room room(1);
	room.server->RegisterAsRemoteProcedureCall("Probe", Record);
	RakNet::BitStream thirteen;
	thirteen.WriteBits(reinterpret_cast<const unsigned char *>("\xAB\x1F"), 13, true);
	std::vector<unsigned char> big(6433);
	for (size_t i = 0; i < big.size(); i++)
		big[i] = (unsigned char)(i * 7 + 3);
	RakNet::BitStream large;
	large.Write(reinterpret_cast<const char *>(big.data()), unsigned(big.size()));

	RakPeerInterface *client = room.clients[0].get();
	client->RPC("Probe", nullptr, 0, HIGH_PRIORITY, RELIABLE, 0, room.ServerAddress(), false);
	client->RPC("Probe", &thirteen, HIGH_PRIORITY, RELIABLE, 0, room.ServerAddress(), false);
	client->RPC("Probe", &large, HIGH_PRIORITY, RELIABLE, 0, room.ServerAddress(), false);
	Collect(room.server.get(), 300);

	ASSERT_EQ(g_seen.size(), 3u);
	EXPECT_EQ(g_seen[0].bits, 0u);
	EXPECT_TRUE(g_seen[0].bytes.empty());
	EXPECT_EQ(g_seen[1].bits, 13u);
	EXPECT_EQ(g_seen[1].bytes, std::vector<unsigned char>({0xAB, 0xF8}));
	EXPECT_EQ(g_seen[2].bits, 6433u * 8);
	EXPECT_EQ(g_seen[2].bytes, big);
	EXPECT_EQ(g_seen[2].sender, room.addresses[0]);
}

TEST(PeerRpc, HandlerRunsInsideReceiveBeforeLaterMessages)
{
	Room room(1);
	room.server->RegisterAsRemoteProcedureCall("First", Record);
	RakPeerInterface *client = room.clients[0].get();
	client->RPC("Unknown", "\x01", 8, HIGH_PRIORITY, RELIABLE, 0, room.ServerAddress(), false);
	client->RPC("First", "\x02", 8, HIGH_PRIORITY, RELIABLE, 0, room.ServerAddress(), false);
	const char raw[] = {char(ID_USER_PACKET_ENUM + 5), 9};
	client->Send(raw, 2, HIGH_PRIORITY, RELIABLE, 0, room.ServerAddress(), false);

	Msg after;
	ASSERT_TRUE(WaitFor(room.server.get(), ID_USER_PACKET_ENUM + 5, &after));
	// By the time the raw message is handed out, the handler has run, here.
	ASSERT_EQ(g_seen.size(), 1u);
	EXPECT_EQ(g_seen[0].name, "First");
	EXPECT_EQ(g_seen[0].thread, std::this_thread::get_id());

	room.server->UnregisterAsRemoteProcedureCall("First");
	client->RPC("First", "\x03", 8, HIGH_PRIORITY, RELIABLE, 0, room.ServerAddress(), false);
	EXPECT_TRUE(Collect(room.server.get(), 200).empty());
	EXPECT_EQ(g_seen.size(), 1u);
}

TEST(PeerRpc, UnhandledHandlerSeesEveryUnknownName)
{
	Room room(1);
	room.server->SetUnhandledRPCHandler(Record);
	room.clients[0]->RPC("Anything", "\x80", 1, HIGH_PRIORITY, RELIABLE, 0, room.ServerAddress(), false);
	Collect(room.server.get(), 200);
	ASSERT_EQ(g_seen.size(), 1u);
	EXPECT_EQ(g_seen[0].name, "Anything");
	EXPECT_EQ(g_seen[0].bits, 1u);
}

TEST(PeerRpc, TargetsReachExactlyTheRightConnections)
{
	struct Case
	{
		const char *name;
		int target; // index into the room, or -1 for unassigned
		bool broadcast;
		std::vector<bool> reached;
	};
	const Case cases[] = {
	    {"ToThePlayer", 1, false, {false, true, false}},
	    {"ToAll", -1, true, {true, true, true}},
	    {"ToAllButThePlayer", 1, true, {true, false, true}},
	};
	Room room(3);
	for (const Case &c : cases)
	{
		for (auto &client : room.clients)
			client->RegisterAsRemoteProcedureCall(c.name, Record);
		SystemAddress target = c.target < 0 ? UNASSIGNED_SYSTEM_ADDRESS : room.addresses[size_t(c.target)];
		room.server->RPC(c.name, "\x42", 8, HIGH_PRIORITY, RELIABLE, 0, target, c.broadcast);
		for (size_t i = 0; i < room.clients.size(); i++)
		{
			g_seen.clear();
			Collect(room.clients[i].get(), 150);
			EXPECT_EQ(g_seen.size(), c.reached[i] ? 1u : 0u) << c.name << " client " << i;
		}
	}
}

TEST(PeerSend, ReliableMessagesArriveInOrder)
{
	Room room(1);
	const int kCount = 500;
	for (int i = 0; i < kCount; i++)
	{
		const char msg[] = {char(ID_USER_PACKET_ENUM), char(i & 0xFF), char(i >> 8)};
		room.clients[0]->Send(msg, 3, HIGH_PRIORITY, RELIABLE_ORDERED, 0, room.ServerAddress(), false);
	}
	std::vector<Msg> got;
	for (int round = 0; round < 200 && int(got.size()) < kCount; round++)
	{
		std::vector<Msg> more = Collect(room.server.get(), 10);
		got.insert(got.end(), more.begin(), more.end());
	}
	ASSERT_EQ(int(got.size()), kCount);
	for (int i = 0; i < kCount; i++)
		ASSERT_EQ(got[size_t(i)].bytes[1] | got[size_t(i)].bytes[2] << 8, i);
}

TEST(PeerSend, SequencedMessagesNeverGoBackwards)
{
	Room room(1);
	const int kCount = 2000;
	for (int i = 0; i < kCount; i++)
	{
		const char msg[] = {char(ID_USER_PACKET_ENUM), char(i & 0xFF), char(i >> 8)};
		room.server->Send(msg, 3, HIGH_PRIORITY, UNRELIABLE_SEQUENCED, 0, room.addresses[0], false);
		if (i % 100 == 0)
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	std::vector<Msg> got = Collect(room.clients[0].get(), 300);
	ASSERT_FALSE(got.empty());
	int last = -1;
	for (const Msg &m : got)
	{
		int n = m.bytes[1] | m.bytes[2] << 8;
		EXPECT_GT(n, last);
		last = n;
	}
}

// The layer's own messages and the program's notices never reach the
// program from a peer, bare or behind a time stamp; a bare disconnection
// notice inside a connection is the wire's real goodbye.
TEST(PeerSend, ForgedConnectionNoticesAreDropped)
{
	Room room(1);
	for (unsigned char id : {ID_NEW_INCOMING_CONNECTION, ID_CONNECTION_LOST, ID_CONNECTION_REQUEST_ACCEPTED,
	                         ID_INVALID_PASSWORD, ID_CONNECTION_ATTEMPT_FAILED, ID_MODIFIED_PACKET})
		room.clients[0]->Send(reinterpret_cast<const char *>(&id), 1, HIGH_PRIORITY, RELIABLE, 0, room.ServerAddress(),
		                      false);
	for (unsigned char id : {ID_DISCONNECTION_NOTIFICATION, ID_CONNECTION_LOST, ID_NEW_INCOMING_CONNECTION,
	                         ID_INVALID_PASSWORD, ID_CONNECTED_PONG})
	{
		const char stampedNotice[] = {char(ID_TIMESTAMP), 0, 0, 0, 0, char(id)};
		room.clients[0]->Send(stampedNotice, sizeof(stampedNotice), HIGH_PRIORITY, RELIABLE, 0, room.ServerAddress(),
		                      false);
	}
	const char timeStamped[] = {char(ID_TIMESTAMP), 0, 0, 0, 0, char(ID_USER_PACKET_ENUM + 9)};
	room.clients[0]->Send(timeStamped, 6, HIGH_PRIORITY, RELIABLE, 0, room.ServerAddress(), false);
	std::vector<Msg> got = Collect(room.server.get(), 200);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].id, ID_TIMESTAMP);
	EXPECT_EQ(room.server->NumberOfConnections(), 1);

	const unsigned char bye = ID_DISCONNECTION_NOTIFICATION;
	room.clients[0]->Send(reinterpret_cast<const char *>(&bye), 1, HIGH_PRIORITY, RELIABLE_ORDERED, 0,
	                      room.ServerAddress(), false);
	EXPECT_TRUE(WaitFor(room.server.get(), ID_DISCONNECTION_NOTIFICATION));
}

TEST(PeerSend, RepliesLeaveWithoutWaitingForTheNetworkCycle)
{
	// A slow network thread: only the flush after Receive can make the reply
	// quick.
	PeerPtr server(RakNetworkFactory::GetRakPeerInterface());
	server->SetMaximumIncomingConnections(2);
	SocketDescriptor socket(0, "127.0.0.1");
	ASSERT_TRUE(server->Startup(2, 200, &socket, 1));
	PeerPtr client = StartClient();
	ASSERT_GE(ConnectPair(server.get(), PortOf(server), client.get()), 0);
	Msg incoming;
	const char ask[] = {char(ID_USER_PACKET_ENUM)};
	int fast = 0;
	for (int i = 0; i < 5; i++)
	{
		client->Send(ask, 1, HIGH_PRIORITY, RELIABLE, 0, Loopback(PortOf(server)), false);
		ASSERT_TRUE(WaitFor(server.get(), ID_USER_PACKET_ENUM, &incoming, 2000));
		const char reply[] = {char(ID_USER_PACKET_ENUM + 1)};
		server->Send(reply, 1, HIGH_PRIORITY, RELIABLE, 0, incoming.address, false);
		auto sent = std::chrono::steady_clock::now();
		EXPECT_EQ(server->Receive(), nullptr);
		ASSERT_TRUE(WaitFor(client.get(), ID_USER_PACKET_ENUM + 1, nullptr, 2000));
		fast += std::chrono::steady_clock::now() - sent < std::chrono::milliseconds(50);
	}
	EXPECT_GE(fast, 4);
}

// The batched send reaches exactly the listed connections; an index without
// a connection, or beyond the limit, is skipped.
TEST(PeerSend, ListedIndicesReachExactlyThoseConnections)
{
	Room room(3);
	std::vector<SystemIndex> listed;
	for (size_t i : {size_t(0), size_t(2)})
		listed.push_back(SystemIndex(room.server->GetIndexFromSystemAddress(room.addresses[i])));
	listed.push_back(7);     // no connection there
	listed.push_back(60000); // beyond the limit
	RakNet::BitStream message;
	message.Write(uint8_t(ID_USER_PACKET_ENUM));
	message.Write(uint32_t(0x12345678));
	EXPECT_TRUE(room.server->Send(&message, HIGH_PRIORITY, RELIABLE, 0, listed.data(), unsigned(listed.size())));
	const bool reached[] = {true, false, true};
	for (size_t i = 0; i < room.clients.size(); i++)
	{
		std::vector<Msg> got = Collect(room.clients[i].get(), 150);
		size_t count = 0;
		for (const Msg &m : got)
			count += m.id == ID_USER_PACKET_ENUM && m.bytes.size() == 5;
		EXPECT_EQ(count, reached[i] ? 1u : 0u) << "client " << i;
	}
	SystemIndex none = 7;
	EXPECT_FALSE(room.server->Send(&message, HIGH_PRIORITY, RELIABLE, 0, &none, 1));
}

// A client's messages waiting for a server that does not take them are
// bounded: past the bound the client is cut off with notice, what came
// before it is delivered, and the log names the bound. A server's to its
// client may be many times more: a whole world download arrives at once.
TEST(PeerReceive, WhatAClientMayHaveWaitingIsBoundedAndAServersMayBeMore)
{
	Room room(1);
	const int kBeyond = 1100;
	const std::vector<unsigned char> message = {ID_USER_PACKET_ENUM, 1, 2, 3};
	auto send = [&](RakPeerInterface *from, const SystemAddress &to) {
		for (int i = 0; i < kBeyond; i++)
		{
			ASSERT_TRUE(from->Send(reinterpret_cast<const char *>(message.data()), int(message.size()), HIGH_PRIORITY,
			                       RELIABLE_ORDERED, 0, to, false));
			if (i % 100 == 0)
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		// Everything arrives before anyone takes it.
		std::this_thread::sleep_for(std::chrono::milliseconds(1500));
	};

	send(room.server.get(), room.addresses[0]);
	size_t fromServer = 0;
	for (const Msg &m : Collect(room.clients[0].get(), 200))
		fromServer += m.id == ID_USER_PACKET_ENUM;
	EXPECT_EQ(fromServer, size_t(kBeyond)) << "a server's messages were cut at the bound";

	send(room.clients[0].get(), room.ServerAddress());
	std::vector<Msg> atServer;
	ASSERT_TRUE(WaitFor(room.server.get(), ID_CONNECTION_LOST, nullptr, 3000, &atServer));
	EXPECT_EQ(atServer.size(), 1024u) << "delivered up to the bound before the end";
	EXPECT_TRUE(WaitFor(room.clients[0].get(), ID_DISCONNECTION_NOTIFICATION, nullptr, 1000))
	    << "the client was not told";
	std::vector<std::string> lines;
	room.server->TakeLogLines(lines);
	std::string line = std::string("Connection from ") + room.addresses[0].ToString(true) +
	                   " cut off: more than 1024 messages or 256 KiB waiting to be handled.";
	EXPECT_EQ(lines, std::vector<std::string>({line}));
}

// A program that waits for messages runs the network cycles itself; while it
// is busy elsewhere the network thread runs them: what a client sends meanwhile
// is read and waiting when the program comes back, and nothing is lost or
// out of order either way.
TEST(PeerReceive, CyclesRunWhetherTheProgramWaitsOrIsBusy)
{
	Room room(1);
	RakPeerInterface *server = room.server.get();
	RakPeerInterface *client = room.clients[0].get();
	const int kMessages = 120;
	const auto kGap = std::chrono::milliseconds(5);
	std::atomic<int> sent{0};
	std::thread sender([&] {
		for (int i = 0; i < kMessages; i++)
		{
			const unsigned char m[] = {ID_USER_PACKET_ENUM, (unsigned char)i};
			client->Send(reinterpret_cast<const char *>(m), 2, HIGH_PRIORITY, RELIABLE_ORDERED, 0, room.ServerAddress(),
			             false);
			sent = i + 1;
			std::this_thread::sleep_for(kGap);
		}
	});
	std::vector<int> numbers;
	auto take = [&](const std::vector<Msg> &messages) {
		for (const Msg &m : messages)
			if (m.id == ID_USER_PACKET_ENUM && m.bytes.size() == 2)
				numbers.push_back(m.bytes[1]);
	};
	// Waiting: the first 40 (200 ms) arrive as they are sent.
	auto waitUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
	while (numbers.size() < 40 && std::chrono::steady_clock::now() < waitUntil)
		if (server->WaitForMessage(10))
			take(Drain(server));
	ASSERT_GE(numbers.size(), 40u);
	// Busy for 300 ms: what came in its first half is read already (the
	// rest may still be on its way).
	int atStart = sent;
	std::this_thread::sleep_for(std::chrono::milliseconds(150));
	int atHalf = sent;
	std::this_thread::sleep_for(std::chrono::milliseconds(150));
	take(Drain(server));
	EXPECT_GT(atHalf, atStart);
	EXPECT_GE(numbers.size(), size_t(atHalf)) << "read while the program was busy";
	sender.join();
	auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
	while (numbers.size() < size_t(kMessages) && std::chrono::steady_clock::now() < end)
		if (server->WaitForMessage(10))
			take(Drain(server));
	ASSERT_EQ(numbers.size(), size_t(kMessages));
	for (int i = 0; i < kMessages; i++)
		EXPECT_EQ(numbers[size_t(i)], i);
}

// The network cycle keeps its 5 ms under a game's load and comes sooner once
// datagrams arrive fast enough to fill the socket's buffer in one sleep.
TEST(PeerCycles, ComeSoonerOnlyWhenASleepWouldLetTooManyArrive)
{
	using std::chrono::microseconds;
	using std::chrono::milliseconds;
	const unsigned int kLimit = 1024;
	struct Case
	{
		const char *what;
		unsigned int read;
		microseconds sinceLast, wait;
	} cases[] = {
	    {"nothing read", 0, microseconds(5000), microseconds(5000)},
	    {"a hundred players' relays", 40, microseconds(5000), microseconds(5000)},
	    {"a few just after the other thread's cycle", 40, microseconds(100), microseconds(5000)},
	    {"a quarter of the limit at once", 256, microseconds(100), microseconds(400)},
	    {"the limit in a cycle", 1024, microseconds(5000), microseconds(5000)},
	    {"twice the limit", 2048, microseconds(5000), microseconds(2500)},
	    {"a flood after a sleep", 4096, microseconds(5000), microseconds(1250)},
	    {"a flood read back to back", 1024, microseconds(1000), microseconds(1000)},
	    {"a burst after a long idle", 2048, microseconds(50000), microseconds(5000)},
	};
	for (const Case &c : cases)
		EXPECT_EQ(PeerHelpers::CycleWait(c.read, c.sinceLast, milliseconds(5), kLimit), c.wait) << c.what;
}
