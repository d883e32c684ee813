// Several clients on one real server: who hears of joins, spawns, movement,
// chat, the clock and leaving; commands reaching the script; the log lines.
#include <gtest/gtest.h>

#include <cstdlib>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/HeadlessClient.h"
#include "net/BitStream.h"
#include "support/ServerProcess.h"

namespace
{

// A close without notice reaches a client only by its time-out: short here,
// for every client this binary makes or starts.
const bool kShortClientTimeout = setenv("YOX_CLIENT_TIMEOUT_MS", "1000", 1) == 0;

const char kMain[] = R"lua(
setServerTime(7, 30)
function onPlayerDisconnect(id, reason) outputConsole("onPlayerDisconnect " .. id .. " " .. reason) end
function onGive(id, what, rest) outputConsole("give " .. id .. " [" .. what .. "] [" .. rest .. "]") end
function onEvery(id, ...) outputConsole("every " .. id .. " " .. table.concat({...}, "|")) end
function onMark(id) outputConsole("mark " .. id) end
addCommand("/give", "onGive", 2)
addCommand("/every", "onEvery")
addCommand("/mark", "onMark")
)lua";

const char kBannerEnd[] = "_____________________________________________\n\n\n";

const unsigned char kOnFootSync = 92;
const unsigned char kWorldTime = 97;

using Clock = std::chrono::steady_clock;

long long MsBetween(Clock::time_point from, Clock::time_point to)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// A stream's bytes as the client reports a call's payload: the last byte
// padded with zero bits.
std::vector<unsigned char> Bytes(const RakNet::BitStream &s)
{
	std::vector<unsigned char> bytes(s.GetData(), s.GetData() + s.GetNumberOfBytesUsed());
	if (s.GetNumberOfBitsUsed() % 8 != 0)
		bytes.back() &= uint8_t(0xFF << (8 - s.GetNumberOfBitsUsed() % 8));
	return bytes;
}

void ExpectPayload(const std::optional<CClientEvent> &event, const RakNet::BitStream &expected)
{
	ASSERT_TRUE(event.has_value());
	EXPECT_EQ(event->bits, expected.GetNumberOfBitsUsed());
	EXPECT_EQ(event->bytes, Bytes(expected));
}

std::function<bool(const CClientEvent &)> RawWithId(unsigned char messageId)
{
	return [messageId](const CClientEvent &e) { return e.kind == CClientEvent::kRaw && e.code == messageId; };
}

struct SPlayer
{
	std::string name;
	CHeadlessClient client;
	uint8_t id = 255;
};

class MultiplayerE2e : public ::testing::Test
{
protected:
	MultiplayerE2e() : server(kMain) {}

	void SetUp() override
	{
		ASSERT_TRUE(server.Start());
		ASSERT_NE(server.ReadUntil(kBannerEnd).find(kBannerEnd), std::string::npos);
	}

	// Connects and joins; the id is the first field of "InitialConnection".
	void Join(SPlayer &p, const std::string &name)
	{
		p.name = name;
		ASSERT_TRUE(p.client.Connect("127.0.0.1", server.Port()));
		ASSERT_TRUE(p.client.WaitFor(CClientEvent::kConnected, 3000).has_value()) << name;
		ASSERT_TRUE(p.client.Join(name));
		std::optional<CClientEvent> initial = p.client.WaitFor("InitialConnection", 3000);
		ASSERT_TRUE(initial.has_value()) << name;
		RakNet::BitStream in(initial->bytes.data(), unsigned(initial->bytes.size()), false);
		ASSERT_TRUE(in.ReadCompressed(p.id));
		ASSERT_TRUE(p.client.WaitFor("DownloadComplete", 3000).has_value()) << name;
		EXPECT_EQ(ConsoleThrough("[STAMP] [JOIN] " + name + " has joined the server. [127.0.0.1]").size(), 1u);
	}

	// Masked console lines up to and including `last`; all that came within
	// timeoutMs when it never does.
	std::vector<std::string> ConsoleThrough(const std::string &last, int timeoutMs = 3000)
	{
		std::vector<std::string> lines;
		auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
		while (lines.empty() || lines.back() != last)
		{
			long long left = MsBetween(Clock::now(), end);
			std::optional<std::string> line = server.ReadLine(left > 0 ? int(left) : 0);
			if (!line)
				break;
			lines.push_back(MaskStamps(*line));
		}
		return lines;
	}

	static void SendCommand(SPlayer &from, const std::string &text)
	{
		RakNet::BitStream payload;
		payload.Write(uint32_t(text.size()));
		payload.Write(text.data(), unsigned(text.size()));
		ASSERT_TRUE(from.client.SendRpc("CommandSend", payload));
	}

	CServerProcess server;
};

