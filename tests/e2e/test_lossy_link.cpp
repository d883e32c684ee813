// The join and the relay over a link that loses, reorders and duplicates
// datagrams both ways: what a client receives is what it receives over a
// clean link, whole and in order.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/HeadlessClient.h"
#include "net/BitStream.h"
#include "support/JoinSteps.h"
#include "support/LossyRelay.h"
#include "support/ServerProcess.h"

namespace
{

const char kBannerEnd[] = "_____________________________________________\n\n\n";
const unsigned char kOnFootSync = 92;
const size_t kOnFootSize = 54;
// A lost datagram is first resent a second later: the clients keep the real
// client's time-out, whatever the rest of this binary sets.
const RakNetTime kLossyTimeoutMs = 10000;
// A lost step of the connection sequence goes again half a second to a
// second later: over a tenth lost each way a connection can take several
// seconds, and the client itself gives up only after ten.
const int kLossyConnectMs = 12000;
// The server drops a half-open connection whose accept was lost three times
// running (its 3 s time-out over 1 s resends), as the library does; the
// client then fails after its own 10 s, and a player would try again. The
// relay's fixed seed repeats much of one run's pattern of losses in the
// next, so without a retry that one case fails a run in twenty.
const int kConnectAttempts = 3;

// Connected through the lossy relay within kConnectAttempts attempts.
bool ConnectOverLoss(CHeadlessClient &client, unsigned short port)
{
	client.SetTimeout(kLossyTimeoutMs);
	auto settled = [](const CClientEvent &e) {
		return e.kind == CClientEvent::kConnected || e.kind == CClientEvent::kFailed;
	};
	for (int attempt = 0; attempt < kConnectAttempts; attempt++)
	{
		if (!client.Connect("127.0.0.1", port))
			return false;
		std::optional<CClientEvent> e = client.WaitFor(settled, kLossyConnectMs);
		if (e && e->kind == CClientEvent::kConnected)
			return true;
	}
	return false;
}

std::string Line(const CClientEvent &e)
{
	std::string line = e.rpcName + " " + std::to_string(e.bits) + " ";
	for (unsigned char b : e.bytes)
		line += "0123456789abcdef"[b >> 4], line += "0123456789abcdef"[b & 15];
	return line;
}

// The calls of a whole download, joined under name through port.
std::vector<std::string> Download(unsigned short port, const std::string &name, int &playerId)
{
	CHeadlessClient client;
	std::vector<std::string> calls;
	if (!ConnectOverLoss(client, port) || !client.Join(name))
		return calls;
	auto isRpc = [](const CClientEvent &e) { return e.kind == CClientEvent::kRpc; };
	for (int i = 0; i < 5000; i++)
	{
		std::optional<CClientEvent> e = client.WaitFor(isRpc, 10000);
		if (!e)
			break;
		if (e->rpcName == "InitialConnection")
		{
			RakNet::BitStream in(e->bytes.data(), unsigned(e->bytes.size()), false);
			uint8_t id = 255;
			in.ReadCompressed(id);
			playerId = id;
		}
		calls.push_back(Line(*e));
		if (e->rpcName == "DownloadComplete")
			break;
	}
	client.Disconnect();
	return calls;
}

// Names the step that did not come, and when.
testing::AssertionResult JoinAndSpawn(CHeadlessClient &client, unsigned short port, const std::string &name, float x)
{
	auto start = std::chrono::steady_clock::now();
	auto failed = [&](const char *step) {
		auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
		return testing::AssertionFailure() << name << ": " << step << " failed after " << ms.count() << " ms";
	};
	if (!ConnectOverLoss(client, port))
		return failed("connection");
	if (!client.Join(name))
		return failed("join");
	if (!client.WaitFor("DownloadComplete", 10000))
		return failed("download");
	if (!SendSpawn(client, x))
		return failed("spawn");
	return testing::AssertionSuccess();
}

std::vector<unsigned char> OnFoot(uint32_t counter, float x)
{
	std::vector<unsigned char> m(1 + kOnFootSize, 0);
	m[0] = kOnFootSync;
	std::memcpy(&m[1 + 2], &x, 4);
	float y = 0.0f, z = 10.0f, health = 100.0f;
	std::memcpy(&m[1 + 6], &y, 4);
	std::memcpy(&m[1 + 10], &z, 4);
	std::memcpy(&m[1 + 18], &health, 4);
	std::memcpy(&m[1 + 48], &counter, 4);
	return m;
}

} // namespace

