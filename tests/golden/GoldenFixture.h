#ifndef YOX_TESTS_GOLDENFIXTURE_H
#define YOX_TESTS_GOLDENFIXTURE_H

// The in-process server of the functions tests, recording step by step what
// each client received, message by message, as the text of a golden file.
// test_golden.cpp says what the files hold and how to rewrite them.

#include <cstdlib>
#include <string>
#include <vector>

#include "client/Hex.h"
#include "functions/FunctionsFixture.h"
#include "golden/GoldenFile.h"
#include "world/WorldValues.h"

// A client whose messages a step records, under a name.
struct SRecorder
{
	std::string name;
	CTestClient *client;
	// Its connection index, where the fence goes.
	uint8_t index;
	// False for a connection the server is closing: no fence would reach it,
	// so what it received is read after a while instead.
	bool fenced;
};

class GoldenTest : public TwoPlayersTest
{
protected:
	void SetUp() override
	{
		TwoPlayersTest::SetUp();
		ResetWorldValues();
	}

	void TearDown() override
	{
		TwoPlayersTest::TearDown();
		ResetWorldValues();
	}

	// They outlive the server and would carry one test's changes into the
	// next one's downloads.
	static void ResetWorldValues()
	{
		g_weather = 0;
		g_ammunationsEnabled = 0;
		g_staticInitialWantedLevel = 0;
		g_vehicleRespawnDelay = 120000;
	}

	// The lines before the first step, which every golden file starts with.
	void Describe(const std::vector<std::string> &lines)
	{
		text += "# What each client received, in order, step by step: 'rpc NAME BITS HEX' for a call (HEX its\n"
		        "# payload, the last byte padded with zero bits), 'raw ID HEX' for a raw message (HEX the bytes\n"
		        "# after the identifier). Made by golden_tests; YOX_GOLDEN_WRITE=1 rewrites it.\n";
		for (const std::string &line : lines)
			text += "# " + line + "\n";
	}

	void BeginStep(const std::string &title) { text += "== " + title + "\n"; }

	// What each recorder received since the last step, in the order given:
	// every message before a fence sent to it now, or, for one without a
	// fence, whatever came within kUnfencedMs.
	void Record(const std::vector<SRecorder> &recorders)
	{
		RakNet::BitStream empty;
		bool unfenced = false;
		for (const SRecorder &r : recorders)
		{
			if (r.fenced)
				RpcToPlayer(kFence, &empty, r.index);
			unfenced |= !r.fenced;
		}
		if (unfenced)
			PollOnly(kUnfencedMs);
		for (const SRecorder &r : recorders)
		{
			std::vector<std::string> lines = r.fenced ? TakeFenced(*r.client) : TakeInbox(*r.client);
			text += "-- " + r.name + (lines.empty() ? ": nothing\n" : "\n");
			for (const std::string &line : lines)
				text += line + "\n";
		}
	}

	// The text so far against the golden file of that name.
	void ExpectGolden(const std::string &file)
	{
		std::string problem = Golden::Check(Golden::DataPath(file), text);
		if (!problem.empty())
			ADD_FAILURE() << problem;
	}

	// Steps until c has received the call.
	bool StepUntilCall(CTestClient &c, const std::string &name)
	{
		return StepUntil([&] {
			for (const CClientEvent &e : c.inbox)
				if (e.kind == CClientEvent::kRpc && e.rpcName == name)
					return true;
			return false;
		});
	}

	// The id of the present player of that name; -1 for none.
	static int PlayerId(const std::string &name)
	{
		for (unsigned int i = 0; i < MAX_PLAYERS; i++)
			if (g_netGame->playerPool->IsPresent(i) && name == g_netGame->playerPool->GetName(i))
				return int(i);
		return -1;
	}

