// A join by the real library's client receives the world bit for bit as our
// own client receives it: the same calls in the same order, split ones too,
// with the client's index mappings in play.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "interop/InteropSupport.h"

namespace
{

using RefClientJoin = ReferenceTest;

// Every global pool full and ten spawn classes: the largest download.
std::string FullWorld()
{
	std::ifstream in(std::string(YOX_SOURCE_DIR) + "/bench/fullworld.lua");
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

// A full world's list is too long to print whole: the first difference.
void ExpectSameCalls(const std::vector<std::string> &reference, const std::vector<std::string> &ours)
{
	EXPECT_EQ(reference.size(), ours.size());
	for (size_t i = 0; i < reference.size() && i < ours.size(); i++)
	{
		if (reference[i] == ours[i])
			continue;
		ADD_FAILURE() << "call " << i << " differs:\n  real library: " << reference[i]
		              << "\n  our client:   " << ours[i];
		return;
	}
}

} // namespace

TEST_F(RefClientJoin, WorldArrivesAsOurClientReceivesIt)
{
	CCallNamesFile names;
	ASSERT_GT(names.Count(), 100u);
	const std::string fullWorld = FullWorld();
	ASSERT_NE(fullWorld.find("addSpawnClass"), std::string::npos);
	struct Case
	{
		const char *label;
		std::string body;
		size_t leastCalls;
	} cases[] = {
	    {"empty world", "", 2},
	    {"full world", fullWorld, 1800},
	};
	const std::string last = "rpc DownloadComplete 0";
	const std::string leave = "[STAMP] [LEAVE] Tester has left the server. [Quit]";
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.label);
		std::unique_ptr<CServerProcess> server = StartedServer(c.body);
		ASSERT_TRUE(server);

		// The first leaves before the second joins: both are player 0.
		std::unique_ptr<CReferenceProgram> reference = StartRefClient(*server, names);
		ASSERT_EQ(JoinRefClient(*reference, "Tester"), 0) << reference->Transcript();
		std::vector<std::string> referenceCalls = CallLines(reference->TakeLines());
		ASSERT_TRUE(reference->WriteLine("quit"));
		std::vector<std::string> console = ConsoleThrough(*server, leave);
		ASSERT_TRUE(Contains(console, leave)) << Joined(console);

		std::unique_ptr<CChildProcess> ours = JoinYoxClient(*server, "Tester");
		ASSERT_TRUE(ours);
		std::vector<std::string> ourCalls = CallLines(YoxClientLinesThrough(*ours, last));

		ASSERT_GE(referenceCalls.size(), c.leastCalls) << Joined(referenceCalls);
		EXPECT_EQ(referenceCalls.front().substr(0, 22), "rpc InitialConnection ");
		EXPECT_EQ(referenceCalls.back(), last);
		ExpectSameCalls(referenceCalls, ourCalls);
	}
}
