// A connection that has not joined and floods raw messages: the packet loop
// passes over them all in the cycle that meets them, so a player's message
// behind the flood waits for nothing; the stranger's join and what follows
// it are handled.
#include "PlayersFixture.h"
#include "net/MessageIdentifiers.h"

namespace
{

class StrangerFloodTest : public PlayersTest
{
protected:
	void Settle()
	{
		Run(100);
		for (auto &c : clients)
			c->inbox.clear();
	}

	// Long enough on loopback for the server's network thread to queue
	// everything sent so far.
	static void LetArrive() { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }
};

} // namespace

TEST_F(StrangerFloodTest, PlayersMessageBehindAStrangersFloodIsHandledInTheSameCycle)
{
	StartServer();
	CTestPlayer sender = AddPlayer("Sender");
	CTestClient &stranger = Connect();
	Settle();

	// Within what waits for the program from one client (1,024 messages):
	// past it the stranger is cut off, which is not what this is about.
	const int kFlood = 1000;
	for (int i = 0; i < kFlood; i++)
		ASSERT_TRUE(stranger.client.SendRaw(RELIABLE, OnFootAt(1.0f, 1.0f))) << i;
	LetArrive();
	ASSERT_TRUE(SendRaw(sender, OnFootAt(123.0f, 0.0f)));
	std::this_thread::sleep_for(std::chrono::milliseconds(100));

	g_netGame->UpdateNetwork();
	EXPECT_EQ(float(Player(sender.id)->x), 123.0f) << "held back by the stranger's backlog";
}

TEST_F(StrangerFloodTest, StrangersJoinBehindItsFloodStillRunsAndWhatFollowsIsHandled)
{
	StartServer();
	CTestClient &stranger = Connect();
	Settle();

	for (int i = 0; i < 200; i++)
		ASSERT_TRUE(stranger.client.SendRaw(RELIABLE, OnFootAt(1.0f, 1.0f))) << i;
	ASSERT_TRUE(stranger.client.Join("Latecomer"));
	ASSERT_TRUE(stranger.client.SendRaw(RELIABLE, OnFootAt(77.0f, 0.0f)));
	LetArrive();
	Run(600);

	// The only connection holds index 0.
	ASSERT_TRUE(g_netGame->playerPool->IsPresent(0));
	EXPECT_STREQ(g_netGame->playerPool->GetName(0), "Latecomer");
	EXPECT_EQ(float(Player(0)->x), 77.0f);
}

TEST_F(StrangerFloodTest, StrangersLeavingBehindItsFloodStillFreesItsIndex)
{
	StartServer();
	AddPlayer("Sender");
	CTestClient &stranger = Connect();
	Settle();
	ASSERT_NE(g_netGame->rakPeer->GetSystemAddressFromIndex(1), UNASSIGNED_SYSTEM_ADDRESS);

	for (int i = 0; i < 300; i++)
		ASSERT_TRUE(stranger.client.SendRaw(RELIABLE, OnFootAt(1.0f, 1.0f))) << i;
	// A disconnect drops what the client has not sent yet.
	LetArrive();
	stranger.client.Disconnect();
	LetArrive();
	Run(300);
	Connect();
	Run(100);

	// The newcomer takes the stranger's index, the lowest free one.
	EXPECT_NE(g_netGame->rakPeer->GetSystemAddressFromIndex(1), UNASSIGNED_SYSTEM_ADDRESS);
	EXPECT_EQ(g_netGame->rakPeer->GetSystemAddressFromIndex(2), UNASSIGNED_SYSTEM_ADDRESS);
}
