// The server's master-list announcer against the real library's database
// server: it connects, takes the address replies and answers each with a
// row update, and nothing breaks. What the row holds is not checked here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "client/HeadlessClient.h"
#include "interop/InteropSupport.h"

namespace
{

using AnnouncerAgainstRefMaster = ReferenceTest;

// The announcer always connects to port 3724: this test's list has a loopback
// address to itself.
const char kListAddress[] = "127.0.0.9";

bool IsLost(const std::string &line)
{
	return line.compare(0, 5, "lost ") == 0;
}

} // namespace

TEST_F(AnnouncerAgainstRefMaster, ConnectsAndAnswersEveryAddressReply)
{
	CReferenceProgram list("refmaster", {kListAddress});
	ASSERT_TRUE(list.ReadUntil("listening " + std::string(kListAddress) + " 3724", kLineTimeoutMs))
		<< list.Transcript();
	// The server takes the variable when it starts.
	setenv("YOX_MASTERLIST_HOST", kListAddress, 1);
	std::unique_ptr<CServerProcess> server = StartedServer("announce(true)\n");
	unsetenv("YOX_MASTERLIST_HOST");
	ASSERT_TRUE(server);
	ASSERT_TRUE(list.ReadUntil("connected 127.0.0.1:", kLineTimeoutMs)) << list.Transcript();

	// The list replies on its own at the connection, then at each `reply`;
	// each reply is answered with one update (its "message" line).
	EXPECT_TRUE(list.ReadUntil("message ", kLineTimeoutMs)) << list.Transcript();
	ASSERT_TRUE(list.WriteLine("reply 198.51.100.7"));
	EXPECT_TRUE(list.ReadUntil("message ", kLineTimeoutMs)) << list.Transcript();

	EXPECT_FALSE(list.ReadUntil(IsLost, 1500)) << list.Transcript();
	std::string response;
	EXPECT_TRUE(CHeadlessClient::Ping("127.0.0.1", server->Port(), 1, 2000, response));
	EXPECT_EQ(server->Wait(0), -1);
}