TEST_F(MultiplayerE2e, JoinsSpawnsChatMovementAndClockReachTheRightPlayers)
{
	SPlayer ann, bob, cid, dan;
	Join(ann, "Ann");
	Join(bob, "Bob");
	// The earlier players hear of each join, the joiner not of its own.
	RakNet::BitStream bobConnect;
	bobConnect.WriteCompressed(bob.id);
	bobConnect.WriteCompressed(uint8_t(3));
	bobConnect.Write("Bob", 3);
	ExpectPayload(ann.client.WaitFor("PlayerConnect", 3000), bobConnect);
	Join(cid, "Cid");
	RakNet::BitStream cidConnect;
	cidConnect.WriteCompressed(cid.id);
	cidConnect.WriteCompressed(uint8_t(3));
	cidConnect.Write("Cid", 3);
	for (SPlayer *p : {&ann, &bob})
		ExpectPayload(p->client.WaitFor("PlayerConnect", 3000), cidConnect);
	// Dan joins and never spawns.
	Join(dan, "Dan");
	for (SPlayer *p : {&ann, &bob, &cid})
		ASSERT_TRUE(p->client.WaitFor("PlayerConnect", 3000).has_value());
	for (SPlayer *p : {&ann, &bob, &cid, &dan})
		EXPECT_FALSE(p->client.WaitFor("PlayerConnect", 0).has_value()) << p->name;

	// Each spawn is told to every other client, Dan included.
	SPlayer *spawners[] = {&ann, &bob, &cid};
	for (int i = 0; i < 3; i++)
	{
		SPlayer &p = *spawners[i];
		float x = 10.0f * float(i + 1), y = -5.5f, z = 3.25f, angle = 90.0f;
		uint8_t skin = uint8_t(40 + i);
		RakNet::BitStream spawn;
		spawn.WriteCompressed(uint16_t(0));
		spawn.WriteCompressed(uint16_t(0));
		spawn.Write(x);
		spawn.Write(y);
		spawn.Write(z);
		spawn.Write(angle);
		spawn.WriteCompressed(skin);
		ASSERT_TRUE(p.client.SendRpc("NewSpawn", spawn));

		RakNet::BitStream told;
		told.WriteCompressed(p.id);
		told.Write(x);
		told.Write(y);
		told.Write(z);
		told.Write(angle);
		told.WriteCompressed(skin);
		for (SPlayer *other : {&ann, &bob, &cid, &dan})
			if (other != &p)
			{
				SCOPED_TRACE(p.name + " to " + other->name);
				ExpectPayload(other->client.WaitFor("NewSpawn", 3000), told);
			}
	}

	// A chat line goes to everyone bit for bit, the bits after the text too.
	RakNet::BitStream chat;
	chat.Write(ann.id);
	chat.Write(uint8_t(2));
	chat.Write("hi", 2);
	chat.WriteBit(true);
	chat.WriteBit(false);
	chat.WriteBit(true);
	ASSERT_TRUE(ann.client.SendRpc("PlayerChat", chat));
	for (SPlayer *p : {&ann, &bob, &cid, &dan})
	{
		SCOPED_TRACE(p->name);
		ExpectPayload(p->client.WaitFor("PlayerChat", 3000), chat);
		// The chat followed every spawn on the same ordered channel: nothing
		// else about spawns is still to come, none about oneself.
		EXPECT_FALSE(p->client.WaitFor("NewSpawn", 0).has_value());
	}
	std::vector<std::string> chatLines = ConsoleThrough("[STAMP] [CHAT] Ann: hi");
	EXPECT_EQ(chatLines, std::vector<std::string>{"[STAMP] [CHAT] Ann: hi"});

	// On foot: the spawned players nearby get it exactly, the sender and the
	// unspawned player nothing.
	std::vector<unsigned char> record(54);
	for (size_t i = 0; i < record.size(); i++)
		record[i] = uint8_t(0x11 + 5 * i);
	const float position[] = {12.5f, -30.0f, 4.0f};
	std::memcpy(record.data() + 2, position, sizeof(position));
	std::vector<unsigned char> message(1, kOnFootSync);
	message.insert(message.end(), record.begin(), record.end());
	ASSERT_TRUE(ann.client.SendRaw(RELIABLE, message));
	RakNet::BitStream relay;
	relay.Write(kOnFootSync);
	relay.WriteCompressed(ann.id);
	relay.Write(reinterpret_cast<const char *>(record.data()), unsigned(record.size()));
	for (SPlayer *p : {&bob, &cid})
	{
		std::optional<CClientEvent> got = p->client.WaitFor(RawWithId(kOnFootSync), 3000);
		ASSERT_TRUE(got.has_value()) << p->name;
		EXPECT_EQ(got->bytes, Bytes(relay)) << p->name;
	}
	// Unreliable relays have no later message to order against: give a
	// stray one time to arrive.
	for (SPlayer *p : {&ann, &dan})
		EXPECT_FALSE(p->client.WaitFor(RawWithId(kOnFootSync), 300).has_value()) << p->name;

	// The clock: 07:30 as the script set it, minute first, to spawned players.
	auto setClock = [](const CClientEvent &e) {
		return e.kind == CClientEvent::kRaw && e.code == kWorldTime && e.bytes.size() == 3 && e.bytes[2] == 7 &&
		       e.bytes[1] >= 30 && e.bytes[1] < 45;
	};
	for (SPlayer *p : {&ann, &bob, &cid})
		EXPECT_TRUE(p->client.WaitFor(setClock, 3000).has_value()) << p->name;
	// By now the clock has gone out several times.
	EXPECT_FALSE(dan.client.WaitFor(RawWithId(kWorldTime), 0).has_value());

	// The console writes first; the file has long caught up.
	EXPECT_NE(server.WaitForLog("", 0).find("[STAMP] [CHAT] Ann: hi\r"), std::string::npos);
}