	// The world clock (identifier 97) goes to spawned players every 200 ms
	// whatever a step does: dropped, except where a step shows it, and there
	// only its first message, repeats being a matter of time.
	bool keepWorldTime = false;
	std::string text;
	static const int kUnfencedMs = 200;

private:
	std::vector<std::string> TakeFenced(CTestClient &c)
	{
		std::vector<std::string> lines;
		bool worldTimeSeen = false;
		for (;;)
		{
			std::optional<CClientEvent> e = Await(c, [](const CClientEvent &m) { return IsMessage(m); });
			if (!e)
			{
				ADD_FAILURE() << "the fence never arrived";
				return lines;
			}
			if (e->kind == CClientEvent::kRpc && e->rpcName == kFence)
				return lines;
			Add(*e, lines, worldTimeSeen);
		}
	}

	std::vector<std::string> TakeInbox(CTestClient &c)
	{
		std::vector<std::string> lines;
		bool worldTimeSeen = false;
		for (const CClientEvent &e : c.inbox)
			if (IsMessage(e))
				Add(e, lines, worldTimeSeen);
		c.inbox.clear();
		return lines;
	}

	void Add(const CClientEvent &e, std::vector<std::string> &lines, bool &worldTimeSeen) const
	{
		if (e.kind == CClientEvent::kRaw && e.code == ID_WORLD_TIME)
		{
			if (!keepWorldTime || worldTimeSeen)
				return;
			worldTimeSeen = true;
		}
		lines.push_back(MessageLine(e));
	}

	// Connection events are the transport's, not messages of the server.
	static bool IsMessage(const CClientEvent &e)
	{
		return e.kind == CClientEvent::kRaw || e.kind == CClientEvent::kRpc;
	}

	static std::string MessageLine(const CClientEvent &e)
	{
		if (e.kind == CClientEvent::kRpc)
			return "rpc " + e.rpcName + " " + FormatBits(e.bits, e.bytes);
		std::string line = "raw " + std::to_string(e.code);
		if (e.bytes.size() <= 1)
			return line;
		if (e.code == ID_PLAYER_STATS)
			return line + " " + MaskedStats(e.bytes);
		if (e.code == ID_PLAYER_PING && IsOwnPing(e.bytes))
			return line + " ..";
		return line + " " + Hex::Format(std::vector<unsigned char>(e.bytes.begin() + 1, e.bytes.end()));
	}

	// [99][cu32 ping] and nothing more: the ping, the server's last
	// measurement, differs from run to run (and so does its width), so the
	// line shows only that the message has this form.
	static bool IsOwnPing(std::vector<unsigned char> bytes)
	{
		RakNet::BitStream in(bytes.data(), unsigned(bytes.size()), false);
		uint8_t id = 0;
		uint32_t ping = 0;
		return in.Read(id) && in.ReadCompressed(ping) && in.GetNumberOfUnreadBits() < 8;
	}

	// The statistics relay after its identifier with the 32 bits of the
	// sender's ping (after the sender and the cash) masked, for the same
	// reason: bytes wholly of the ping as "..", the ping's bits of a byte it
	// shares as zeros.
	static std::string MaskedStats(std::vector<unsigned char> bytes)
	{
		RakNet::BitStream in(bytes.data(), unsigned(bytes.size()), false);
		uint8_t id = 0, from = 0;
		int32_t cash = 0;
		bool read = in.Read(id) && in.ReadCompressed(from) && in.Read(cash);
		BitSize_t first = in.GetReadOffset(), end = first + 32;
		std::string out;
		char hex[3];
		for (size_t i = 1; i < bytes.size(); i++)
		{
			BitSize_t bit = BitSize_t(i * 8);
			unsigned char mask = 0;
			for (unsigned int b = 0; b < 8; b++)
				if (read && bit + b >= first && bit + b < end)
					mask |= uint8_t(0x80 >> b);
			if (mask == 0xFF)
			{
				out += "..";
				continue;
			}
			std::snprintf(hex, sizeof(hex), "%02x", bytes[i] & ~mask & 0xFF);
			out += hex;
		}
		return out;
	}
};

#endif
