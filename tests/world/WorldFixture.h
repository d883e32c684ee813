#ifndef YOX_TESTS_WORLDFIXTURE_H
#define YOX_TESTS_WORLDFIXTURE_H

// The server's own network game on loopback, with client peers connected to
// it whose players the test adds in-process (the join comes later).

#include <gtest/gtest.h>

#include "support/WorkingDirectory.h"
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "game/netgame.h"
#include "net/BitStream.h"
#include "net/GetTime.h"
#include "net/MessageIdentifiers.h"
#include "net/RakPeerInterface.h"
#include "world/PlayerPool.h"

// A remote procedure call a test client received.
struct ReceivedRpc
{
	std::string name;
	BitSize_t bits = 0;
	std::vector<unsigned char> bytes;

	// A reader over the payload, for decoding field by field.
	RakNet::BitStream *Reader()
	{
		reader.reset(new RakNet::BitStream(bytes.data(), unsigned(bytes.size()), false));
		reader->SetNumberOfBitsUsed(bits);
		return reader.get();
	}
	std::shared_ptr<RakNet::BitStream> reader;
};

class CTestClient
{
public:
	CTestClient() : peer(RakNetworkFactory::GetRakPeerInterface()) {}
	~CTestClient()
	{
		peer->Shutdown(0);
		RakNetworkFactory::DestroyRakPeerInterface(peer);
	}

	bool Connect(unsigned short port)
	{
		SocketDescriptor socket(0, "127.0.0.1");
		if (!peer->Startup(1, 5, &socket, 1))
			return false;
		// A connection closed without notice is lost to the client only by its
		// time-out: short, so that tests see it soon.
		peer->SetTimeoutTime(1000, UNASSIGNED_SYSTEM_ADDRESS);
		peer->SetUnhandledRPCHandler(&CTestClient::OnRpc);
		if (!peer->Connect("127.0.0.1", port, nullptr, 0))
			return false;
		return WaitUntil([&] { return connected; }, 3000);
	}

	// Pumps the client (and the server's peer, so that its sends flush).
	void Pump()
	{
		current = this;
		while (Packet *p = peer->Receive())
		{
			if (p->data[0] == ID_CONNECTION_REQUEST_ACCEPTED)
				connected = true;
			else if (p->data[0] == ID_DISCONNECTION_NOTIFICATION || p->data[0] == ID_CONNECTION_LOST)
				closed = true;
			peer->DeallocatePacket(p);
		}
		current = nullptr;
	}

	template <class F> bool WaitUntil(F done, int timeoutMs)
	{
		auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
		while (std::chrono::steady_clock::now() < end)
		{
			Pump();
			if (done())
				return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return false;
	}

	// Waits for the next call of that name, taking it out of the list.
	bool WaitRpc(const std::string &name, ReceivedRpc &out, int timeoutMs = 2000)
	{
		bool found = WaitUntil([&] { return Find(name) >= 0; }, timeoutMs);
		if (!found)
			return false;
		int i = Find(name);
		out = rpcs[size_t(i)];
		rpcs.erase(rpcs.begin() + i);
		return true;
	}

	// Everything that arrives within ms.
	std::vector<ReceivedRpc> Collect(int ms)
	{
		WaitUntil([] { return false; }, ms);
		std::vector<ReceivedRpc> out;
		out.swap(rpcs);
		return out;
	}

	RakPeerInterface *peer;
	bool connected = false;
	bool closed = false;
	std::vector<ReceivedRpc> rpcs;

private:
	int Find(const std::string &name) const
	{
		for (size_t i = 0; i < rpcs.size(); i++)
			if (rpcs[i].name == name)
				return int(i);
		return -1;
	}

	static void OnRpc(RPCParameters *params)
	{
		if (!current)
			return;
		ReceivedRpc r;
		r.name = params->functionName;
		r.bits = params->numberOfBitsOfData;
		if (params->input)
			r.bytes.assign(params->input, params->input + (params->numberOfBitsOfData + 7) / 8);
		current->rpcs.push_back(r);
	}
	static CTestClient *current;
};

inline CTestClient *CTestClient::current = nullptr;

// The first answer to a connection attempt on loopback: accepted, or the
// refusal's code; 0 when none came.
inline unsigned char ConnectOutcome(unsigned short port, const char *password)
{
	RakPeerInterface *client = RakNetworkFactory::GetRakPeerInterface();
	SocketDescriptor socket(0, "127.0.0.1");
	unsigned char outcome = 0;
	if (client->Startup(1, 5, &socket, 1) &&
	    client->Connect("127.0.0.1", port, password, password ? int(std::strlen(password)) : 0))
	{
		auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
		while (!outcome && std::chrono::steady_clock::now() < end)
		{
			while (Packet *p = client->Receive())
			{
				if (!outcome)
					outcome = p->data[0];
				client->DeallocatePacket(p);
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
	}
	client->Shutdown(0);
	RakNetworkFactory::DestroyRakPeerInterface(client);
	return outcome;
}

// A fresh working directory (for server_log.txt) and g_netGame listening on a
// free loopback port.
class WorldTest : public ::testing::Test
{
protected:
	void SetUp() override { ASSERT_TRUE(workingDirectory.Enter("yox-world")); }

	void TearDown() override
	{
		clients.clear();
		delete g_netGame;
		g_netGame = nullptr;
		RakNet::SetTimeSource(nullptr);
		EXPECT_TRUE(workingDirectory.Leave());
	}

	// Starts the network game; the pools it owns exist from here on.
	void StartNetGame(uint16_t maxPlayers = 8)
	{
		g_netGame = new CNetGame;
		ASSERT_TRUE(g_netGame->Init(maxPlayers, 0, nullptr, "127.0.0.1"));
		port = g_netGame->rakPeer->GetInternalID().port;
	}

	// Connects a client; its connection index is its player id.
	CTestClient &Connect()
	{
		clients.emplace_back(new CTestClient);
		CTestClient &c = *clients.back();
		EXPECT_TRUE(c.Connect(port));
		// The server learns of the connection through its packet queue.
		PumpServer(100);
		return c;
	}

	// Drains the server's queue (the packet loop comes later) and flushes.
	void PumpServer(int ms)
	{
		auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
		while (std::chrono::steady_clock::now() < end)
		{
			while (Packet *p = g_netGame->rakPeer->Receive())
				g_netGame->rakPeer->DeallocatePacket(p);
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}

	// Sends what the server queued.
	void Flush()
	{
		while (Packet *p = g_netGame->rakPeer->Receive())
			g_netGame->rakPeer->DeallocatePacket(p);
	}

	CWorkingDirectory workingDirectory;
	unsigned short port = 0;
	std::vector<std::unique_ptr<CTestClient>> clients;
};

#endif
