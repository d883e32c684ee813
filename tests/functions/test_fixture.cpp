// The fixture's own promise: a call that sends nothing shows as nothing, a
// call that sends shows with its exact payload, to every player it went to.
#include "FunctionsFixture.h"

TEST_F(FunctionsTest, ReceivedShowsExactlyWhatEachPlayerGot)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	CTestPlayer bob = AddPlayer("Bob");

	EXPECT_EQ(Received(ann), std::vector<std::string>{});
	EXPECT_EQ(Lua("return setMaxPlayers(300)"), "300");
	const std::string sent =
	    Call("Server_SetMaxPlayers", [](RakNet::BitStream &s) { s.WriteCompressed(uint16_t(300)); });
	EXPECT_EQ(Received(ann), std::vector<std::string>{sent});
	EXPECT_EQ(Received(bob), std::vector<std::string>{sent});
	EXPECT_EQ(Received(bob), std::vector<std::string>{});
}
