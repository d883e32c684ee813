// Player administration: mute, skin, name, and the kick and ban with what the
// kicked client, the others, the script's handler and the log see.
#include <chrono>

#include "FunctionsFixture.h"

namespace
{

const char *const kDisconnectRecorder = "seen = ''\n"
                                        "function onPlayerDisconnect(p, r)\n"
                                        "  seen = seen .. p .. ':' .. r .. ':' .. getPlayerName(p) .. ':'\n"
                                        "    .. isPlayerConnected(p) .. ';'\n"
                                        "end\n";

size_t Count(const std::string &text, const std::string &part)
{
	size_t n = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
		n++;
	return n;
}

} // namespace

class PlayerAdmin : public FunctionsTest
{
protected:
	// The calls a client received, for one whose connection the server has
	// closed: no fence can reach it, so its inbox is read after a while. The
	// player is no longer one of those that hear of later joins.
	std::vector<std::string> ReceivedBeforeClose(CTestPlayer &p)
	{
		std::vector<CTestPlayer> staying;
		for (const CTestPlayer &other : players)
			if (&other.client != &p.client)
				staying.push_back(other);
		players.swap(staying);
		PollOnly(300);
		std::vector<std::string> out;
		for (const CClientEvent &e : p.client.inbox)
			if (e.kind == CClientEvent::kRpc)
				out.push_back(Format(e));
		p.client.inbox.clear();
		return out;
	}

	static std::string Disconnect(uint8_t id, uint8_t reason)
	{
		return Call("PlayerDisconnect", [=](RakNet::BitStream &s) {
			s.WriteCompressed(id);
			s.WriteCompressed(reason);
		});
	}

	std::string Reply()
	{
		char *data = nullptr;
		unsigned int length = 0;
		g_netGame->rakPeer->GetOfflinePingResponse(&data, &length);
		return data ? std::string(data) : std::string();
	}

	std::string BanFile()
	{
		std::ifstream in("server_bans.xml");
		std::stringstream text;
		text << in.rdbuf();
		return text.str();
	}
};

TEST_F(PlayerAdmin, MuteSetsTheFlagOnlyAndSendsNothing)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	const std::string p = Id(ann);
	EXPECT_EQ(Lua("return togglePlayerMuted(" + p + ", 1)"), "1");
	EXPECT_EQ(Lua("return isPlayerMuted(" + p + ")"), "1");
	EXPECT_EQ(Lua("return togglePlayerMuted(" + p + ", 256)"), "256"); // byte 0
	EXPECT_EQ(Lua("return isPlayerMuted(" + p + ")"), "0");
	EXPECT_EQ(Lua("return togglePlayerMuted(" + p + ", 300)"), "300"); // byte 44
	EXPECT_EQ(Player(ann.id)->muted, 1);
	EXPECT_EQ(Received(ann), std::vector<std::string>{});
}

TEST_F(PlayerAdmin, SkinGoesToEveryoneUpTo172AndLeavesTheRecord)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	CTestPlayer bob = AddPlayer("Bob");
	Player(ann.id)->skin = 9;
	struct
	{
		const char *skin;
		const char *yielded;
		int sent; // -1: nothing
	} cases[] = {{"172", "172", 172}, {"173", "173", -1}, {"-1", "-1", -1},
	             {"300", "300", 44},  {"0", "0", 0},      {"'12'", "12", 12}};
	for (const auto &c : cases)
	{
		std::string chunk = "return setPlayerSkin(" + Id(ann) + ", " + c.skin + ")";
		EXPECT_EQ(Lua(chunk), c.yielded) << chunk;
		std::vector<std::string> expected;
		if (c.sent >= 0)
			expected.push_back(Call("SetPlayerSkin", [&](RakNet::BitStream &s) {
				s.Write(ann.id);
				s.Write(uint8_t(c.sent));
			}));
		EXPECT_EQ(Received(ann), expected) << chunk;
		EXPECT_EQ(Received(bob), expected) << chunk;
	}
	uint32_t skin = Player(ann.id)->skin;
	EXPECT_EQ(skin, 9u);
}

TEST_F(PlayerAdmin, NameOfOneToSixteenBytesThatNobodyUses)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	CTestPlayer bob = AddPlayer("Bob");
	struct
	{
		const char *argument;
		const char *nameAfter; // null: refused, the name stays
	} cases[] = {
	    {"'ABCDEFGHIJKLMNOPQ'", nullptr}, // 17 bytes
	    {"''", nullptr},
	    {"'aNN'", nullptr}, // its own name in other letters is in use
	    {"'BOB'", nullptr},
	    {"{}", nullptr},
	    {"nil", nullptr},
	    {"'x'", "x"},
	    {"'X'", nullptr},
	    {"'a-b'", "a-b"}, // no character test, unlike a join
	    {"42", "42"},
	    {"'ABCDEFGHIJKLMNOP'", "ABCDEFGHIJKLMNOP"}, // 16 bytes
	};
	std::string current = "Ann";
	for (const auto &c : cases)
	{
		std::string chunk = "setPlayerName(" + Id(ann) + ", " + c.argument + ")";
		EXPECT_EQ(Lua("return select('#', " + chunk + ")"), "1") << chunk;
		std::vector<std::string> expected;
		if (c.nameAfter)
		{
			current = c.nameAfter;
			expected.push_back(Call("SetPlayerName", [&](RakNet::BitStream &s) {
				s.Write(ann.id);
				s.Write(uint32_t(current.size()));
				s.Write(current.data(), unsigned(current.size()));
			}));
		}
		EXPECT_EQ(Lua("return getPlayerName(" + Id(ann) + ")"), current) << chunk;
		EXPECT_EQ(Received(ann), expected) << chunk;
		EXPECT_EQ(Received(bob), expected) << chunk;
	}
	EXPECT_NE(Reply().find("@ABCDEFGHIJKLMNOP#" + Id(ann)), std::string::npos) << Reply();
	EXPECT_EQ(Reply().find("Ann"), std::string::npos) << Reply();
	EXPECT_EQ(Lua("return getPlayerName(" + Id(bob) + ")"), "Bob");
}

