// The packet loop: leaving players, time-stamped messages, and the early
// stop at a connection that is no player.
#include <arpa/inet.h>

#include <algorithm>

#include "PlayersFixture.h"
#include "net/MessageIdentifiers.h"

namespace
{

// What the script's disconnect handler saw, through a function of ours.
struct CLeaving
{
	bool called = false;
	bool present = false;
	std::string name;
	int reason = -1;
};
CLeaving s_leaving;

int RecordLeaving(lua_State *L)
{
	unsigned int id = unsigned(lua_tointeger(L, 1));
	s_leaving.called = true;
	s_leaving.present = g_netGame->playerPool->IsPresent(id);
	s_leaving.name = g_netGame->playerPool->GetName(id);
	s_leaving.reason = int(lua_tointeger(L, 2));
	return 0;
}

const char *const kLeavingScript = "function onPlayerDisconnect(playerid, reason)\n"
                                   "  recordLeaving(playerid, reason)\n"
                                   "  outputConsole('leaving ' .. playerid .. ' ' .. reason)\n"
                                   "end\n";

class PacketLoopTest : public PlayersTest
{
protected:
	// Lets every notice of the connections made so far pass, then forgets
	// what the clients received.
	void Settle()
	{
		Run(100);
		for (auto &c : clients)
			c->inbox.clear();
	}

	std::string PingReply()
	{
		char *data = nullptr;
		unsigned int length = 0;
		g_netGame->rakPeer->GetOfflinePingResponse(&data, &length);
		return std::string(data, length);
	}
};

} // namespace

TEST_F(PacketLoopTest, LeavingPlayersAreAnnouncedAfterTheScriptSawThem)
{
	StartServer(kLeavingScript);
	lua_register(g_scriptHost->GetState(), "recordLeaving", RecordLeaving);
	CTestPlayer observer = AddPlayer("Observer");
	struct Case
	{
		const char *name;
		bool timesOut;
		bool withScript;
		const char *text;
		uint8_t reason;
	} cases[] = {
	    {"Quitter", false, true, "Quit", 1},
	    {"Sleeper", true, true, "Timed Out", 0},
	    {"Scriptless", false, false, "Quit", 1},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.name);
		CTestPlayer leaver = AddPlayer(c.name);
		Settle();
		UpdateOfflinePingResponse();
		ASSERT_NE(PingReply().find(std::string("@") + c.name + "#"), std::string::npos);
		if (!c.withScript)
		{
			delete g_scriptHost;
			g_scriptHost = nullptr;
		}
		s_leaving = CLeaving();
		auto start = std::chrono::steady_clock::now();
		if (c.timesOut)
			leaver.client.client.Silent(6000);
		else
			leaver.client.client.Disconnect();

		auto notice = AwaitRpc(observer.client, "PlayerDisconnect", 7000);
		ASSERT_TRUE(notice.has_value());
		auto elapsed = std::chrono::steady_clock::now() - start;
		auto in = Reader(*notice);
		uint8_t id = 0xFF, reason = 0xFF;
		in->ReadCompressed(id);
		in->ReadCompressed(reason);
		EXPECT_EQ(id, leaver.id);
		EXPECT_EQ(reason, c.reason);
		if (c.timesOut)
		{
			// The silence may begin up to one of the transport's 100 ms
			// pings after the last message the server had.
			EXPECT_GE(elapsed, std::chrono::milliseconds(2900));
		}
		EXPECT_FALSE(g_netGame->playerPool->IsPresent(leaver.id));
		EXPECT_EQ(PingReply().find(std::string("@") + c.name + "#"), std::string::npos) << "reply rebuilt";

		std::string log = Log();
		std::string leave = std::string("[LEAVE] ") + c.name + " has left the server. [" + c.text + "]";
		size_t leaveAt = log.find(leave);
		ASSERT_NE(leaveAt, std::string::npos) << leave;
		EXPECT_EQ(s_leaving.called, c.withScript);
		if (!c.withScript)
			continue;
		EXPECT_EQ(s_leaving.name, c.name);
		EXPECT_TRUE(s_leaving.present);
		EXPECT_EQ(s_leaving.reason, c.reason);
		std::string console = "[CONSOLE] leaving " + std::to_string(leaver.id) + " " + std::to_string(c.reason);
		size_t consoleAt = log.find(console);
		ASSERT_NE(consoleAt, std::string::npos) << console;
		EXPECT_LT(consoleAt, leaveAt) << "the script runs before the slot is freed";
	}
}

