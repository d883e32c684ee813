#ifndef YOX_TESTS_SERVERFIXTURE_H
#define YOX_TESTS_SERVERFIXTURE_H

// The server's own code in this process: the whole world, a script host
// running the test's Main.lua, and the network game listening on a free
// loopback port, stepped by the test between the headless clients' polls.
// Tests set up worlds that later script functions would build directly
// through the pools.

#include <gtest/gtest.h>

#include "support/WorkingDirectory.h"
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LUA/ScriptHost.h"
#include "LUA/TimerPool.h"
#include "client/HeadlessClient.h"
#include "game/netgame.h"
#include "game/pendingcloses.h"
#include "game/pingreply.h"
#include "game/worldreset.h"
#include "net/BitStream.h"
#include "net/GetTime.h"
#include "scripttables/IRCBotPool.h"
#include "scripttables/SQL.h"
#include "settings.h"
#include "world/Ammunation.h"
#include "world/AreaPool.h"
#include "world/IconPools.h"
#include "world/MarkerPool.h"
#include "world/ObjectPools.h"
#include "world/PickupPools.h"
#include "world/PlayerPool.h"
#include "world/SpawnClassPool.h"
#include "world/StaticActorPool.h"
#include "world/VehiclePool.h"

// A headless client and what it received that no test has taken yet.
// A connection the server closes without notice is lost to the client only
// by its time-out: short here, so that tests see it soon.
const RakNetTime kClientTimeoutMs = 1000;

// The program's clock where a test moves it: RakNet::SetTimeSource(&FakeNow).
// The fixture puts the real clock back after each test.
inline std::atomic<RakNetTime> g_fakeNow{0};
inline RakNetTime FakeNow()
{
	return g_fakeNow.load();
}

struct CTestClient
{
	CHeadlessClient client;
	std::deque<CClientEvent> inbox;
};

class ServerTest : public ::testing::Test
{
protected:
	void SetUp() override { ASSERT_TRUE(workingDirectory.Enter("yox-netgame")); }

	void TearDown() override
	{
		clients.clear();
		DestroyWorld();
		RakNet::SetTimeSource(nullptr);
		EXPECT_TRUE(workingDirectory.Leave());
	}

	// Start-up as the server does it, with mainLua as Main.lua, listening on
	// 127.0.0.1 and a free port.
	void StartServer(const std::string &mainLua = "", uint16_t maxPlayers = 50)
	{
		std::ofstream("Main.lua") << mainLua;
		CreateWorldObjects();
		ResetServerSettings();
		g_serverSettings.maxPlayers = maxPlayers;
		g_scriptHost->LoadMain();
		ASSERT_TRUE(g_netGame->Init(g_serverSettings.maxPlayers, 0, nullptr, "127.0.0.1"));
		port = g_netGame->rakPeer->GetInternalID().port;
		UpdateOfflinePingResponse();
	}

	void DestroyWorld()
	{
		// Closes still waiting belong to this test's peer.
		ClearPendingCloses();
		delete g_netGame;
		g_netGame = nullptr;
		ForEachWorldObject([](auto *&global) {
			delete global;
			global = nullptr;
		});
	}

	// One main-loop cycle of the server, then every client's poll.
	void Step()
	{
		g_netGame->Process();
		g_timers->Process();
		for (auto &c : clients)
			for (CClientEvent &e : c->client.Poll())
				c->inbox.push_back(e);
	}

	// Steps for ms milliseconds.
	void Run(int ms)
	{
		auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
		while (std::chrono::steady_clock::now() < end)
		{
			Step();
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}

	// Steps until c received an event that matches; it is taken out of the
	// inbox, the others stay.
	std::optional<CClientEvent> Await(CTestClient &c, const std::function<bool(const CClientEvent &)> &match,
	                                  int timeoutMs = 3000)
	{
		auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
		for (;;)
		{
			for (auto it = c.inbox.begin(); it != c.inbox.end(); ++it)
				if (match(*it))
				{
					CClientEvent found = *it;
					c.inbox.erase(it);
					return found;
				}
			if (std::chrono::steady_clock::now() >= end)
				return std::nullopt;
			Step();
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}

	std::optional<CClientEvent> AwaitRpc(CTestClient &c, const std::string &name, int timeoutMs = 3000)
	{
		return Await(
		    c, [&](const CClientEvent &e) { return e.kind == CClientEvent::kRpc && e.rpcName == name; }, timeoutMs);
	}

	std::optional<CClientEvent> AwaitKind(CTestClient &c, CClientEvent::EKind kind, int timeoutMs = 3000)
	{
		return Await(
		    c, [&](const CClientEvent &e) { return e.kind == kind; }, timeoutMs);
	}

	// A connected client (not joined).
	CTestClient &Connect(const std::string &bind = "127.0.0.1")
	{
		clients.emplace_back(new CTestClient);
		CTestClient &c = *clients.back();
		c.client.SetBindAddress(bind);
		c.client.SetTimeout(kClientTimeoutMs);
		EXPECT_TRUE(c.client.Connect("127.0.0.1", port));
		EXPECT_TRUE(AwaitKind(c, CClientEvent::kConnected).has_value());
		return c;
	}

	// A client that joined under name and received its whole download; the
	// download's events are dropped.
	CTestClient &Join(const std::string &name)
	{
		CTestClient &c = Connect();
		EXPECT_TRUE(c.client.Join(name));
		EXPECT_TRUE(AwaitRpc(c, "DownloadComplete").has_value()) << name;
		c.inbox.clear();
		return c;
	}

	// The player id of the nth joined client, by the server's pool.
	CPlayer *Player(unsigned int id) { return g_netGame->playerPool->Get(id); }

	std::string Log() const
	{
		std::ifstream in("server_log.txt", std::ios::binary);
		std::stringstream text;
		text << in.rdbuf();
		return text.str();
	}

	// A reader over an event's payload (a call's bits, or a raw message).
	static std::unique_ptr<RakNet::BitStream> Reader(CClientEvent &e)
	{
		std::unique_ptr<RakNet::BitStream> s(new RakNet::BitStream(e.bytes.data(), unsigned(e.bytes.size()), false));
		if (e.kind == CClientEvent::kRpc)
			s->SetNumberOfBitsUsed(e.bits);
		return s;
	}

	CWorkingDirectory workingDirectory;
	unsigned short port = 0;
	std::vector<std::unique_ptr<CTestClient>> clients;
};

#endif
