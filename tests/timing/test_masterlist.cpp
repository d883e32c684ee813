// The master-list announcer of the real server against yox-masterlist, each
// stand-in on a loopback address of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "game/masterlist.h"
#include "net/MessageIdentifiers.h"
#include "net/wire/DatabaseWire.h"
#include "netgame/ServerFixture.h"
#include "support/ChildProcess.h"
#include "support/ServerProcess.h"

namespace
{

// A close without notice reaches a client only by its time-out: short here,
// for every client this binary makes or starts.
const bool kShortClientTimeout = setenv("YOX_CLIENT_TIMEOUT_MS", "1000", 1) == 0;

const std::string kBannerEnd = std::string(45, '_') + "\n\n\n";
const char *const kPassword = "h1dden-Pass";

// The announcer's environment for the servers this test starts.
class CMasterListEnvironment
{
public:
	CMasterListEnvironment(const char *host, const char *password)
	{
		setenv("YOX_MASTERLIST_HOST", host, 1);
		setenv("YOX_MASTERLIST_PASSWORD", password, 1);
	}
	~CMasterListEnvironment()
	{
		unsetenv("YOX_MASTERLIST_HOST");
		unsetenv("YOX_MASTERLIST_PASSWORD");
	}
};

std::unique_ptr<CChildProcess> StartStandIn(const char *address)
{
	return std::unique_ptr<CChildProcess>(new CChildProcess({BuiltProgram("yox-masterlist"), address}));
}

std::string NextLine(CChildProcess &standIn, int timeoutMs)
{
	std::optional<std::string> line = standIn.ReadLine(timeoutMs);
	return line ? *line : "(nothing)";
}

} // namespace

TEST(MasterList, AnnouncerWritesTheRowAtEachReplyAndReconnects)
{
	CMasterListEnvironment environment("127.0.0.2", kPassword);
	std::unique_ptr<CChildProcess> standIn = StartStandIn("127.0.0.2");
	ASSERT_TRUE(standIn->Started());
	CServerProcess server("announce(true)\n");
	ASSERT_TRUE(server.Start());
	std::string console = server.ReadUntil(kBannerEnd);
	ASSERT_EQ(NextLine(*standIn, 5000), "connected");

	const std::string port = std::to_string(server.Port());
	const std::string longAddress(60, 'a');
	struct Case
	{
		std::string reply;
		std::string ip;
	} cases[] = {
	    {"198.51.100.7", "198.51.100.7"},
	    // The row gets at most 49 bytes of the text.
	    {longAddress, longAddress.substr(0, 49)},
	};
	for (const Case &c : cases)
	{
		ASSERT_TRUE(standIn->WriteLine("reply " + c.reply));
		EXPECT_EQ(NextLine(*standIn, 3000), "row YOX " + std::string(kPassword) + " 1");
		EXPECT_EQ(NextLine(*standIn, 1000), "IP=1:" + c.ip);
		EXPECT_EQ(NextLine(*standIn, 1000), "Port=0:" + port);
		// One reply, one row.
		EXPECT_EQ(NextLine(*standIn, 1500), "(nothing)");
	}

	// A drop sends nothing: the announcer notices by its time-out (10 s, its
	// peer's default) and connects again.
	ASSERT_TRUE(standIn->WriteLine("drop"));
	auto dropped = std::chrono::steady_clock::now();
	EXPECT_EQ(NextLine(*standIn, 14000), "connected");
	EXPECT_LE(std::chrono::steady_clock::now() - dropped, std::chrono::milliseconds(14000));
	ASSERT_TRUE(standIn->WriteLine("reply 203.0.113.9"));
	EXPECT_EQ(NextLine(*standIn, 3000), "row YOX " + std::string(kPassword) + " 1");
	EXPECT_EQ(NextLine(*standIn, 1000), "IP=1:203.0.113.9");

	console += server.ReadUntil("", 300);
	std::string log = server.WaitForLog("", 0);
	EXPECT_NE(log.find("Started."), std::string::npos) << log;
	EXPECT_EQ(console.find(kPassword), std::string::npos) << console;
	EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
	standIn->WriteLine("quit");
	EXPECT_EQ(standIn->Wait(3000), 0);
}

// An unknown table (72) or a wrong password (73) makes the announcer connect
// again; while its connection stands that changes nothing: the connection
// stays, and every later reply still gets its row.
TEST(MasterList, RefusalsOfTheTableOrThePasswordKeepTheConnection)
{
	CMasterListEnvironment environment("127.0.0.4", kPassword);
	std::unique_ptr<CChildProcess> standIn = StartStandIn("127.0.0.4");
	ASSERT_TRUE(standIn->Started());
	CServerProcess server("announce(true)\n");
	ASSERT_TRUE(server.Start());
	server.ReadUntil(kBannerEnd);
	ASSERT_EQ(NextLine(*standIn, 5000), "connected");

	const std::string port = std::to_string(server.Port());
	for (const char *refusal : {"72", "73"})
	{
		SCOPED_TRACE(refusal);
		ASSERT_TRUE(standIn->WriteLine(std::string("refuse ") + refusal));
		// The first row is refused; the second shows that the announcer
		// still answers over the same connection.
		for (int reply = 0; reply < 2; reply++)
		{
			ASSERT_TRUE(standIn->WriteLine("reply 198.51.100.7"));
			EXPECT_EQ(NextLine(*standIn, 3000), "row YOX " + std::string(kPassword) + " 1");
			EXPECT_EQ(NextLine(*standIn, 1000), "IP=1:198.51.100.7");
			EXPECT_EQ(NextLine(*standIn, 1000), "Port=0:" + port);
			EXPECT_EQ(NextLine(*standIn, 1500), "(nothing)");
		}
	}
	// Nothing about it reaches the console.
	EXPECT_EQ(server.ReadUntil("", 300), "");
	EXPECT_EQ(server.Wait(0), -1);
	standIn->WriteLine("quit");
	EXPECT_EQ(standIn->Wait(3000), 0);
}