TEST_F(MultiplayerE2e, CommandsReachTheScriptWithTheirParameters)
{
	SPlayer ann, bob;
	Join(ann, "Ann");
	Join(bob, "Bob");
	struct SCase
	{
		const char *line;
		std::vector<std::string> printed;
	};
	const SCase cases[] = {
	    {"/give 5 100", {"give [5] [100]"}},
	    {"/give   5    100 200", {"give [5] [100 200]"}},
	    {"/give 5", {}},
	    {"/every a  b c", {"every a|b|c"}},
	    {"/Give 5 100", {}},
	};
	const std::string id = std::to_string(bob.id);
	const std::string mark = "[STAMP] [CONSOLE] mark " + id;
	for (const SCase &c : cases)
	{
		SCOPED_TRACE(c.line);
		SendCommand(bob, c.line);
		// Bob's calls are handled in order: his mark ends what the line printed.
		SendCommand(bob, "/mark");
		std::vector<std::string> expected;
		for (std::string text : c.printed)
			expected.push_back("[STAMP] [CONSOLE] " + text.insert(text.find(' '), " " + id));
		expected.push_back(mark);
		EXPECT_EQ(ConsoleThrough(mark), expected);
	}
}

TEST_F(MultiplayerE2e, QuitAndTimeOutAreLoggedAfterTheEventAndTold)
{
	SPlayer ann, bob, cid;
	Join(ann, "Ann");
	Join(bob, "Bob");
	Join(cid, "Cid");

	ann.client.Disconnect();
	EXPECT_EQ(ConsoleThrough("[STAMP] [LEAVE] Ann has left the server. [Quit]"),
	          (std::vector<std::string>{"[STAMP] [CONSOLE] onPlayerDisconnect " + std::to_string(ann.id) + " 1",
	                                    "[STAMP] [LEAVE] Ann has left the server. [Quit]"}));
	RakNet::BitStream quit;
	quit.WriteCompressed(ann.id);
	quit.WriteCompressed(uint8_t(1));
	for (SPlayer *p : {&bob, &cid})
	{
		SCOPED_TRACE(p->name);
		ExpectPayload(p->client.WaitFor("PlayerDisconnect", 3000), quit);
	}

	// Cid stops answering; the server gives up on the connection after its
	// 3000 ms time-out. The last packet before the silence may be one ping
	// interval (about 100 ms) old.
	Clock::time_point silence = Clock::now();
	cid.client.Silent(6000);
	std::vector<std::string> lines = ConsoleThrough("[STAMP] [LEAVE] Cid has left the server. [Timed Out]", 6000);
	long long waited = MsBetween(silence, Clock::now());
	EXPECT_EQ(lines, (std::vector<std::string>{"[STAMP] [CONSOLE] onPlayerDisconnect " + std::to_string(cid.id) + " 0",
	                                           "[STAMP] [LEAVE] Cid has left the server. [Timed Out]"}));
	EXPECT_GT(waited, 2900);
	EXPECT_LT(waited, 4200);
	RakNet::BitStream timedOut;
	timedOut.WriteCompressed(cid.id);
	timedOut.WriteCompressed(uint8_t(0));
	ExpectPayload(bob.client.WaitFor("PlayerDisconnect", 3000), timedOut);

	const std::string quitLines = "[STAMP] [CONSOLE] onPlayerDisconnect " + std::to_string(ann.id) +
	                              " 1\r[STAMP] [LEAVE] Ann has left the server. [Quit]\r";
	std::string log = server.WaitForLog("", 0);
	EXPECT_NE(log.find(quitLines), std::string::npos) << log;
}

} // namespace