// A player cut off for passing a bound of what arrives (here: more waiting
// for the game than a connection may have) is told with the notice; the
// game sees a time-out (reason 0) as for a lost player, and the log names
// the bound before the script and the pool see the leave, whenever the
// peer's lines are otherwise taken.
TEST_F(PacketLoopTest, PlayerCutOffForABoundIsToldAndTheBoundIsLoggedBeforeTheLeave)
{
	StartServer(kLeavingScript);
	lua_register(g_scriptHost->GetState(), "recordLeaving", RecordLeaving);
	CTestPlayer observer = AddPlayer("Observer");
	CTestPlayer flooder = AddPlayer("Flooder");
	Settle();
	s_leaving = CLeaving();
	std::string address = g_netGame->rakPeer->GetSystemAddressFromIndex(flooder.id).ToString(true);

	// The main loop takes nothing meanwhile: the messages wait for it.
	const unsigned char kUnknownId = 250;
	for (int i = 0; i < 1100; i++)
		ASSERT_TRUE(SendRaw(flooder, {kUnknownId, uint8_t(i)}));
	PollOnly(500);
	ASSERT_TRUE(AwaitRpc(observer.client, "PlayerDisconnect", 3000).has_value());
	EXPECT_TRUE(s_leaving.called);
	EXPECT_EQ(s_leaving.reason, 0);
	EXPECT_TRUE(AwaitKind(flooder.client, CClientEvent::kDisconnected, 1000).has_value()) << "the flooder was not told";

	std::string log = Log();
	std::string cut =
	    "Connection from " + address + " cut off: more than 1024 messages or 256 KiB waiting to be handled.";
	std::string console = "[CONSOLE] leaving " + std::to_string(flooder.id) + " 0";
	std::string leave = "[LEAVE] Flooder has left the server. [Timed Out]";
	size_t cutAt = log.find(cut), consoleAt = log.find(console), leaveAt = log.find(leave);
	ASSERT_NE(cutAt, std::string::npos) << log;
	ASSERT_NE(consoleAt, std::string::npos) << log;
	ASSERT_NE(leaveAt, std::string::npos) << log;
	EXPECT_LT(cutAt, consoleAt);
	EXPECT_LT(consoleAt, leaveAt);
	EXPECT_EQ(log.find(cut, cutAt + 1), std::string::npos) << "logged twice";
}

// The record of a relay [id][cu8 sender][record].
std::vector<unsigned char> RelayedRecord(CClientEvent &e, size_t size)
{
	RakNet::BitStream in(e.bytes.data(), unsigned(e.bytes.size()), false);
	uint8_t id = 0, from = 0;
	in.Read(id);
	in.ReadCompressed(from);
	std::vector<unsigned char> record(size);
	in.Read(reinterpret_cast<char *>(record.data()), unsigned(size));
	return record;
}

TEST_F(PacketLoopTest, TimeStampedMessagesAreDispatchedByTheirInnerIdentifier)
{
	StartServer();
	CTestPlayer sender = AddPlayer("Sender");
	CTestPlayer receiver = AddPlayer("Receiver");
	Spawn(sender, 0.0f, 0.0f);
	Spawn(receiver, 5.0f, 5.0f);
	Settle();

	std::vector<unsigned char> longer = {ID_TIMESTAMP, 1, 2, 3, 4, ID_ONFOOT_SYNC};
	std::vector<unsigned char> tail = Pattern(ONFOOT_SYNC_SIZE - 5, 0x40);
	// The stored position comes from these bytes: keep the sender near, so
	// that the next relay is not left to the one-in-eight rule.
	std::fill(tail.begin(), tail.begin() + 5, 0);
	longer.insert(longer.end(), tail.begin(), tail.end());
	struct Case
	{
		const char *what;
		std::vector<unsigned char> message;
		bool relayed;
		// The time's bytes are the start of the payload.
		std::vector<unsigned char> payload;
	} cases[] = {
	    {"5 bytes: no identifier", {ID_TIMESTAMP, 1, 2, 3, 4}, false, {}},
	    {"6 bytes", {ID_TIMESTAMP, 1, 2, 3, 4, ID_ONFOOT_SYNC}, true, std::vector<unsigned char>(ONFOOT_SYNC_SIZE, 0)},
	    {"a whole record", longer, true, std::vector<unsigned char>(longer.begin() + 1, longer.end())},
	    {"a forged quit", {ID_TIMESTAMP, 1, 2, 3, 4, ID_DISCONNECTION_NOTIFICATION}, false, {}},
	    {"a forged loss", {ID_TIMESTAMP, 1, 2, 3, 4, ID_CONNECTION_LOST}, false, {}},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.what);
		// A plain message behind it shows that the loop has got past it. A
		// relayed one goes first on its own: a newer relay of the same player
		// would replace it while it waits.
		std::vector<unsigned char> marker = OnFootRecord({0.0f, 0.0f, 77.0f, 0.0f, 1, 2, 3, 4});
		ASSERT_TRUE(SendRaw(sender, c.message));
		if (c.relayed)
		{
			auto first = AwaitRaw(receiver.client, ID_ONFOOT_SYNC);
			ASSERT_TRUE(first.has_value());
			// The transport shifts a carried time to the server's clock, as
			// the library does; the rest of the record is relayed unchanged.
			std::vector<unsigned char> expected = c.payload;
			const size_t kTimeBytes = 4;
			std::vector<unsigned char> relayed = RelayedRecord(*first, expected.size());
			std::copy_n(relayed.begin(), kTimeBytes, expected.begin());
			ExpectRecordRelay(*first, ID_ONFOOT_SYNC, sender.id, expected);
		}
		ASSERT_TRUE(SendRaw(sender, Message(ID_ONFOOT_SYNC, marker)));
		auto first = AwaitRaw(receiver.client, ID_ONFOOT_SYNC);
		ASSERT_TRUE(first.has_value());
		ExpectRecordRelay(*first, ID_ONFOOT_SYNC, sender.id, marker);
	}
	EXPECT_TRUE(g_netGame->playerPool->IsPresent(sender.id));
	EXPECT_EQ(Log().find("[LEAVE]"), std::string::npos);
}

