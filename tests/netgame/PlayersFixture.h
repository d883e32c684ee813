#ifndef YOX_TESTS_PLAYERSFIXTURE_H
#define YOX_TESTS_PLAYERSFIXTURE_H

// The in-process server with players added straight into the pool behind
// connected clients (a connection's index is its player id), and the raw
// messages they send and receive.

#include <cstring>

#include "ServerFixture.h"
#include "game/MessageIds.h"

struct CTestPlayer
{
	CTestClient &client;
	uint8_t id;
};

class PlayersTest : public ServerTest
{
protected:
	// A connected client that the pool holds as a player.
	CTestPlayer AddPlayer(const std::string &name)
	{
		CTestClient &c = Connect();
		int id = -1;
		for (int i = 0; i < int(MAX_PLAYERS) && id < 0; i++)
			if (g_netGame->rakPeer->GetSystemAddressFromIndex(i) != UNASSIGNED_SYSTEM_ADDRESS &&
			    !g_netGame->playerPool->IsPresent(unsigned(i)))
				id = i;
		EXPECT_GE(id, 0) << name;
		g_netGame->playerPool->New(uint8_t(id), name.c_str());
		return {c, uint8_t(id)};
	}

	void Spawn(const CTestPlayer &p, float x, float y)
	{
		Player(p.id)->spawned = 1;
		Player(p.id)->x = x;
		Player(p.id)->y = y;
	}

	// The clients' events for ms, the server left alone.
	void PollOnly(int ms)
	{
		auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
		while (std::chrono::steady_clock::now() < end)
		{
			for (auto &c : clients)
				for (CClientEvent &e : c->client.Poll())
					c->inbox.push_back(e);
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}

	// Steps until condition holds; false when it did not within timeoutMs.
	bool StepUntil(const std::function<bool()> &condition, int timeoutMs = 3000)
	{
		auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
		while (!condition())
		{
			if (std::chrono::steady_clock::now() >= end)
				return false;
			Step();
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return true;
	}

	std::optional<CClientEvent> AwaitRaw(CTestClient &c, unsigned char messageId, int timeoutMs = 3000)
	{
		return Await(
		    c, [=](const CClientEvent &e) { return e.kind == CClientEvent::kRaw && e.code == messageId; }, timeoutMs);
	}

	// Takes every raw message with this identifier out of c's inbox.
	static std::vector<CClientEvent> TakeRaw(CTestClient &c, unsigned char messageId)
	{
		std::vector<CClientEvent> taken;
		for (auto it = c.inbox.begin(); it != c.inbox.end();)
		{
			if (it->kind == CClientEvent::kRaw && it->code == messageId)
			{
				taken.push_back(*it);
				it = c.inbox.erase(it);
			}
			else
				++it;
		}
		return taken;
	}

	static bool SendRaw(CTestPlayer &p, const std::vector<unsigned char> &message)
	{
		return p.client.client.SendRaw(RELIABLE, message);
	}

	// [messageId] followed by the record.
	static std::vector<unsigned char> Message(unsigned char messageId, const std::vector<unsigned char> &record)
	{
		std::vector<unsigned char> message(1, messageId);
		message.insert(message.end(), record.begin(), record.end());
		return message;
	}

	// A record of size bytes in a pattern that shows any shift.
	static std::vector<unsigned char> Pattern(size_t size, unsigned char seed)
	{
		std::vector<unsigned char> record(size);
		for (size_t i = 0; i < size; i++)
			record[i] = static_cast<unsigned char>(seed + 7 * i);
		return record;
	}

	template <class T> static void Put(std::vector<unsigned char> &record, size_t offset, T value)
	{
		std::memcpy(record.data() + offset, &value, sizeof(T));
	}

	struct COnFoot
	{
		float x, y, z, heading;
		uint8_t health, armour, weapon, cellPhone;
	};

	// An on-foot record with the fields the server reads; the rest patterned.
	static std::vector<unsigned char> OnFootRecord(const COnFoot &f)
	{
		std::vector<unsigned char> record = Pattern(ONFOOT_SYNC_SIZE, 0x11);
		Put(record, 2, f.x);
		Put(record, 6, f.y);
		Put(record, 10, f.z);
		Put(record, 14, f.heading);
		record[18] = f.health;
		record[19] = f.armour;
		record[20] = f.weapon;
		record[39] = f.cellPhone;
		return record;
	}

	static std::vector<unsigned char> OnFootAt(float x, float y)
	{
		return Message(ID_ONFOOT_SYNC, OnFootRecord({x, y, 1.0f, 0.5f, 100, 0, 0, 0}));
	}

	// A relay of a fixed record: [id][cu8 sender][record], nothing more.
	static void ExpectRecordRelay(CClientEvent &e, unsigned char messageId, uint8_t sender,
	                              const std::vector<unsigned char> &record)
	{
		auto in = Reader(e);
		uint8_t id = 0, from = 0;
		std::vector<unsigned char> relayed(record.size());
		in->Read(id);
		in->ReadCompressed(from);
		in->Read(reinterpret_cast<char *>(relayed.data()), unsigned(relayed.size()));
		EXPECT_FALSE(in->ReadFailed());
		EXPECT_EQ(id, messageId);
		EXPECT_EQ(from, sender);
		EXPECT_EQ(relayed, record);
		EXPECT_LT(in->GetNumberOfUnreadBits(), 8u) << "bytes beyond the record";
	}
};

#endif
