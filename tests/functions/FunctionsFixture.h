#ifndef YOX_TESTS_FUNCTIONSFIXTURE_H
#define YOX_TESTS_FUNCTIONSFIXTURE_H

// The in-process server with players behind real clients, for the script
// functions: run a chunk of Lua in the game mode's state, then see exactly
// which calls each client received, in order, with their payload bits.

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "netgame/PlayersFixture.h"
#include "support/LuaChunk.h"

// The calls a client received, as Received lists them.
using CallList = std::vector<std::string>;

// The chunk with every "$p" replaced by the player id.
inline std::string At(std::string chunk, unsigned id)
{
	const std::string mark = "$p";
	for (size_t at = chunk.find(mark); at != std::string::npos; at = chunk.find(mark, at))
		chunk.replace(at, mark.size(), std::to_string(id));
	return chunk;
}

class FunctionsTest : public PlayersTest
{
protected:
	// The server on a Main.lua that does not announce, plus more.
	void StartWorld(const std::string &mainLua = "") { StartServer("announce(false)\n" + mainLua); }

	// A player behind a real client; what the others heard of the join is
	// taken, so each test starts from silence.
	CTestPlayer AddPlayer(const std::string &name)
	{
		CTestPlayer p = PlayersTest::AddPlayer(name);
		for (const CTestPlayer &other : players)
			Received(other);
		players.push_back(p);
		return p;
	}

	// Runs a chunk in the game mode's state: its results joined by ','
	// (nil as "nil", booleans as their type name unless tostring'd), or
	// "error: " and the message.
	std::string Lua(const std::string &chunk) { return RunLuaChunk(g_scriptHost->GetState(), chunk); }

	// The call's results as "count,values...": "0" is no result at all.
	std::string Results(const std::string &call)
	{
		return Lua("return (function(...) return select('#', ...), ... end)(" + call + ")");
	}

	static std::string Id(const CTestPlayer &p) { return std::to_string(p.id); }

	// Every call that player p received since the last look, in order, as
	// "Name BITS HEX" ("Name 0" without payload), as yox-client prints them.
	// A fence call sent to p after everything else marks the end, so an
	// empty list proves that nothing was sent.
	std::vector<std::string> Received(const CTestPlayer &p)
	{
		RakNet::BitStream empty;
		RpcToPlayer(kFence, &empty, p.id);
		std::vector<std::string> out;
		for (;;)
		{
			std::optional<CClientEvent> e = AwaitKind(p.client, CClientEvent::kRpc);
			if (!e)
			{
				ADD_FAILURE() << "the fence never arrived";
				return out;
			}
			if (e->rpcName == kFence)
				return out;
			out.push_back(Format(*e));
		}
	}

	// "BITS HEX" of the payload that write builds: what a call carries.
	static std::string Payload(const std::function<void(RakNet::BitStream &)> &write)
	{
		RakNet::BitStream s;
		write(s);
		std::vector<unsigned char> bytes(s.GetData(), s.GetData() + s.GetNumberOfBytesUsed());
		return FormatBits(s.GetNumberOfBitsUsed(), bytes);
	}

	// "Name BITS HEX" of a call that write builds.
	static std::string Call(const std::string &name, const std::function<void(RakNet::BitStream &)> &write)
	{
		return name + " " + Payload(write);
	}
	static std::string Call(const std::string &name) { return name + " 0"; }

	// "return name(...)" with the last of arguments (a list separated by ", ")
	// dropped, and with one more: the wrong counts beside the right one.
	static std::vector<std::string> WrongCountChunks(const std::string &name, const std::string &arguments)
	{
		size_t comma = arguments.rfind(", ");
		std::string fewer = comma == std::string::npos ? "" : arguments.substr(0, comma);
		return {"return " + name + "(" + fewer + ")", "return " + name + "(" + arguments + ", 9)"};
	}

	static std::string Format(const CClientEvent &e) { return e.rpcName + " " + FormatBits(e.bits, e.bytes); }

	static std::string FormatBits(BitSize_t bits, const std::vector<unsigned char> &bytes)
	{
		std::string out = std::to_string(bits);
		if (bits == 0)
			return out;
		out += " ";
		char hex[3];
		for (size_t i = 0; i < (bits + 7) / 8 && i < bytes.size(); i++)
		{
			std::snprintf(hex, sizeof(hex), "%02x", bytes[i]);
			out += hex;
		}
		return out;
	}

	std::vector<CTestPlayer> players;
	static constexpr const char *kFence = "TestFence";
};

// The world with two players, Ann and Bob, and what each received.
class TwoPlayersTest : public FunctionsTest
{
protected:
	// The server on a Main.lua that does not announce, plus more; then Ann
	// and Bob join.
	void StartWithPlayers(const std::string &mainLua = "")
	{
		StartWorld(mainLua);
		ann.emplace(AddPlayer("Ann"));
		bob.emplace(AddPlayer("Bob"));
	}

	// What both players received, as one list each.
	void ExpectBoth(const CallList &annCalls, const CallList &bobCalls, const std::string &context)
	{
		EXPECT_EQ(Received(*ann), annCalls) << context;
		EXPECT_EQ(Received(*bob), bobCalls) << context;
	}

	// What both players received: the same list, or a failure.
	CallList ReceivedByAll()
	{
		CallList first = Received(*ann);
		EXPECT_EQ(Received(*bob), first);
		return first;
	}

	std::optional<CTestPlayer> ann, bob;
};

#endif
