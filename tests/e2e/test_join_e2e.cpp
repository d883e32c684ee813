// The join against the real server: a rejected name is answered and closed
// without a log line, then a good join downloads the world, is logged, shows
// in the server-browser reply and reaches the script last.
#include <gtest/gtest.h>

#include <cstdlib>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/HeadlessClient.h"
#include "support/ServerProcess.h"

namespace
{

// A close without notice reaches a client only by its time-out: short here,
// for every client this binary makes or starts.
const bool kShortClientTimeout = setenv("YOX_CLIENT_TIMEOUT_MS", "1000", 1) == 0;

// The calls up to and including `last`, in arrival order; every other
// event is kept as well. Stops early when the connection goes.
std::vector<CClientEvent> EventsThrough(CHeadlessClient &client, const std::string &last, int timeoutMs)
{
	std::vector<CClientEvent> events;
	auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	while (std::chrono::steady_clock::now() < end)
	{
		for (CClientEvent &e : client.Poll())
		{
			events.push_back(e);
			if ((e.kind == CClientEvent::kRpc && e.rpcName == last) || e.kind == CClientEvent::kLost)
				return events;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	return events;
}

std::vector<std::string> Names(const std::vector<CClientEvent> &events)
{
	std::vector<std::string> names;
	for (const CClientEvent &e : events)
		names.push_back(e.kind == CClientEvent::kRpc ? e.rpcName : e.kind == CClientEvent::kLost ? "lost" : "other");
	return names;
}

bool ConnectTo(CHeadlessClient &client, unsigned short port)
{
	return client.Connect("127.0.0.1", port) && client.WaitFor(CClientEvent::kConnected, 3000).has_value();
}

} // namespace

TEST(JoinEndToEnd, RejectedThenJoinedDownloadLogReplyAndEvent)
{
	CServerProcess server("function onPlayerConnect(id)\n"
	                      "  outputConsole(\"onPlayerConnect \" .. id)\n"
	                      "end\n");
	ASSERT_TRUE(server.Start());
	server.ReadUntil("_____________________________________________\n\n\n");

	CHeadlessClient bad;
	ASSERT_TRUE(ConnectTo(bad, server.Port()));
	ASSERT_TRUE(bad.Join("Ann-Lee"));
	EXPECT_EQ(Names(EventsThrough(bad, "", 3000)), (std::vector<std::string>{"InvalidName_Physical", "lost"}));

	CHeadlessClient ann;
	ASSERT_TRUE(ConnectTo(ann, server.Port()));
	ASSERT_TRUE(ann.Join("Ann"));
	EXPECT_EQ(Names(EventsThrough(ann, "DownloadComplete", 3000)),
	          (std::vector<std::string>{"InitialConnection", "AmmunationData", "AmmunationData", "AmmunationData",
	                                    "AmmunationData", "DownloadComplete"}));

	// The rejection left no line: the join's line is the first after the
	// banner, the script's follows it.
	std::optional<std::string> joinLine = server.ReadLine();
	ASSERT_TRUE(joinLine.has_value());
	EXPECT_EQ(MaskStamps(*joinLine), "[STAMP] [JOIN] Ann has joined the server. [127.0.0.1]");
	std::optional<std::string> eventLine = server.ReadLine();
	ASSERT_TRUE(eventLine.has_value());
	EXPECT_EQ(MaskStamps(*eventLine), "[STAMP] [CONSOLE] onPlayerConnect 0");

	const std::string reply = "0,YOX (Release RC1) Server P1,1,50,YOX Default Mode,@Ann#0";
	EXPECT_EQ(server.PingUntil(reply), reply);
}
