// What clients send, handed to the server's handlers: every client-to-server
// call by name with its payload, a raw message through the packet loop, and
// the master list's messages through its loop. The world is built once per
// process, in-process, as start-up builds it, with a script whose event and
// command handlers check what they are given; the peer is the stand-in
// (support/PeerStandIn.h). Each run starts from the same players, vehicles
// and connections.
//
// Input: [selector][flags][payload]. Selector (mod 18): 0 to 15 the call of
// that row of kCalls, 16 a raw message (the payload is the whole message,
// identifier first), 17 a message from the master list. Flags: bits 0-1 the
// sender (0 and 3 the joined player 0, 1 a connection that has not joined,
// 2 an address that no connection has); bit 2 the sender has not spawned;
// bit 3 the sender is muted; bits 5-7 how many bits of the payload's last
// byte a call leaves out.
#include <lua.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "LUA/ScriptHost.h"
#include "fuzz/support/FuzzSupport.h"
#include "fuzz/support/PeerStandIn.h"
#include "game/calls/Calls.h"
#include "game/masterlist.h"
#include "game/netgame.h"
#include "game/pendingcloses.h"
#include "game/rpchandlers.h"
#include "game/worldreset.h"
#include "settings.h"
#include "world/PlayerPool.h"
#include "world/VehiclePool.h"

