// Joined players on the real library's client: chat, on-foot relays, leaving
// with and without notice, and a client that stays quiet.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "client/Hex.h"
#include "interop/InteropSupport.h"
#include "net/BitStream.h"
#include "world/PlayerPool.h"

namespace
{

using RefClientPlay = ReferenceTest;
using Clock = std::chrono::steady_clock;

const char kReasons[] = "function onPlayerDisconnect(id, reason)\n"
                        "  outputConsole('onPlayerDisconnect ' .. id .. ' ' .. reason)\n"
                        "end\n";

long long MsSince(Clock::time_point from)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
}

// The record refclient's `foot X Y` sends as its count-th.
std::vector<unsigned char> FootRecord(float x, float y, uint32_t count)
{
	std::vector<unsigned char> record(ONFOOT_SYNC_SIZE, 0);
	const float one = 1.0f;
	std::memcpy(&record[2], &x, 4);
	std::memcpy(&record[6], &y, 4);
	std::memcpy(&record[10], &one, 4);
	record[18] = 100;
	std::memcpy(&record[48], &count, 4);
	return record;
}

// How refclient prints the server's relay of that record from player id.
std::string RelayLine(uint8_t id, const std::vector<unsigned char> &record)
{
	RakNet::BitStream out;
	out.Write(uint8_t(92));
	out.WriteCompressed(id);
	out.Write(reinterpret_cast<const char *>(record.data()), unsigned(record.size()));
	std::vector<unsigned char> bytes(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed());
	return "raw 92 " + std::to_string(bytes.size()) + " " + Hex::Format(bytes);
}

bool IsGone(const std::string &line)
{
	return line == "lost" || line == "disconnected";
}

} // namespace

TEST_F(RefClientPlay, ChatIsEchoedAndLoggedByNameAndByIndex)
{
	CCallNamesFile names;
	std::unique_ptr<CServerProcess> server = StartedServer("");
	ASSERT_TRUE(server);
	std::unique_ptr<CReferenceProgram> client = StartRefClient(*server, names);
	ASSERT_EQ(JoinRefClient(*client, "Tester"), 0) << client->Transcript();
	// After the first line each side has the other's index for the call, so
	// the second may travel by index both ways.
	const struct
	{
		const char *text;
		const char *echo;
	} lines[] = {
	    // Player 0, five bytes, the text.
	    {"hello", "rpc PlayerChat 56 000568656c6c6f"},
	    {"again", "rpc PlayerChat 56 0005616761696e"},
	};
	for (const auto &line : lines)
	{
		SCOPED_TRACE(line.text);
		ASSERT_TRUE(client->WriteLine("chat " + std::string(line.text)));
		EXPECT_TRUE(client->ReadUntil(line.echo, kLineTimeoutMs)) << client->Transcript();
		const std::string logged = "[STAMP] [CHAT] Tester: " + std::string(line.text);
		std::vector<std::string> console = ConsoleThrough(*server, logged);
		EXPECT_TRUE(Contains(console, logged)) << Joined(console);
	}
}