TEST_F(PacketLoopTest, MessageFromAConnectionThatHasNotJoinedIsPassedOver)
{
	StartServer();
	CTestPlayer sender = AddPlayer("Sender");
	CTestClient &stranger = Connect();
	Settle();

	ASSERT_TRUE(stranger.client.SendRaw(RELIABLE, OnFootAt(1.0f, 1.0f)));
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	ASSERT_TRUE(SendRaw(sender, OnFootAt(123.0f, 0.0f)));
	std::this_thread::sleep_for(std::chrono::milliseconds(100));

	g_netGame->UpdateNetwork();
	EXPECT_EQ(float(Player(sender.id)->x), 123.0f) << "held back by the stranger's message";
}

TEST_F(PacketLoopTest, RelaysLeaveWithTheCycleWhenAStrangersMessageFollows)
{
	StartServer();
	CTestPlayer sender = AddPlayer("Sender");
	CTestPlayer receiver = AddPlayer("Receiver");
	CTestClient &stranger = Connect();
	Spawn(sender, 0.0f, 0.0f);
	Spawn(receiver, 5.0f, 5.0f);
	Settle();

	ASSERT_TRUE(SendRaw(sender, OnFootAt(0.0f, 0.0f)));
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	ASSERT_TRUE(stranger.client.SendRaw(RELIABLE, OnFootAt(1.0f, 1.0f)));
	std::this_thread::sleep_for(std::chrono::milliseconds(100));

	// With the network thread held, only the loop itself can send the relay.
	g_netGame->rakPeer->SuspendNetworkThread(1500);
	g_netGame->UpdateNetwork();
	PollOnly(500);
	EXPECT_EQ(TakeRaw(receiver.client, ID_ONFOOT_SYNC).size(), 1u);
}

// A newcomer accepted while a leaver's disconnect handler runs must not
// inherit the leaver's index, nor what the handler sends to the leaver.
TEST_F(PacketLoopTest, LeaversIndexStaysTakenWhileItsDisconnectHandlerRuns)
{
	StartServer("function onPlayerDisconnect(id, reason)\n"
	            "  delay(300)\n"
	            "  outputChatBox('bye ' .. getPlayerName(id), 0xFFFFFFFF, id)\n"
	            "  setPlayerPos(id, 1, 2, 3)\n"
	            "  leaverIP = getPlayerIP(id)\n"
	            "end\n");
	CTestPlayer leaver = AddPlayer("Leaver");
	Settle();
	leaver.client.client.Disconnect();
	// The notice waits for the program; the newcomer comes while it is being
	// handled.
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	CTestClient &newcomer = *clients.emplace_back(new CTestClient);
	newcomer.client.SetBindAddress("127.0.0.5");
	ASSERT_TRUE(newcomer.client.Connect("127.0.0.1", port));
	Step();
	ASSERT_TRUE(AwaitKind(newcomer, CClientEvent::kConnected).has_value());
	PollOnly(300);

	// The others hear that the leaver left; what was meant for the leaver
	// reaches nobody.
	for (const CClientEvent &e : newcomer.inbox)
		EXPECT_TRUE(e.rpcName != "OutputChatBox" && e.rpcName != "SetPlayerPos") << e.rpcName;
	int index = -1;
	for (int i = 0; i < int(MAX_PLAYERS); i++)
		if (g_netGame->rakPeer->GetSystemAddressFromIndex(i).binaryAddress == inet_addr("127.0.0.5"))
			index = i;
	EXPECT_GE(index, 0);
	EXPECT_NE(index, int(leaver.id));
	lua_getglobal(g_scriptHost->GetState(), "leaverIP");
	EXPECT_STREQ(lua_tostring(g_scriptHost->GetState(), -1), "127.0.0.1");
	lua_pop(g_scriptHost->GetState(), 1);
}
