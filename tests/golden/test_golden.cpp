// Golden files of everything the server sends: per step of a scenario, what
// each client received, message by message and in order (not datagram by
// datagram), call name or raw identifier and every payload bit, compared
// with the files in tests/golden/data/:
//
// - join_empty.txt: joins of the world of a Main.lua of announce(false)
//   alone, what the players already there hear of them, the answers to
//   refused joins, and a leave (this file);
// - join_full.txt: the join of bench/fullworld.lua's full world (this file);
// - script_functions.txt: every script function that sends, from a table
//   of chunks (test_golden_functions.cpp);
// - relays.txt: what the server relays or answers of the clients' calls
//   and synchronisation messages (test_golden_relays.cpp).
//
// The files hold what the server sent when they were written, so any
// difference is a change on the wire: the test fails with the first
// differing line, its step, and both versions. Code that moves or rewrites
// how payloads are built must leave them as they are.
//
// After an intended change on the wire, rewrite the files (the binary finds
// them through the source tree it was built from) and review their diff
// before committing it with the change:
//
//   YOX_GOLDEN_WRITE=1 build-test/bin/golden_tests
//
// The few values that differ from run to run are masked in the files: the
// ping in the statistics relay (96) and in the player's own ping (99); the
// world clock (97) is left out except in the step that shows it. Players
// stay within 200 units of each other so that every relay goes.
#include <cstring>

#include "golden/GoldenFixture.h"

namespace
{

const uint32_t kVersion = CHeadlessClient::kDefaultVersion;

class GoldenJoin : public GoldenTest
{
protected:
	// A connection that joins under name; the download is taken by a record.
	CTestClient &StartJoin(const std::string &name, uint32_t version = kVersion)
	{
		CTestClient &c = Connect();
		EXPECT_TRUE(c.client.JoinVersion(version, name)) << name;
		return c;
	}

	// Steps until the joining client has the whole download, then records
	// it with what the others received meanwhile.
	void RecordJoin(const std::string &name, CTestClient &c, std::vector<SRecorder> &present)
	{
		ASSERT_TRUE(StepUntilCall(c, "DownloadComplete")) << name;
		int id = PlayerId(name);
		ASSERT_GE(id, 0) << name;
		present.push_back({name, &c, uint8_t(id), true});
		Record(present);
	}

	// A refused join: its answer, if any, arrives before the close, which no
	// fence survives.
	void RecordRefused(const std::string &name, CTestClient &c, const std::vector<SRecorder> &present)
	{
		EXPECT_TRUE(StepUntil([&] {
			for (const CClientEvent &e : c.inbox)
				if (e.kind == CClientEvent::kRpc)
					return true;
			return false;
		})) << name;
		std::vector<SRecorder> recorders = present;
		recorders.push_back({name, &c, 0, false});
		Record(recorders);
	}
};

} // namespace

TEST_F(GoldenJoin, EmptyWorld)
{
	StartWorld();
	Describe({"The joins of the world of a Main.lua of announce(false) alone."});
	std::vector<SRecorder> present;

	BeginStep("Ann joins the empty world");
	RecordJoin("Ann", StartJoin("Ann"), present);

	BeginStep("Bob joins: Ann is there");
	RecordJoin("Bob", StartJoin("Bob"), present);

	// As her client's spawn and last synchronisation would have left her.
	CPlayer *spawned = Player(uint8_t(PlayerId("Ann")));
	spawned->spawned = 1;
	spawned->x = 12.5f;
	spawned->y = -3.25f;
	spawned->z = 7.0f;
	spawned->angle = 90.0f;
	spawned->skin = 44;
	BeginStep("Cid joins: Ann has spawned at (12.5, -3.25, 7), angle 90, skin 44; Bob has not");
	RecordJoin("Cid", StartJoin("Cid"), present);

	const struct
	{
		const char *title;
		const char *name;
		uint32_t version;
	} refused[] = {
	    {"a join with another version", "Dee", kVersion + 1},
	    {"a join under a name in use in other letters", "BOB", kVersion},
	    {"a join under a name of two characters", "Al", kVersion},
	    {"a join under a name with a dash", "Ann-Lee", kVersion},
	};
	for (const auto &r : refused)
	{
		BeginStep(std::string(r.title) + ": " + r.name);
		RecordRefused(r.name, StartJoin(r.name, r.version), present);
	}

	BeginStep("a second join from Bob's connection");
	ASSERT_TRUE(present[1].client->client.Join("Bobby"));
	Run(kUnfencedMs);
	Record(present);

	g_netGame->restartPending = 1;
	g_netGame->restartTime = RakNet::GetTime();
	BeginStep("a join while a restart is pending: Eve");
	RecordRefused("Eve", StartJoin("Eve"), present);
	g_netGame->restartPending = 0;

	BeginStep("Cid quits");
	present[2].client->client.Disconnect();
	ASSERT_TRUE(StepUntil([&] { return PlayerId("Cid") < 0; }));
	present.pop_back();
	Record(present);

	ExpectGolden("join_empty.txt");
}

TEST_F(GoldenJoin, FullWorld)
{
	std::ifstream in(std::string(YOX_SOURCE_DIR) + "/bench/fullworld.lua");
	std::stringstream fullWorld;
	fullWorld << in.rdbuf();
	ASSERT_NE(fullWorld.str().find("addSpawnClass"), std::string::npos);
	StartWorld(fullWorld.str());
	ASSERT_NE(Log().find("fullworld: filled"), std::string::npos) << Log();
	Describe({"The join of the world of bench/fullworld.lua, every global pool full and ten spawn classes,",
	          "with a Main.lua of announce(false) first."});
	std::vector<SRecorder> present;

	BeginStep("Ann joins the full world");
	RecordJoin("Ann", StartJoin("Ann"), present);

	ExpectGolden("join_full.txt");
}