// In a connection's first minute the library sends on-foot messages reliable
// and ordered: they arrive in order and are relayed whole.
TEST_F(RefClientPlay, OnFootSyncIsRelayedToTheOtherPlayer)
{
	CCallNamesFile names;
	std::unique_ptr<CServerProcess> server = StartedServer("");
	ASSERT_TRUE(server);
	// One after the other, so that their ids are known.
	std::unique_ptr<CReferenceProgram> players[2];
	for (int id = 0; id < 2; id++)
	{
		players[id] = StartRefClient(*server, names);
		ASSERT_EQ(JoinRefClient(*players[id], "Player" + std::to_string(id)), id) << players[id]->Transcript();
	}
	for (auto &player : players)
		ASSERT_TRUE(player->WriteLine("spawn 10 20"));
	// Each hears of the other's spawn, so both are in the world.
	for (auto &player : players)
		ASSERT_TRUE(player->ReadUntil("rpc NewSpawn ", kLineTimeoutMs)) << player->Transcript();

	const int kSyncs = 5;
	for (int from = 0; from < 2; from++)
	{
		SCOPED_TRACE("from player " + std::to_string(from));
		CReferenceProgram &sender = *players[from];
		CReferenceProgram &receiver = *players[1 - from];
		for (int i = 0; i < kSyncs; i++)
			ASSERT_TRUE(sender.WriteLine("foot " + std::to_string(11 + i) + " " + std::to_string(21 + from)));
		// A relay that waits is replaced by a newer one of the same player:
		// what arrives is some of them, in order, and the last one.
		int next = 0;
		while (next < kSyncs)
		{
			std::optional<std::string> relay = receiver.ReadUntil("raw 92 ", kLineTimeoutMs);
			ASSERT_TRUE(relay) << receiver.Transcript();
			int matched = next;
			while (matched < kSyncs &&
			       *relay != RelayLine(uint8_t(from),
			                           FootRecord(float(11 + matched), float(21 + from), uint32_t(matched + 1))))
				matched++;
			ASSERT_LT(matched, kSyncs) << "not one of those sent after the last: " << *relay;
			next = matched + 1;
		}
	}
}

TEST_F(RefClientPlay, QuitAndTimeOutReachTheScriptWithTheirReasons)
{
	CCallNamesFile names;
	std::unique_ptr<CServerProcess> server = StartedServer(kReasons);
	ASSERT_TRUE(server);
	struct Case
	{
		const char *command;
		const char *reasonText;
		int reason;
		long long leastMs;
		long long mostMs;
	} cases[] = {
	    {"disconnect", "Quit", 1, 0, 1000},
	    // The server's time-out is 3000 ms; the library's client stays
	    // silent after `die`.
	    {"die", "Timed Out", 0, 3000, 4500},
	};
	for (const Case &c : cases)
	{
		SCOPED_TRACE(c.command);
		std::unique_ptr<CReferenceProgram> client = StartRefClient(*server, names);
		ASSERT_EQ(JoinRefClient(*client, "Tester"), 0) << client->Transcript();
		ConsoleThrough(*server, "[STAMP] [JOIN] Tester has joined the server. [127.0.0.1]");
		ASSERT_TRUE(client->WriteLine(c.command));
		Clock::time_point sent = Clock::now();
		const std::string leave = "[STAMP] [LEAVE] Tester has left the server. [" + std::string(c.reasonText) + "]";
		std::vector<std::string> console = ConsoleThrough(*server, leave, 8000);
		long long ms = MsSince(sent);
		ASSERT_TRUE(Contains(console, leave)) << Joined(console);
		EXPECT_TRUE(Contains(console, "[STAMP] [CONSOLE] onPlayerDisconnect 0 " + std::to_string(c.reason)))
		    << Joined(console);
		EXPECT_GE(ms, c.leastMs);
		EXPECT_LE(ms, c.mostMs);
	}
}

// An idle connection of the library sends nothing for up to 5 s at a time:
// the server must not take that silence for a client that has gone.
TEST_F(RefClientPlay, IdleClientStaysConnected)
{
	CCallNamesFile names;
	std::unique_ptr<CServerProcess> server = StartedServer("");
	ASSERT_TRUE(server);
	std::unique_ptr<CReferenceProgram> client = StartRefClient(*server, names);
	ASSERT_EQ(JoinRefClient(*client, "Tester"), 0) << client->Transcript();
	EXPECT_FALSE(client->ReadUntil(IsGone, 15000)) << client->Transcript();
	ASSERT_TRUE(client->WriteLine("chat hello"));
	EXPECT_TRUE(client->ReadUntil("rpc PlayerChat 56 000568656c6c6f", kLineTimeoutMs)) << client->Transcript();
	std::vector<std::string> console = ConsoleThrough(*server, "[STAMP] [CHAT] Tester: hello");
	EXPECT_TRUE(Contains(console, "[STAMP] [CHAT] Tester: hello")) << Joined(console);
	for (const std::string &line : console)
		EXPECT_EQ(line.find("[LEAVE]"), std::string::npos) << line;
}