TEST(MasterList, NoConnectionWhileAnnouncingWasOffAtStart)
{
	CMasterListEnvironment environment("127.0.0.3", kPassword);
	std::unique_ptr<CChildProcess> standIn = StartStandIn("127.0.0.3");
	ASSERT_TRUE(standIn->Started());
	// Main.lua's first line turns announcing off; later it comes back on.
	CServerProcess server("function later() announce(true) outputConsole('announcing') end\n"
	                      "createTimer('later', 100, 1)\n");
	ASSERT_TRUE(server.Start());
	server.ReadUntil(kBannerEnd);
	const std::string announcing = "[CONSOLE] announcing\n";
	std::string console = server.ReadUntil(announcing, 3000);
	ASSERT_GE(console.size(), announcing.size()) << console;
	EXPECT_EQ(console.substr(console.size() - announcing.size()), announcing) << console;
	ASSERT_TRUE(standIn->WriteLine("reply 198.51.100.7"));
	EXPECT_EQ(NextLine(*standIn, 3000), "(nothing)");
}

// The announcer in this process, its peer connected to a peer of the test
// that plays the master list and sends replies of any shape.
class MasterListReply : public ServerTest
{
protected:
	void SetUp() override
	{
		ServerTest::SetUp();
		StartServer("announce(false)\n");
		list = RakNetworkFactory::GetRakPeerInterface();
		list->SetMaximumIncomingConnections(1);
		SocketDescriptor listSocket(0, "127.0.0.1");
		ASSERT_TRUE(list->Startup(1, 5, &listSocket, 1));
		idle = g_masterListPeer;
		g_masterListPeer = RakNetworkFactory::GetRakPeerInterface();
		SocketDescriptor anyPort(0, "127.0.0.1");
		ASSERT_TRUE(g_masterListPeer->Startup(1, 5, &anyPort, 1));
		g_masterListPeer->AttachPlugin(&g_masterListClient);
		ASSERT_TRUE(g_masterListPeer->Connect("127.0.0.1", list->GetInternalID().port, nullptr, 0));
		ASSERT_TRUE(AwaitList(ID_NEW_INCOMING_CONNECTION));
	}

	void TearDown() override
	{
		RakNetworkFactory::DestroyRakPeerInterface(g_masterListPeer);
		g_masterListPeer = idle;
		RakNetworkFactory::DestroyRakPeerInterface(list);
		ServerTest::TearDown();
	}

	// Pumps the announcer until the master list receives identifier id;
	// the message is kept in received.
	bool AwaitList(unsigned char id)
	{
		auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
		while (std::chrono::steady_clock::now() < end)
		{
			ProcessMasterList(g_netGame);
			while (Packet *packet = list->Receive())
			{
				bool found = packet->data[0] == id;
				if (found)
					received.assign(packet->data, packet->data + packet->length);
				list->DeallocatePacket(packet);
				if (found)
					return true;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		return false;
	}

	RakPeerInterface *list = nullptr;
	RakPeerInterface *idle = nullptr;
	std::vector<unsigned char> received;
};

TEST_F(MasterListReply, TextIsCutAtItsLengthAndAtTheEndOfItsMessage)
{
	struct Case
	{
		const char *label;
		uint32_t claimed;
		std::string text;
		std::string ip;
	} cases[] = {
	    {"as claimed", 7, "1.2.3.4", "1.2.3.4"},
	    {"shorter claim", 3, "1.2.3.4", "1.2"},
	    {"claim past the message", 1000, "1.2.3.4", "1.2.3.4"},
	    {"claim past the message, long text", 1000, std::string(80, 'x'), std::string(49, 'x')},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.label);
		RakNet::BitStream reply;
		DatabaseWire::WriteAddressReply(reply, c.text.data(), uint32_t(c.text.size()));
		for (int i = 0; i < 4; i++)
			reply.GetData()[1 + size_t(i)] = (unsigned char)(c.claimed >> (8 * i));
		ASSERT_TRUE(list->Send(&reply, HIGH_PRIORITY, RELIABLE_ORDERED, 0, UNASSIGNED_SYSTEM_ADDRESS, true));
		ASSERT_TRUE(AwaitList(ID_DATABASE_UPDATE_ROW));
		DatabaseWire::CRowUpdate row;
		ASSERT_TRUE(DatabaseWire::ReadRowUpdate(received.data(), received.size(), row));
		ASSERT_EQ(row.cells.size(), 2u);
		EXPECT_EQ(row.cells[0].bytes, c.ip);
		EXPECT_EQ(row.cells[1].number, int32_t(g_serverSettings.port));
	}
}