TEST_F(PlayerAdmin, KickTellsThePlayerTheOthersTheScriptAndTheLog)
{
	StartWorld(kDisconnectRecorder);
	CTestPlayer ann = AddPlayer("Ann");
	CTestPlayer bob = AddPlayer("Bob");

	// The call does not wait for the notice to leave: the connection closes
	// about 100 ms later while the main loop goes on.
	RakPeerInterface *peer = g_netGame->rakPeer;
	auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(Lua("return kickPlayer(" + Id(ann) + ")"), Id(ann));
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
	EXPECT_NE(peer->GetSystemAddressFromIndex(ann.id), UNASSIGNED_SYSTEM_ADDRESS);
	EXPECT_TRUE(StepUntil([&] { return peer->GetSystemAddressFromIndex(ann.id) == UNASSIGNED_SYSTEM_ADDRESS; }, 1000));
	EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));

	EXPECT_EQ(ReceivedBeforeClose(ann), std::vector<std::string>{Call("KickPlayer")});
	EXPECT_EQ(Received(bob), std::vector<std::string>{Disconnect(ann.id, 3)});
	EXPECT_EQ(Lua("return seen"), Id(ann) + ":3:Ann:1;");
	EXPECT_EQ(Count(Log(), "[LEAVE] Ann has left the server. [Kicked]"), 1u) << Log();
	EXPECT_EQ(Lua("return isPlayerConnected(" + Id(ann) + ")"), "0");
	EXPECT_FALSE(g_netGame->rakPeer->GetSystemAddressFromIndex(ann.id) != UNASSIGNED_SYSTEM_ADDRESS);
	EXPECT_EQ(Reply().find("Ann"), std::string::npos) << Reply();
	EXPECT_FALSE(g_netGame->rakPeer->IsBanned("127.0.0.1"));
	// The slot is free: a second kick finds no player.
	EXPECT_EQ(Lua("return kickPlayer(" + Id(ann) + ")"), Id(ann));
	EXPECT_EQ(Received(bob), std::vector<std::string>{});
}

TEST_F(PlayerAdmin, BanOfTwoPlayersOnOneAddressWritesItOnce)
{
	StartWorld(kDisconnectRecorder);
	CTestPlayer ann = AddPlayer("Ann");
	CTestPlayer bob = AddPlayer("Bob");
	CTestPlayer carl = AddPlayer("Carl");

	EXPECT_EQ(Lua("return banPlayer(" + Id(ann) + ")"), Id(ann));
	EXPECT_EQ(ReceivedBeforeClose(ann), std::vector<std::string>{Call("BanPlayer")});
	EXPECT_EQ(Lua("return banPlayer(" + Id(bob) + ")"), Id(bob));
	EXPECT_EQ(ReceivedBeforeClose(bob), (std::vector<std::string>{Disconnect(ann.id, 2), Call("BanPlayer")}));

	EXPECT_EQ(Received(carl), (std::vector<std::string>{Disconnect(ann.id, 2), Disconnect(bob.id, 2)}));
	EXPECT_EQ(Lua("return seen"), Id(ann) + ":2:Ann:1;" + Id(bob) + ":2:Bob:1;");
	EXPECT_EQ(Count(Log(), "[LEAVE] Ann has left the server. [Banned]"), 1u) << Log();
	EXPECT_EQ(Count(Log(), "[LEAVE] Bob has left the server. [Banned]"), 1u) << Log();
	EXPECT_EQ(Lua("return isPlayerConnected(" + Id(ann) + "), isPlayerConnected(" + Id(bob) + ")"), "0,0");
	EXPECT_TRUE(g_netGame->rakPeer->IsBanned("127.0.0.1"));
	EXPECT_EQ(Count(BanFile(), "127.0.0.1"), 1u) << BanFile();
	EXPECT_EQ(Lua("return isPlayerConnected(" + Id(carl) + ")"), "1");
}

