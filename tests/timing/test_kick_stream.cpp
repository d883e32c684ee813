// A stream of players that the game mode kicks as they join must not hold up
// anyone else: the kick's close waits without the main loop waiting.
#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/HeadlessClient.h"
#include "net/BitStream.h"
#include "support/JoinSteps.h"
#include "support/ServerProcess.h"

namespace
{

// A close without notice reaches a client only by its time-out: short here,
// for every client this binary makes or starts.
const bool kShortClientTimeout = setenv("YOX_CLIENT_TIMEOUT_MS", "1000", 1) == 0;

using Clock = std::chrono::steady_clock;

const char kBannerEnd[] = "_____________________________________________\n\n\n";
const char kMain[] = R"lua(
function onPlayerConnect(id)
	if getPlayerName(id) == "Kicked" then kickPlayer(id) end
end
)lua";

long long MsSince(Clock::time_point from)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
}

// One client that joins under the kicked name, over and over: connect, join,
// and once kicked join again on the same connection, which must be refused,
// then wait for the connection to go.
struct CKickedJoiner
{
	enum EState
	{
		kIdle,
		kConnecting,
		kJoined,
		kKicked
	};

	CHeadlessClient client;
	EState state = kIdle;
	int kicks = 0;
	int kicksThisConnection = 0;
	int downloadsThisConnection = 0;
	int worstKicksOnOneConnection = 0;
	int worstDownloadsOnOneConnection = 0;

	void Step(unsigned short port)
	{
		if (state == kIdle)
		{
			kicksThisConnection = downloadsThisConnection = 0;
			state = client.Connect("127.0.0.1", port) ? kConnecting : kIdle;
			return;
		}
		for (const CClientEvent &e : client.Poll())
			Handle(e);
	}

	void Handle(const CClientEvent &e)
	{
		if (e.kind == CClientEvent::kConnected && state == kConnecting)
		{
			client.Join("Kicked");
			state = kJoined;
		}
		else if (e.kind == CClientEvent::kRpc && e.rpcName == "InitialConnection")
			downloadsThisConnection++;
		else if (e.kind == CClientEvent::kRpc && e.rpcName == "KickPlayer")
		{
			kicks++;
			kicksThisConnection++;
			client.Join("Kicked");
			state = kKicked;
		}
		else if (e.kind == CClientEvent::kLost || e.kind == CClientEvent::kDisconnected ||
		         e.kind == CClientEvent::kFailed || e.kind == CClientEvent::kRefused)
		{
			worstKicksOnOneConnection = std::max(worstKicksOnOneConnection, kicksThisConnection);
			worstDownloadsOnOneConnection = std::max(worstDownloadsOnOneConnection, downloadsThisConnection);
			state = kIdle;
		}
	}
};

std::vector<unsigned char> ChatLine(int playerId, const std::string &text)
{
	std::vector<unsigned char> chat = {uint8_t(playerId), uint8_t(text.size())};
	chat.insert(chat.end(), text.begin(), text.end());
	return chat;
}

} // namespace

TEST(KickStream, RejoinsUnderAKickedNameDoNotDelayAnotherPlayersChat)
{
	const int kJoiners = 20;
	const int kRunMs = 4000;
	const int kChatEveryMs = 50;
	const long long kMaxEchoMs = 200;

	CServerProcess server(kMain);
	ASSERT_TRUE(server.Start());
	ASSERT_NE(server.ReadUntil(kBannerEnd).find(kBannerEnd), std::string::npos);
	CHeadlessClient watcher;
	ASSERT_TRUE(watcher.Connect("127.0.0.1", server.Port()));
	ASSERT_TRUE(watcher.WaitFor(CClientEvent::kConnected, 3000));
	int watcherId = JoinedId(watcher, "Watcher");
	ASSERT_GE(watcherId, 0);

	// The joiners on a thread of their own, so that the chat keeps its pace.
	std::vector<std::unique_ptr<CKickedJoiner>> joiners;
	for (int i = 0; i < kJoiners; i++)
		joiners.push_back(std::make_unique<CKickedJoiner>());
	Clock::time_point start = Clock::now();
	std::thread joining([&] {
		while (MsSince(start) < kRunMs)
		{
			for (auto &j : joiners)
				j->Step(server.Port());
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	});

	// Chat lines carry their number; each echo is timed from its send.
	std::vector<Clock::time_point> sent;
	std::vector<long long> echoMs;
	Clock::time_point lastChat = start;
	while (MsSince(start) < kRunMs + kMaxEchoMs)
	{
		if (MsSince(lastChat) >= kChatEveryMs && MsSince(start) > 500 && MsSince(start) < kRunMs)
		{
			std::vector<unsigned char> chat = ChatLine(watcherId, "line" + std::to_string(sent.size()));
			EXPECT_TRUE(watcher.SendRpc("PlayerChat", BitSize_t(chat.size() * 8), chat));
			sent.push_back(Clock::now());
			lastChat = Clock::now();
		}
		for (const CClientEvent &e : watcher.Poll())
		{
			if (e.kind != CClientEvent::kRpc || e.rpcName != "PlayerChat" || e.bytes.size() < 7)
				continue;
			size_t number = std::stoul(std::string(e.bytes.begin() + 6, e.bytes.end()));
			if (number < sent.size())
				echoMs.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(e.time - sent[number]).count());
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	joining.join();

	int kicks = 0;
	for (auto &j : joiners)
	{
		kicks += j->kicks;
		// The join on the kicked connection got nothing: no second download
		// or kick before the connection closed.
		EXPECT_LE(j->worstKicksOnOneConnection, 1);
		EXPECT_LE(j->worstDownloadsOnOneConnection, 1);
	}
	EXPECT_GE(kicks, 2 * kJoiners) << "the joiners did not keep the server busy";
	ASSERT_GE(sent.size(), 40u);
	EXPECT_GE(echoMs.size(), sent.size() - 2) << "chat lines were lost";
	long long worst = echoMs.empty() ? -1 : *std::max_element(echoMs.begin(), echoMs.end());
	EXPECT_LE(worst, kMaxEchoMs) << "the slowest of " << echoMs.size() << " echoes";
}