TEST(LossyLink, TheFullWorldDownloadArrivesWholeAndInOrder)
{
	CServerProcess server(SourceFile("bench/fullworld.lua"));
	ASSERT_TRUE(server.Start());
	ASSERT_NE(server.ReadUntil(kBannerEnd, 20000).find(kBannerEnd), std::string::npos);

	int directId = -1, lossyId = -1;
	std::vector<std::string> direct = Download(server.Port(), "Direct", directId);
	ASSERT_GT(direct.size(), 1800u);
	CLossyRelay relay(server.Port(), SLossiness());
	ASSERT_NE(relay.Port(), 0);
	std::vector<std::string> lossy = Download(relay.Port(), "Lossy", lossyId);
	EXPECT_EQ(lossyId, directId) << "the first client had not left";
	EXPECT_GT(relay.Dropped(), 5u);
	ASSERT_EQ(lossy.size(), direct.size());
	for (size_t i = 0; i < direct.size(); i++)
		ASSERT_EQ(lossy[i], direct[i]) << "call " << i;
}

// Synchronisation goes unreliable both ways, and sequenced: over a lossy link
// what arrives of it is in order, never twice, most of it, and the newest.
TEST(LossyLink, SynchronisationIsRelayedWholeAndInOrder)
{
	CServerProcess server("setMaxPlayers(4)\n");
	ASSERT_TRUE(server.Start());
	ASSERT_NE(server.ReadUntil(kBannerEnd).find(kBannerEnd), std::string::npos);
	CLossyRelay relay(server.Port(), SLossiness());
	ASSERT_NE(relay.Port(), 0);
	CHeadlessClient sender, receiver;
	ASSERT_TRUE(JoinAndSpawn(receiver, relay.Port(), "Receiver", 5.0f));
	ASSERT_TRUE(JoinAndSpawn(sender, relay.Port(), "Sender", 0.0f));
	ASSERT_TRUE(receiver.WaitFor("NewSpawn", 10000));

	const uint32_t kMessages = 100;
	for (uint32_t i = 0; i < kMessages; i++)
	{
		ASSERT_TRUE(sender.SendRaw(UNRELIABLE_SEQUENCED, OnFoot(i, 0.0f)));
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
		sender.Poll();
	}
	// The last one again until it is through, as a game client keeps sending.
	auto isRelay = [](const CClientEvent &e) { return e.kind == CClientEvent::kRaw && e.code == kOnFootSync; };
	std::vector<uint32_t> counters;
	for (int round = 0; round < 200 && (counters.empty() || counters.back() != kMessages - 1); round++)
	{
		std::optional<CClientEvent> e = receiver.WaitFor(isRelay, 50);
		if (!e)
		{
			ASSERT_TRUE(sender.SendRaw(UNRELIABLE_SEQUENCED, OnFoot(kMessages - 1, 0.0f)));
			continue;
		}
		RakNet::BitStream in(e->bytes.data(), unsigned(e->bytes.size()), false);
		uint8_t id = 0, from = 0;
		in.Read(id);
		in.ReadCompressed(from);
		std::vector<unsigned char> record(kOnFootSize);
		in.Read(reinterpret_cast<char *>(record.data()), unsigned(kOnFootSize));
		uint32_t counter = 0;
		std::memcpy(&counter, &record[48], 4);
		if (counters.empty() || counter != counters.back() || counter != kMessages - 1)
			counters.push_back(counter);
	}
	ASSERT_FALSE(counters.empty());
	EXPECT_EQ(counters.back(), kMessages - 1);
	for (size_t i = 1; i < counters.size(); i++)
		EXPECT_LT(counters[i - 1], counters[i]) << "out of order or twice";
	EXPECT_GT(counters.size(), kMessages / 2);
	EXPECT_GT(relay.Dropped(), 10u);
}