// The disconnect handler runs while the player is still present: kicking or
// banning that player again from there must not start a second removal, but
// another player can be kicked.
TEST_F(PlayerAdmin, KickOrBanFromTheHandlerOfTheSamePlayerDoesNothing)
{
	StartWorld("calls = 0\n"
	           "function onPlayerDisconnect(p, r)\n"
	           "  calls = calls + 1\n"
	           "  kickPlayer(p)\n"
	           "  banPlayer(p)\n"
	           "  if p == first then kickPlayer(second) end\n"
	           "end\n");
	CTestPlayer ann = AddPlayer("Ann");
	CTestPlayer bob = AddPlayer("Bob");
	CTestPlayer carl = AddPlayer("Carl");
	Lua("first, second = " + Id(ann) + ", " + Id(bob));

	EXPECT_EQ(Lua("return kickPlayer(" + Id(ann) + ")"), Id(ann));

	EXPECT_EQ(Lua("return calls"), "2");
	// Their connections wait for the close meanwhile, so each hears of the
	// other leaving.
	EXPECT_EQ(ReceivedBeforeClose(ann), (std::vector<std::string>{Call("KickPlayer"), Disconnect(bob.id, 3)}));
	EXPECT_EQ(ReceivedBeforeClose(bob), (std::vector<std::string>{Call("KickPlayer"), Disconnect(ann.id, 3)}));
	EXPECT_EQ(Received(carl), (std::vector<std::string>{Disconnect(bob.id, 3), Disconnect(ann.id, 3)}));
	EXPECT_EQ(Count(Log(), "[LEAVE]"), 2u) << Log();
	EXPECT_EQ(Count(Log(), "[LEAVE] Ann has left the server. [Kicked]"), 1u) << Log();
	EXPECT_EQ(Count(Log(), "[LEAVE] Bob has left the server. [Kicked]"), 1u) << Log();
	EXPECT_FALSE(g_netGame->rakPeer->IsBanned("127.0.0.1"));
	EXPECT_EQ(BanFile(), "");

	// Once the removal is over, the guard is gone: a later kick works.
	CTestPlayer dan = AddPlayer("Dan");
	EXPECT_EQ(Lua("return kickPlayer(" + Id(dan) + ")"), Id(dan));
	EXPECT_EQ(ReceivedBeforeClose(dan), std::vector<std::string>{Call("KickPlayer")});
	EXPECT_EQ(Lua("return calls"), "3");
}

TEST_F(PlayerAdmin, BadPlayersAndWrongCountsChangeNothing)
{
	StartWorld(kDisconnectRecorder);
	CTestPlayer ann = AddPlayer("Ann");
	const std::string p = Id(ann);
	struct
	{
		std::string chunk;
		const char *expected;
	} cases[] = {
	    {"return kickPlayer(5)", "5"},
	    {"return banPlayer(150)", "150"},
	    {"return banPlayer(-1)", "-1"},
	    {"return setPlayerSkin(5, 10)", "10"},
	    {"return setPlayerName(5, 'Zed')", "Zed"},
	    {"return togglePlayerMuted(5, 1)", "1"},
	    {"return select('#', kickPlayer())", "0"},
	    {"return select('#', kickPlayer(" + p + ", 1))", "0"},
	    {"return select('#', banPlayer())", "0"},
	    {"return select('#', setPlayerSkin(" + p + "))", "0"},
	    {"return select('#', setPlayerName(" + p + "))", "0"},
	    {"return select('#', togglePlayerMuted(" + p + "))", "0"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(Lua(c.chunk), c.expected) << c.chunk;
	EXPECT_EQ(Received(ann), std::vector<std::string>{});
	EXPECT_EQ(Lua("return seen, getPlayerName(" + p + "), isPlayerMuted(" + p + ")"), ",Ann,0");
	EXPECT_EQ(BanFile(), "");
	EXPECT_EQ(Count(Log(), "[LEAVE]"), 0u);
}

// A player who quits is being removed too: a kick or ban of that player from
// its own disconnect handler does nothing, so the script sees one leave, with
// the real reason, and nothing is banned.
TEST_F(PlayerAdmin, KickOrBanFromTheHandlerOfAQuittingPlayerDoesNothing)
{
	StartWorld("seen = ''\n"
	           "function onPlayerDisconnect(p, r)\n"
	           "  seen = seen .. p .. ':' .. r .. ';'\n"
	           "  banPlayer(p)\n"
	           "  kickPlayer(p)\n"
	           "end\n");
	CTestPlayer ann = AddPlayer("Ann");
	CTestPlayer bob = AddPlayer("Bob");
	ann.client.client.Disconnect();
	ASSERT_TRUE(StepUntil([&] { return !g_netGame->playerPool->IsPresent(ann.id); }));

	EXPECT_EQ(Lua("return seen"), Id(ann) + ":1;");
	EXPECT_EQ(Received(bob), std::vector<std::string>{Disconnect(ann.id, 1)});
	EXPECT_EQ(Count(Log(), "[LEAVE]"), 1u) << Log();
	EXPECT_EQ(Count(Log(), "[LEAVE] Ann has left the server. [Quit]"), 1u) << Log();
	EXPECT_FALSE(g_netGame->rakPeer->IsBanned("127.0.0.1"));
	EXPECT_EQ(BanFile(), "");
}