namespace
{

// The handlers check what the server hands them; a wrong value ends the run.
const char kMainLua[] = R"lua(
announce(false)
local function check(ok, what) if not ok then fuzzFail(what) end end
local function whole(v, low, high) return type(v) == "number" and v % 1 == 0 and v >= low and v <= high end
local function id(v) return whole(v, 0, 99) end
local function byte(v) return whole(v, 0, 255) end
function onPlayerConnect(p) check(id(p), "onPlayerConnect") end
function onPlayerDisconnect(p, reason) check(id(p) and (reason == 0 or reason == 1), "onPlayerDisconnect") end
function onPlayerSpawn(p) check(id(p), "onPlayerSpawn") end
function onPlayerDeath(p, a, b) check(id(p) and byte(a) and byte(b), "onPlayerDeath") end
function onPlayerChat(p, text) check(id(p) and type(text) == "string" and #text <= 255, "onPlayerChat") end
function onPlayerKeyPress(p, key) check(id(p) and byte(key), "onPlayerKeyPress") end
function onPlayerEnterVehicle(p, v, seat)
	check(id(p) and whole(v, 0, 4294967295) and byte(seat), "onPlayerEnterVehicle")
end
function onPlayerExitVehicle(p, v) check(id(p) and whole(v, -32768, 32767), "onPlayerExitVehicle") end
for _, name in ipairs({"onPlayerEnterGlobalPickup", "onPlayerEnterLocalPickup"}) do
	_G[name] = function(p, pickup) check(id(p) and byte(pickup), name) end
end
for _, name in ipairs({"onPlayerEnterGlobalMarker", "onPlayerExitGlobalMarker", "onPlayerEnterLocalMarker",
		"onPlayerExitLocalMarker"}) do
	_G[name] = function(p, a, b) check(id(p) and byte(a) and byte(b), name) end
end
-- Every token: no blank in it, none empty.
function onAll(p, ...)
	check(id(p), "onAll")
	for i = 1, select("#", ...) do
		local token = select(i, ...)
		check(type(token) == "string" and #token > 0 and not token:find(" ", 1, true), "onAll token")
	end
end
-- A word of at most 99 bytes without separators, then the rest of the line.
function onGive(p, word, rest)
	check(id(p) and type(word) == "string" and #word >= 1 and #word <= 99 and not word:find("[%z\1- \128-\255]")
		and type(rest) == "string" and #rest >= 1 and #rest <= 255, "onGive")
end
function onSay(p, rest) check(id(p) and type(rest) == "string" and #rest >= 1 and #rest <= 255, "onSay") end
function onMany(p, ...) check(id(p) and select("#", ...) == 127, "onMany") end
addCommand("/all", "onAll")
addCommand("/give", "onGive", 2)
addCommand("/say", "onSay", 1)
addCommand("/many", "onMany", 127)
addCommand("/none", "onNone", 0)
addCommand("/missing", "noSuchFunction", 1)
)lua";

// The calls in the order of the registration.
const char *const kCalls[] = {
    Calls::ClientJoin::kName,
    Calls::NewSpawn::kName,
    Calls::CommandSend::kName,
    Calls::PlayerDeath::kName,
    Calls::PlayerChat::kName,
    Calls::OnPlayerEnterGlobalPickup::kName,
    Calls::OnPlayerEnterLocalPickup::kName,
    Calls::OnPlayerEnterGlobalMarker::kName,
    Calls::OnPlayerExitGlobalMarker::kName,
    Calls::OnPlayerEnterLocalMarker::kName,
    Calls::OnPlayerExitLocalMarker::kName,
    Calls::OnPlayerEnterVehicle::kName,
    Calls::OnPlayerExitVehicle::kName,
    Calls::OnPlayerKeyPress::kName,
    Calls::SendVehicleEntry::kName,
    Calls::VehicleDeath::kName,
};
const unsigned int kCallCount = sizeof(kCalls) / sizeof(kCalls[0]);
// Past the calls: a raw message, then one from the master list.
const unsigned int kRawMessage = kCallCount;
const unsigned int kSelectorCount = kCallCount + 2;

// Connections 0 to 3: players 0, 2 (near player 0) and 3 (far away) are
// joined; 1 is connected and has not joined.
const unsigned int kConnections = 4;
const uint8_t kJoinedSender = 0;
const uint8_t kConnectedSender = 1;
const uint8_t kPlayers[] = {0, 2, 3};
const char *const kNames[] = {"Alpha", "Beta", "Gamma", "Delta"};
const uint32_t kVehicles[] = {1, 2, 3};

struct SWorldSnapshot
{
	CPlayer players[kConnections];
	uint8_t vehicleRecords[4][sizeof(CVehicle)];
	uint8_t respawnState[MAX_VEHICLES];
	uint8_t explodeFlag[MAX_VEHICLES];
	uint32_t deathTime[MAX_VEHICLES];
};
SWorldSnapshot g_snapshot;

int FuzzFail(lua_State *L)
{
	std::fprintf(stderr, "handler check failed: %s\n", lua_tostring(L, 1));
	std::abort();
}

void Fail(const char *what)
{
	std::fprintf(stderr, "%s\n", what);
	std::abort();
}

SystemAddress AddressOf(unsigned int index)
{
	SystemAddress address = {0, 0};
	char text[32];
	std::snprintf(text, sizeof(text), "127.0.0.%u:%u", index + 1, 5000 + index);
	address.SetBinaryAddress(text);
	return address;
}

void BuildWorld()
{
	FuzzSupport::EnterScratchDirectory("yox-fuzz-handlers");
	FuzzSupport::SilenceLog();
	FuzzSupport::WriteFile("Main.lua", reinterpret_cast<const unsigned char *>(kMainLua), sizeof(kMainLua) - 1);

	CreateWorldObjects();
	ResetServerSettings();
	lua_register(g_scriptHost->GetState(), "fuzzFail", FuzzFail);
	g_scriptHost->LoadMain();
	if (!g_netGame->Init(g_serverSettings.maxPlayers, 0, nullptr, "127.0.0.1"))
		Fail("the network game did not start");
	for (const char *name : kCalls)
		if (!PeerStandIn::FindHandler(g_rpcPeer, name))
			Fail("a client call has no handler");
	StartMasterList();
	PeerStandIn::AddConnection(g_masterListPeer, 0, AddressOf(9));

	for (unsigned int i = 0; i < kConnections; i++)
		PeerStandIn::AddConnection(g_netGame->rakPeer, int(i), AddressOf(i));
	CPlayerPool *players = g_netGame->playerPool;
	for (uint8_t id : kPlayers)
	{
		players->New(id, kNames[id]);
		CPlayer *p = players->Get(id);
		p->spawned = 1;
		p->x = id == 3 ? 5000.0f : 10.0f * id;
		p->y = 20.0f;
	}
	for (uint8_t id : kPlayers)
		g_snapshot.players[id] = *players->Get(id);

	CVehiclePool *vehicles = g_netGame->vehiclePool;
	for (uint32_t id : kVehicles)
		if (!vehicles->New(130 + int32_t(id), 10.0f * id, 5.0f, 1.0f, 90.0f, 1, 2) || !vehicles->Get(id))
			Fail("the vehicles were not made");
	for (uint32_t id : kVehicles)
		std::memcpy(g_snapshot.vehicleRecords[id], static_cast<void *>(vehicles->Get(id)), sizeof(CVehicle));
	std::memcpy(g_snapshot.respawnState, vehicles->respawnState, sizeof(g_snapshot.respawnState));
	std::memcpy(g_snapshot.explodeFlag, vehicles->explodeFlag, sizeof(g_snapshot.explodeFlag));
	std::memcpy(g_snapshot.deathTime, vehicles->deathTime, sizeof(g_snapshot.deathTime));
}

// Back to the world as BuildWorld left it, whatever the last run changed.
void ResetWorld(uint8_t flags)
{
	ClearPendingCloses();
	RakPeerInterface *peer = g_netGame->rakPeer;
	PeerStandIn::Reset(peer);
	for (unsigned int i = 0; i < kConnections; i++)
		PeerStandIn::AddConnection(peer, int(i), AddressOf(i));
	PeerStandIn::Reset(g_masterListPeer);
	PeerStandIn::AddConnection(g_masterListPeer, 0, AddressOf(9));

	CPlayerPool *players = g_netGame->playerPool;
	// A join that went through made player 1; it leaves without a word.
	if (players->IsPresent(kConnectedSender))
		players->Delete(kConnectedSender, LEAVE_SILENT);
	for (uint8_t id : kPlayers)
	{
		if (!players->IsPresent(id))
			players->New(id, kNames[id]);
		*players->Get(id) = g_snapshot.players[id];
	}
	CPlayer *sender = players->Get(kJoinedSender);
	sender->spawned = (flags & 0x04) ? 0 : 1;
	sender->muted = (flags & 0x08) ? 1 : 0;

	CVehiclePool *vehicles = g_netGame->vehiclePool;
	for (uint32_t id : kVehicles)
		std::memcpy(static_cast<void *>(vehicles->Get(id)), g_snapshot.vehicleRecords[id], sizeof(CVehicle));
	std::memcpy(vehicles->respawnState, g_snapshot.respawnState, sizeof(g_snapshot.respawnState));
	std::memcpy(vehicles->explodeFlag, g_snapshot.explodeFlag, sizeof(g_snapshot.explodeFlag));
	std::memcpy(vehicles->deathTime, g_snapshot.deathTime, sizeof(g_snapshot.deathTime));
}

// The sender's connection index, -1 for an address without one.
int SenderIndex(uint8_t flags)
{
	switch (flags & 0x03)
	{
	case 1:
		return kConnectedSender;
	case 2:
		return -1;
	default:
		return kJoinedSender;
	}
}

void RunCall(const char *name, int senderIndex, uint8_t flags, const uint8_t *payload, size_t size)
{
	RPCFunction handler = PeerStandIn::FindHandler(g_rpcPeer, name);
	if (!handler)
		Fail("a client call lost its handler");
	// Exactly the payload's bytes: a read past them shows.
	unsigned char *input = size ? new unsigned char[size] : nullptr;
	if (input)
		std::memcpy(input, payload, size);
	BitSize_t bits = BitSize_t(size * 8);
	BitSize_t cut = flags >> 5;
	if (bits > cut)
		bits -= cut;
	RPCParameters params;
	params.input = input;
	params.numberOfBitsOfData = bits;
	params.sender = senderIndex >= 0 ? AddressOf(unsigned(senderIndex)) : AddressOf(7);
	params.recipient = g_rpcPeer;
	params.functionName = name;
	handler(&params);
	delete[] input;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	FuzzSupport::MakePathArgumentsAbsolute(argc, argv);
	BuildWorld();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2)
		return 0;
	unsigned int selector = data[0] % kSelectorCount;
	uint8_t flags = data[1];
	const uint8_t *payload = data + 2;
	size_t length = size - 2;
	ResetWorld(flags);
	int sender = SenderIndex(flags);

	if (selector < kCallCount)
		RunCall(kCalls[selector], sender, flags, payload, length);
	else if (selector == kRawMessage)
	{
		PeerStandIn::QueueMessage(g_netGame->rakPeer, sender, payload, length);
		g_netGame->UpdateNetwork();
	}
	else
	{
		PeerStandIn::QueueMessage(g_masterListPeer, 0, payload, length);
		ProcessMasterList(g_netGame);
	}
	return 0;
}
