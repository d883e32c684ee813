// The game-mode restart of the real server: players told and dropped without
// leaving, joins refused while it waits, the game mode run again in a fresh
// state, and new players welcome afterwards.
#include <gtest/gtest.h>

#include <cstdlib>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/HeadlessClient.h"
#include "net/BitStream.h"
#include "support/ChildProcess.h"
#include "support/JoinSteps.h"
#include "support/ServerProcess.h"

namespace
{

// A close without notice reaches a client only by its time-out: short here,
// for every client this binary makes or starts.
const bool kShortClientTimeout = setenv("YOX_CLIENT_TIMEOUT_MS", "1000", 1) == 0;

using Clock = std::chrono::steady_clock;

const char kBannerEnd[] = "_____________________________________________\n\n\n";

const std::vector<std::string> kBeginning = {
    "[STAMP] [RESTART] Initiating the server restart procedure...",
    "[STAMP] [RESTART] Disconnecting all players...",
    "[STAMP] [RESTART] Internally restarting the server...",
    "[STAMP] [RESTART] Success!  Reinitiating the script... (may take serveral seconds).",
};
const char kReinitiating[] = "[STAMP] [RESTART] Success!  Reinitiating the script... (may take serveral seconds).";
const char kCompleted[] = "[STAMP] [RESTART] Success!  Players can now re-connect to the server.";

long long MsBetween(Clock::time_point from, Clock::time_point to)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

struct STimedLine
{
	std::string text;
	Clock::time_point at;
};

std::vector<std::string> Texts(const std::vector<STimedLine> &lines)
{
	std::vector<std::string> texts;
	for (const STimedLine &line : lines)
		texts.push_back(line.text);
	return texts;
}

// Masked console lines, each with the time it was read, up to and including
// `last`; all that came within timeoutMs when it never does.
std::vector<STimedLine> ConsoleThrough(CServerProcess &server, const std::string &last, int timeoutMs)
{
	std::vector<STimedLine> lines;
	auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
	while (lines.empty() || lines.back().text != last)
	{
		long long left = MsBetween(Clock::now(), end);
		std::optional<std::string> line = server.ReadLine(left > 0 ? int(left) : 0);
		if (!line)
			break;
		lines.push_back({MaskStamps(*line), Clock::now()});
	}
	return lines;
}

// What a client saw until it lost the connection: call names and "lost".
std::vector<std::string> EventsUntilLost(CHeadlessClient &client, int timeoutMs)
{
	std::vector<std::string> names;
	auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
	while (Clock::now() < end && (names.empty() || names.back() != "lost"))
	{
		for (const CClientEvent &e : client.Poll())
			names.push_back(e.kind == CClientEvent::kRpc    ? e.rpcName
			                : e.kind == CClientEvent::kLost ? "lost"
			                                                : "other");
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	return names;
}

bool ConnectTo(CHeadlessClient &client, unsigned short port)
{
	return client.Connect("127.0.0.1", port) && client.WaitFor(CClientEvent::kConnected, 3000).has_value();
}

// The yox-client's lines up to and including `last`, or all that came.
std::vector<std::string> ToolLinesThrough(CChildProcess &tool, const std::string &last, int timeoutMs)
{
	std::vector<std::string> lines;
	auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
	while (lines.empty() || lines.back() != last)
	{
		long long left = MsBetween(Clock::now(), end);
		std::optional<std::string> line = tool.ReadLine(left > 0 ? int(left) : 0);
		if (!line)
			break;
		lines.push_back(*line);
	}
	return lines;
}

} // namespace

TEST(RestartE2e, PlayersDroppedJoinsRefusedThenTheGameModeRunsAfresh)
{
	CServerProcess server(R"lua(
local ext = io.open("ext.lua", "w") ext:write('outputConsole("ext runs")') ext:close()
outputConsole("main runs")
loadExtension("ext.lua")
loadExtension("ext.lua")
function onPlayerDisconnect(id, reason) outputConsole("onPlayerDisconnect " .. id .. " " .. reason) end
function onRestart(id)
  outputConsole("restart asked by " .. id)
  restartGameMode()
  restartGameMode()
end
addCommand("/restart", "onRestart")
)lua");
	const std::vector<std::string> gameModeLines = {
	    "[STAMP] [CONSOLE] main runs", "[STAMP] [EXTENSION] Extension 'ext.lua' has been loaded. [ID: 1]",
	    "[STAMP] [CONSOLE] ext runs",  "[STAMP] [EXTENSION] Extension 'ext.lua' has been loaded. [ID: 2]",
	    "[STAMP] [CONSOLE] ext runs",
	};
	ASSERT_TRUE(server.Start());
	std::string start = MaskStamps(server.ReadUntil(kBannerEnd));
	ASSERT_NE(start.find(kBannerEnd), std::string::npos) << start;
	std::string startLines;
	for (const std::string &line : gameModeLines)
		startLines += line + "\n";
	EXPECT_NE(start.find(startLines), std::string::npos) << start;

	CHeadlessClient ann;
	ASSERT_TRUE(ConnectTo(ann, server.Port()));
	ASSERT_EQ(JoinedId(ann, "Ann"), 0);
	CChildProcess bob({BuiltProgram("yox-client")});
	ASSERT_TRUE(bob.Started());
	ASSERT_TRUE(bob.WriteLine("connect 127.0.0.1 " + std::to_string(server.Port())));
	ASSERT_EQ(ToolLinesThrough(bob, "connected", 3000).back(), "connected");
	ASSERT_TRUE(bob.WriteLine("join Bob"));
	ASSERT_EQ(ToolLinesThrough(bob, "rpc DownloadComplete 0", 3000).back(), "rpc DownloadComplete 0");
	ASSERT_TRUE(ann.WaitFor("PlayerConnect", 3000).has_value());
	ASSERT_EQ(Texts(ConsoleThrough(server, "[STAMP] [JOIN] Bob has joined the server. [127.0.0.1]", 3000)).size(), 2u);
	ann.Poll();

	// The tool's lines are timed as they come, while the console is read.
	std::vector<STimedLine> bobLines;
	std::thread reader([&bob, &bobLines] {
		for (int i = 0; i < 10 && (bobLines.empty() || bobLines.back().text != "lost"); i++)
		{
			std::optional<std::string> line = bob.ReadLine(3000);
			if (!line)
				break;
			bobLines.push_back({*line, Clock::now()});
		}
	});
	RakNet::BitStream command;
	const std::string text = "/restart";
	command.Write(uint32_t(text.size()));
	command.Write(text.data(), unsigned(text.size()));
	bool sent = ann.SendRpc("CommandSend", command);
	// Two requests in one handler begin one restart; nobody leaves the usual way.
	std::vector<STimedLine> beginning = ConsoleThrough(server, kReinitiating, 5000);
	reader.join();
	ASSERT_TRUE(sent);
	std::vector<std::string> expected = {"[STAMP] [CONSOLE] restart asked by 0"};
	expected.insert(expected.end(), kBeginning.begin(), kBeginning.end());
	ASSERT_EQ(Texts(beginning), expected);
	Clock::time_point reinitiated = beginning.back().at;

	// Told first, dropped when the notice has had its 500 ms; the close sends
	// nothing, so the client notices by its time-out.
	ASSERT_EQ(Texts(bobLines), (std::vector<std::string>{"rpc Internal_RestartTheGame 0", "lost"}));
	long long noticeToLoss = MsBetween(bobLines[0].at, bobLines[1].at);
	EXPECT_GE(noticeToLoss, 1400);
	EXPECT_LT(noticeToLoss, 3000);
	EXPECT_EQ(EventsUntilLost(ann, 2000), (std::vector<std::string>{"Internal_RestartTheGame", "lost"}));

	// A join while the restart waits is told to restart too.
	CHeadlessClient cid;
	ASSERT_TRUE(ConnectTo(cid, server.Port()));
	ASSERT_TRUE(cid.Join("Cid"));
	EXPECT_EQ(EventsUntilLost(cid, 2000), (std::vector<std::string>{"Internal_RestartTheGame", "lost"}));

	// Main.lua again after more than 5000 ms, with extension ids from 1.
	// Each line is timed when read, a little after it was written.
	std::vector<STimedLine> completion = ConsoleThrough(server, kCompleted, 8000);
	expected = gameModeLines;
	expected.push_back(kCompleted);
	ASSERT_EQ(Texts(completion), expected);
	long long waited = MsBetween(reinitiated, completion[0].at);
	EXPECT_GT(waited, 4950);
	EXPECT_LT(waited, 7000);

	// A new player takes id 0 again; no second restart came between.
	CHeadlessClient dan;
	ASSERT_TRUE(ConnectTo(dan, server.Port()));
	EXPECT_EQ(JoinedId(dan, "Dan"), 0);
	EXPECT_EQ(Texts(ConsoleThrough(server, "[STAMP] [JOIN] Dan has joined the server. [127.0.0.1]", 3000)),
	          std::vector<std::string>{"[STAMP] [JOIN] Dan has joined the server. [127.0.0.1]"});

	ASSERT_TRUE(bob.WriteLine("quit"));
	EXPECT_EQ(bob.Wait(3000), 0);
}

TEST(RestartE2e, RequestAtTheTopOfMainLuaBeginsAfterTheBannerAndOnlyOnce)
{
	// The second run's request comes while the restart is still pending.
	CServerProcess server("outputConsole(\"main runs\")\nrestartGameMode()\n");
	ASSERT_TRUE(server.Start());
	std::string start = MaskStamps(server.ReadUntil(kBannerEnd));
	ASSERT_NE(start.find(kBannerEnd), std::string::npos) << start;
	EXPECT_NE(start.find("[STAMP] [CONSOLE] main runs\n"), std::string::npos) << start;
	EXPECT_EQ(start.find("[RESTART]"), std::string::npos) << start;

	std::vector<std::string> expected = kBeginning;
	expected.push_back("[STAMP] [CONSOLE] main runs");
	expected.push_back(kCompleted);
	EXPECT_EQ(Texts(ConsoleThrough(server, kCompleted, 9000)), expected);
	EXPECT_EQ(server.ReadLine(1500), std::nullopt);
}

// The settings are back at their defaults when Main.lua runs again: a game
// mode that then fails must stop the server rather than serve with them.
TEST(RestartE2e, GameModeThatFailsAtTheRestartStopsTheServerWithStatusOne)
{
	CServerProcess server("local mark = io.open(\"ran\", \"r\")\n"
	                      "if mark then mark:close() error(\"second run\") end\n"
	                      "io.open(\"ran\", \"w\"):close()\n"
	                      "restartGameMode()\n");
	ASSERT_TRUE(server.Start());
	ASSERT_NE(server.ReadUntil(kBannerEnd).find(kBannerEnd), std::string::npos);

	std::vector<std::string> expected = kBeginning;
	expected.push_back("[STAMP] Main.lua:3: second run");
	expected.push_back("[STAMP] The game mode Main.lua did not load; the server is stopping.");
	std::vector<STimedLine> lines = ConsoleThrough(server, expected.back(), 9000);
	EXPECT_EQ(Texts(lines), expected);
	EXPECT_EQ(server.Wait(3000), 1);
}
