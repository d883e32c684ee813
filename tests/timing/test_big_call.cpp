// A call over 256 KiB from the real library's client, against a fresh server
// with a joined player who chats all along: the sender is cut off with the
// disconnection notice within 1 s, the log names the bound before the
// sender's leave (a time-out to the game, reason 0), and every chat line of
// the other player comes back within 1 s, during and after.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AttackSupport.h"
#include "interop/InteropSupport.h"

namespace
{

using BigCall = ReferenceTest;

const long long kMaxEchoMs = 1000;
const long long kMaxNoticeMs = 1000;
const size_t kCallBytes = 300000;

const char kReasons[] = "setMaxPlayers(50)\n"
                        "function onPlayerDisconnect(id, reason)\n"
                        "  outputConsole('onPlayerDisconnect ' .. id .. ' ' .. reason)\n"
                        "end\n";

} // namespace

TEST_F(BigCall, SenderGetsTheNoticeAndTheLogNamesTheBound)
{
	std::unique_ptr<CServerProcess> server = StartedServer(kReasons);
	ASSERT_TRUE(server);
	CChatWatcher watcher;
	ASSERT_TRUE(watcher.Join(server->Port()));
	watcher.Start();
	SleepMs(300);

	CCallNamesFile names;
	std::unique_ptr<CReferenceProgram> sender = StartRefClient(*server, names);
	int id = JoinRefClient(*sender, "Sender");
	ASSERT_GE(id, 0) << sender->Transcript();
	ConsoleThrough(*server, "[STAMP] [JOIN] Sender has joined the server. [127.0.0.1]");

	ASSERT_TRUE(sender->WriteLine("big Big " + std::to_string(kCallBytes)));
	AttackClock::time_point sent = AttackClock::now();
	std::optional<std::string> gone =
	    sender->ReadUntil([](const std::string &line) { return line == "disconnected" || line == "lost"; }, 5000);
	long long noticeMs = MsSince(sent);
	ASSERT_TRUE(gone.has_value()) << sender->Transcript();
	EXPECT_EQ(*gone, "disconnected") << sender->Transcript();
	EXPECT_LE(noticeMs, kMaxNoticeMs);

	const std::string leave = "[STAMP] [LEAVE] Sender has left the server. [Timed Out]";
	std::vector<std::string> console = ConsoleThrough(*server, leave, 3000);
	ASSERT_TRUE(Contains(console, leave)) << Joined(console);
	size_t cut = console.size();
	for (size_t i = 0; i < console.size() && cut == console.size(); i++)
	{
		const std::string &line = console[i];
		const std::string start = "[STAMP] Connection from 127.0.0.1:";
		const std::string end = " cut off: a split message over 256 KiB.";
		if (line.compare(0, start.size(), start) == 0 && line.size() > end.size() &&
		    line.compare(line.size() - end.size(), end.size(), end) == 0)
			cut = i;
	}
	ASSERT_LT(cut, console.size()) << "the bound was not logged:\n" << Joined(console);
	std::printf("big call: logged \"%s\"\n", console[cut].c_str());
	const std::string reason = "[STAMP] [CONSOLE] onPlayerDisconnect " + std::to_string(id) + " 0";
	ASSERT_TRUE(Contains(console, reason)) << Joined(console);
	EXPECT_EQ(console.back(), leave);
	EXPECT_LT(cut, size_t(std::find(console.begin(), console.end(), reason) - console.begin())) << Joined(console);

	// After the cut too.
	SleepMs(1000);
	watcher.Stop();
	std::printf("big call: notice after %lld ms; %zu lines, slowest echo %lld ms\n", noticeMs, watcher.Sent(),
	            watcher.WorstEchoMs());
	EXPECT_EQ(watcher.Ended(), "") << "the watcher's connection ended";
	EXPECT_GE(watcher.Sent(), 20u);
	EXPECT_EQ(watcher.Echoed(), watcher.Sent()) << "chat lines were lost";
	EXPECT_LE(watcher.WorstEchoMs(), kMaxEchoMs);
	EXPECT_EQ(server->Wait(0), -1) << "the server stopped";
}
