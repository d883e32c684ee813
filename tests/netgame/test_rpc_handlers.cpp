// The calls clients make to report their player's actions: which senders are
// heard, what reaches the other clients, the log and the script.
#include <lua.hpp>

#include <string>
#include <vector>

#include "ServerFixture.h"
#include "game/calls/Calls.h"
#include "game/rpchandlers.h"

namespace
{

// Every event these calls raise, and two commands, noted as name(arg,...) in
// the global list `calls` (texts quoted, numbers bare).
const char kRecordingMain[] = R"lua(
announce(false)
calls = {}
local function show(v)
	if type(v) == "string" then return string.format("%q", v) end
	return tostring(v)
end
local function record(name)
	return function(...)
		local parts = {}
		for i = 1, select("#", ...) do parts[i] = show((select(i, ...))) end
		calls[#calls + 1] = name .. "(" .. table.concat(parts, ",") .. ")"
	end
end
for _, name in ipairs({"onPlayerSpawn", "onPlayerDeath", "onPlayerChat", "onPlayerKeyPress",
		"onPlayerEnterVehicle", "onPlayerExitVehicle", "onPlayerEnterGlobalPickup",
		"onPlayerEnterLocalPickup", "onPlayerEnterGlobalMarker", "onPlayerExitGlobalMarker",
		"onPlayerEnterLocalMarker", "onPlayerExitLocalMarker", "onGo"}) do
	_G[name] = record(name)
end
function onSay(playerId, rest) record("onSay")(playerId, #rest) end
addCommand("/go", "onGo", 2)
addCommand("/say", "onSay", 1)
)lua";

// The call name used only to mark progress: SetUp registers it on the server peer with
// MarkHandler, and Sync sends it with an empty payload and waits for its echo on every client.
const char kMark[] = "TestMark";

// Runs after every call the marking client sent before it, and answers every
// connection, after everything the server sent them before.
void MarkHandler(RPCParameters *)
{
	// The echo carries no payload; clients only look for the call's name.
	RpcToAll(kMark, nullptr);
}

// A call's payload as the headless client reports it: whole bytes, the last
// padded with zero bits.
std::vector<unsigned char> Bytes(const RakNet::BitStream &s)
{
	// GetNumberOfBytesUsed rounds the bit count up, so a 35-bit payload gives five bytes here.
	std::vector<unsigned char> bytes(s.GetData(), s.GetData() + s.GetNumberOfBytesUsed());
	// When the bits do not fill the last byte, its unused low bits are cleared. For 35 bits, 35 %
	// 8 = 3, and 0xFF << 5 truncated to eight bits is 0xE0, so only the top three bits of the
	// fifth byte are kept.
	if (s.GetNumberOfBitsUsed() % 8 != 0)
		bytes.back() &= uint8_t(0xFF << (8 - s.GetNumberOfBitsUsed() % 8));
	return bytes;
}

// Ids appear in the script's recorded calls as plain decimal text, so expected strings are built
// with this.
std::string Num(int value)
{
	return std::to_string(value);
}

// Pairs a test client with the connection index the server gave it, which is also its player id
// once AddPlayer puts it in the pool.
struct SPlayerClient
{
	// The client Connect returned; the struct does not own it.
	CTestClient *c;
	// Found by Stranger's scan of the peer's connection indices.
	uint8_t id;
};

class RpcHandlersTest : public ServerTest
{
protected:
	// The server must run before the marker can be registered on its peer, and the marker must be
	// registered before AddPlayer and Stranger connect, because every Send relies on Sync.
	void SetUp() override
	{
		ServerTest::SetUp();
		StartServer(kRecordingMain);
		// A failed StartServer leaves no peer to register on, so the rest of SetUp is skipped.
		if (HasFatalFailure())
			return;
		g_netGame->rakPeer->RegisterAsRemoteProcedureCall(kMark, MarkHandler);
		ann = AddPlayer("Ann");
		bob = AddPlayer("Bob");
		// Connects last and is never added to the pool, so it stays a connection that has not
		// joined.
		stranger = Stranger();
	}

	// A connection the server accepted but that has not joined.
	SPlayerClient Stranger()
	{
		CTestClient &c = Connect();
		// Takes the first index that has an address but no player. This finds the new client only
		// while every earlier connection is already in the pool, which SetUp keeps by adding Ann
		// and Bob before the next Connect.
		for (unsigned int i = 0; i < MAX_PLAYERS; i++)
			if (g_netGame->rakPeer->GetSystemAddressFromIndex(int(i)) != UNASSIGNED_SYSTEM_ADDRESS &&
			    !g_netGame->playerPool->IsPresent(i))
				return {&c, uint8_t(i)};
		// Index 0 lets the test run on with the failure recorded.
		ADD_FAILURE() << "no connection index for the new client";
		return {&c, 0};
	}

	// A connection that joined under name (added to the pool in-process).
	SPlayerClient AddPlayer(const char *name)
	{
		SPlayerClient p = Stranger();
		// Adds the player directly, without the join handshake, so no join traffic reaches the
		// clients.
		g_netGame->playerPool->New(p.id, name);
		return p;
	}

	// Returns once the server has handled everything from has sent so far
	// and every client has received everything the server sent until then.
	void Sync(const SPlayerClient &from)
	{
		// Fails the test at once if the marker cannot be sent.
		ASSERT_TRUE(from.c->client.SendRpc(kMark, 0, {}));
		// Waits on every client, not only the sender, so relays to bystanders are already in their
		// inboxes when Sync returns and a test can check that nothing arrived.
		for (auto &c : clients)
			ASSERT_TRUE(AwaitRpc(*c, kMark).has_value());
	}

	// After Send returns, the call's relays, log lines and script events are all in place, so
	// their absence can be checked as well.
	void Send(const SPlayerClient &from, const char *name, const RakNet::BitStream &payload)
	{
		ASSERT_TRUE(from.c->client.SendRpc(name, payload));
		Sync(from);
	}

	// The calls of name that c received, taken out of its inbox.
	static std::vector<CClientEvent> Received(CTestClient &c, const std::string &name)
	{
		std::vector<CClientEvent> found;
		// Events of other names stay in the inbox for later checks; erase returns the next
		// position, so the loop only advances by hand when nothing was removed.
		for (auto it = c.inbox.begin(); it != c.inbox.end();)
			if (it->kind == CClientEvent::kRpc && it->rpcName == name)
			{
				found.push_back(*it);
				it = c.inbox.erase(it);
			}
			else
				++it;
		return found;
	}

	// What the script noted since the last call.
	std::vector<std::string> TakeCalls()
	{
		// The recording closures in kRecordingMain look up the global calls table each time, so
		// replacing it below starts a fresh record.
		lua_State *L = g_scriptHost->GetState();
		std::vector<std::string> calls;
		lua_getglobal(L, "calls");
		// lua_objlen gives the length of the sequence the script built with #calls + 1.
		for (int i = 1; i <= int(lua_objlen(L, -1)); i++)
		{
			lua_rawgeti(L, -1, i);
			calls.push_back(lua_tostring(L, -1));
			lua_pop(L, 1);
		}
		// Pops the old table so the Lua stack is left as it was found.
		lua_pop(L, 1);
		// The new empty table becomes the global; only events raised after this call will be seen
		// by the next TakeCalls.
		lua_newtable(L);
		lua_setglobal(L, "calls");
		return calls;
	}

	// Zero until SetUp fills them, in the order Ann, Bob, stranger.
	SPlayerClient ann{}, bob{}, stranger{};
};

// Writes the player id byte, a one-byte length and the raw text. The length field holds at most
// 255, which the longest case below uses exactly.
RakNet::BitStream *ChatPayload(RakNet::BitStream &s, uint8_t playerId, const std::string &text)
{
	s.Write(playerId);
	s.Write(uint8_t(text.size()));
	s.Write(text.data(), unsigned(text.size()));
	return &s;
}

// The relay reaches even the stranger, which has not joined.
TEST_F(RpcHandlersTest, ChatIsRelayedBitForBitToEveryoneAndLogged)
{
	RakNet::BitStream payload;
	ChatPayload(payload, ann.id, "hi");
	// Bits behind the text travel too.
	payload.WriteBit(true);
	// With these three bits the payload is 8 + 8 + 16 + 3 = 35 bits, so the relay must keep a
	// partly filled fifth byte.
	payload.WriteBit(false);
	payload.WriteBit(true);
	Send(ann, Calls::PlayerChat::kName, payload);

	// Each client, including the sender, must get exactly one copy with the same bit count and
	// bytes.
	for (CTestClient *c : {ann.c, bob.c, stranger.c})
	{
		std::vector<CClientEvent> relays = Received(*c, Calls::PlayerChat::kName);
		ASSERT_EQ(relays.size(), 1u);
		EXPECT_EQ(relays[0].bits, payload.GetNumberOfBitsUsed());
		EXPECT_EQ(relays[0].bytes, Bytes(payload));
	}
	// The chat line ends with a carriage return.
	EXPECT_NE(Log().find("[CHAT] Ann: hi\r"), std::string::npos) << Log();
	// The event gets the sender's id and the text; %q in the recorder puts the quotes around it.
	EXPECT_EQ(TakeCalls(), std::vector<std::string>{"onPlayerChat(" + Num(ann.id) + ",\"hi\")"});
}

TEST_F(RpcHandlersTest, ChatLinesThatAreNotRelayedStillReachTheScript)
{
	struct SCase
	{
		const char *what;
		bool fromStranger;
		int payloadId; // -1: the sender's own, -2: Bob's
		bool muted;
		std::string text;
		bool relayed;
		std::string logLine; // empty: no chat line logged
		std::string event;   // empty: no event
	};
	// 255 bytes is the most the one-byte length field can carry.
	const std::string longLine(255, 'x');
	// Only lines from a joined sender with its own id and no mute are relayed. Muted lines are
	// logged as [MUTED]; lines naming another id or one beyond the pool are neither relayed nor
	// logged. In all of these the script still gets onPlayerChat with the sender's own id. The
	// stranger's line produces nothing at all. In the control-bytes case, the log shows each
	// control byte as '_'. That keeps the embedded newline and the [CHAT] text on one line, while
	// the script gets the text unchanged; %q writes the newline as a backslash before it.
	const SCase cases[] = {
	    {"muted", false, -1, true, "hush", false, "[MUTED] Ann: hush\r", "\"hush\""},
	    {"another player's id", false, -2, false, "im bob", false, "", "\"im bob\""},
	    {"an id beyond the pool", false, 200, false, "nobody", false, "", "\"nobody\""},
	    {"control bytes", false, -1, false, "a\x01z\n[CHAT] x", true, "[CHAT] Ann: a_z_[CHAT] x\r",
	     "\"a\x01z\\\n[CHAT] x\""},
	    {"255 bytes", false, -1, false, longLine, true, "[CHAT] Ann: " + longLine + "\r", "\"" + longLine + "\""},
	    {"a connection that has not joined", true, -1, false, "hello", false, "", ""},
	};
	for (const SCase &c : cases)
	{
		SCOPED_TRACE(c.what);
		const SPlayerClient &from = c.fromStranger ? stranger : ann;
		// Set every round so only the muted case runs with Ann muted.
		g_netGame->playerPool->Get(ann.id)->muted = c.muted;
		// Maps the markers in payloadId: -1 becomes the sender's id, -2 becomes Bob's id, and any
		// other value is used as given, e.g. 200.
		uint8_t payloadId = uint8_t(c.payloadId == -1 ? from.id : c.payloadId == -2 ? bob.id : c.payloadId);
		// Later checks read only the log written after this point, so earlier cases cannot satisfy
		// them.
		size_t logBefore = Log().size();

		RakNet::BitStream payload;
		Send(from, Calls::PlayerChat::kName, *ChatPayload(payload, payloadId, c.text));

		// Only the joined clients' inboxes are checked here.
		for (CTestClient *client : {ann.c, bob.c})
		{
			std::vector<CClientEvent> relays = Received(*client, Calls::PlayerChat::kName);
			ASSERT_EQ(relays.size(), c.relayed ? 1u : 0u);
			if (c.relayed)
			{
				EXPECT_EQ(relays[0].bytes, Bytes(payload));
			}
		}
		std::string logged = Log().substr(logBefore);
		if (c.logLine.empty())
		{
			EXPECT_EQ(logged.find("[CHAT]"), std::string::npos) << logged;
			EXPECT_EQ(logged.find("[MUTED]"), std::string::npos) << logged;
		}
		else
			EXPECT_NE(logged.find("] " + c.logLine), std::string::npos) << logged;
		std::vector<std::string> expected;
		if (!c.event.empty())
			expected.push_back("onPlayerChat(" + Num(from.id) + "," + c.event + ")");
		EXPECT_EQ(TakeCalls(), expected);
	}
}

TEST_F(RpcHandlersTest, DeathIsRelayedToAllAndRaisedWithTheBytesSwapped)
{
	// Both start spawned so the test can see which flag the death clears.
	for (const SPlayerClient &p : {ann, bob})
		g_netGame->playerPool->Get(p.id)->spawned = 1;

	// Bob's id from Ann: nothing at all.
	RakNet::BitStream forged;
	forged.Write(bob.id);
	forged.Write(uint8_t(7));
	forged.Write(uint8_t(9));
	Send(ann, Calls::PlayerDeath::kName, forged);
	EXPECT_TRUE(Received(*bob.c, Calls::PlayerDeath::kName).empty());
	// A death report naming Bob, sent by Ann, leaves Bob spawned and raises no event.
	EXPECT_EQ(int(Player(bob.id)->spawned), 1);
	EXPECT_TRUE(TakeCalls().empty());

	RakNet::BitStream payload;
	payload.Write(ann.id);
	payload.Write(uint8_t(7));
	// Three single bytes after the id; the event below receives them in the opposite order, 9 then
	// 7.
	payload.Write(uint8_t(9));
	Send(ann, Calls::PlayerDeath::kName, payload);
	for (CTestClient *c : {ann.c, bob.c})
	{
		std::vector<CClientEvent> relays = Received(*c, Calls::PlayerDeath::kName);
		ASSERT_EQ(relays.size(), 1u);
		// Three bytes, 24 bits, relayed exactly as sent to the sender too.
		EXPECT_EQ(relays[0].bits, 24u);
		EXPECT_EQ(relays[0].bytes, Bytes(payload));
	}
	// Only the reporting player is marked unspawned.
	EXPECT_EQ(int(Player(ann.id)->spawned), 0);
	EXPECT_EQ(int(Player(bob.id)->spawned), 1);
	EXPECT_EQ(TakeCalls(), std::vector<std::string>{"onPlayerDeath(" + Num(ann.id) + ",9,7)"});
}

TEST_F(RpcHandlersTest, VehicleDeathStartsTheRespawnOnlyForJoinedSendersAndValidIds)
{
	struct SCase
	{
		const char *what;
		bool fromStranger;
		uint16_t vehicleId;
		int explodeBit;       // -1: the payload ends before it
		uint32_t changedSlot; // 0: no slot changes
		uint8_t explodeFlag;
	};
	// Cases share one pool and run in order. The first marks slot 5 dead with flag 1, and the
	// third reports slot 5 again with the bit clear, expecting nothing to change. A missing flag
	// bit, as in the second case, still marks its slot, with flag 0. Ids 0, 500 and 65535, and
	// reports from the stranger, change no slot.
	const SCase cases[] = {
	    {"exploding", false, 5, 1, 5, 1},     {"the payload ends before the flag", false, 6, -1, 6, 0},
	    {"already dying", false, 5, 0, 0, 0}, {"a connection that has not joined", true, 7, 1, 0, 0},
	    {"id 0", false, 0, 1, 0, 0},          {"id 500", false, 500, 1, 0, 0},
	    {"id -1", false, 65535, 1, 0, 0},
	};
	CVehiclePool *pool = g_netGame->vehiclePool;
	for (const SCase &c : cases)
	{
		SCOPED_TRACE(c.what);
		// Whole-array snapshots, so a write to any slot other than the expected one is caught.
		std::vector<uint8_t> statesBefore(pool->respawnState, pool->respawnState + MAX_VEHICLES);
		std::vector<uint8_t> flagsBefore(pool->explodeFlag, pool->explodeFlag + MAX_VEHICLES);
		// Lower bound for the recorded death time; the upper bound is read after Send returns.
		RakNetTime before = RakNet::GetTime();

		RakNet::BitStream payload;
		payload.WriteCompressed(c.vehicleId);
		if (c.explodeBit >= 0)
			payload.WriteBit(c.explodeBit == 1);
		Send(c.fromStranger ? stranger : ann, Calls::VehicleDeath::kName, payload);

		for (uint32_t id = 0; id < MAX_VEHICLES; id++)
		{
			// Slot 0 is always expected unchanged, which also makes changedSlot 0 mean no slot
			// changes.
			if (id != c.changedSlot || id == 0)
			{
				EXPECT_EQ(pool->respawnState[id], statesBefore[id]) << id;
				EXPECT_EQ(pool->explodeFlag[id], flagsBefore[id]) << id;
				continue;
			}
			EXPECT_EQ(pool->respawnState[id], RESPAWN_DIED);
			EXPECT_EQ(pool->explodeFlag[id], c.explodeFlag);
			EXPECT_GE(pool->deathTime[id], before);
			EXPECT_LE(pool->deathTime[id], RakNet::GetTime());
		}
	}
}

TEST_F(RpcHandlersTest, VehicleDeathOfAPresentVehicleExplodesItForEveryone)
{
	CVehiclePool *pool = g_netGame->vehiclePool;
	// Read before New so the test knows which id the new vehicle takes; New's 1 here is a success
	// result, not the id.
	int id = pool->FindFreeSlot();
	ASSERT_EQ(pool->New(VEHICLE_MODEL_FIRST, 1, 2, 3, 0, 0, 0), 1);
	RakNet::BitStream payload;
	payload.WriteCompressed(uint16_t(id));
	payload.WriteBit(true);
	Send(ann, Calls::VehicleDeath::kName, payload);

	// Bob is told to explode the vehicle, with its id in compressed form.
	std::optional<CClientEvent> explode = AwaitRpc(*bob.c, Calls::RespawnExplodeVehicle::kName);
	ASSERT_TRUE(explode.has_value());
	uint16_t exploded = 0;
	Reader(*explode)->ReadCompressed(exploded);
	EXPECT_EQ(exploded, id);
}

TEST_F(RpcHandlersTest, NewSpawnMarksTheSpawnAndTellsTheOthers)
{
	// A stored position is set first to show that a spawn report does not overwrite it.
	CPlayer *player = Player(ann.id);
	player->x = 1;
	player->y = 2;
	player->z = 3;
	player->angle = 4;

	RakNet::BitStream payload;
	// Class 3 and member 170 are stored but not relayed; the position and angle are relayed but
	// not stored.
	payload.WriteCompressed(uint16_t(3));
	payload.WriteCompressed(uint16_t(170));
	payload.Write(100.5f);
	payload.Write(-20.25f);
	payload.Write(7.0f);
	payload.Write(90.0f);
	payload.WriteCompressed(uint8_t(44));
	// From a connection that has not joined: no relay, no change, no event.
	Send(stranger, Calls::NewSpawn::kName, payload);
	EXPECT_TRUE(Received(*bob.c, Calls::NewSpawn::kName).empty());
	EXPECT_EQ(int(g_netGame->playerPool->Get(stranger.id)->spawned), 0);
	EXPECT_TRUE(TakeCalls().empty());

	Send(ann, Calls::NewSpawn::kName, payload);
	EXPECT_EQ(int(player->spawned), 1);
	EXPECT_EQ(int(player->active), 1);
	EXPECT_EQ(int(player->classId), 3);
	EXPECT_EQ(int(player->classMember), 170);
	EXPECT_EQ(int(player->skin), 44);
	EXPECT_EQ(float(player->x), 1.0f);
	EXPECT_EQ(float(player->y), 2.0f);
	EXPECT_EQ(float(player->z), 3.0f);
	EXPECT_EQ(float(player->angle), 4.0f);
	// The sender is not told of its own spawn.
	EXPECT_TRUE(Received(*ann.c, Calls::NewSpawn::kName).empty());
	EXPECT_EQ(TakeCalls(), std::vector<std::string>{"onPlayerSpawn(" + Num(ann.id) + ")"});

	std::vector<CClientEvent> told = Received(*bob.c, Calls::NewSpawn::kName);
	ASSERT_EQ(told.size(), 1u);
	std::unique_ptr<RakNet::BitStream> in = Reader(told[0]);
	uint8_t about = 255, skin = 0;
	float x = 0, y = 0, z = 0, angle = 0;
	// The relay carries the sender's id, compressed, then the four floats and the skin, with no
	// class fields.
	in->ReadCompressed(about);
	in->Read(x);
	in->Read(y);
	in->Read(z);
	in->Read(angle);
	in->ReadCompressed(skin);
	EXPECT_FALSE(in->ReadFailed());
	// Nothing may follow the skin.
	EXPECT_EQ(in->GetNumberOfUnreadBits(), 0u);
	EXPECT_EQ(about, ann.id);
	EXPECT_EQ(x, 100.5f);
	EXPECT_EQ(y, -20.25f);
	EXPECT_EQ(z, 7.0f);
	EXPECT_EQ(angle, 90.0f);
	EXPECT_EQ(skin, 44);
}

TEST_F(RpcHandlersTest, CommandsReachTheScriptCutAt255Bytes)
{
	struct SCase
	{
		const char *what;
		bool fromStranger;
		std::string text;
		uint32_t lengthField;
		std::vector<std::string> calls; // "%d" stands for the sender's id
	};
	const std::string say300 = "/say " + std::string(295, 'x');
	// The first case's parameters arrive as separate strings. In the 300-byte case the text is cut
	// at 255 bytes, so "/say " leaves 255 - 5 = 250 bytes, which onSay records as the length of
	// its argument. A length field past the end of the payload, or a sender that has not joined,
	// raises nothing.
	const SCase cases[] = {
	    {"parameters", false, "/go 5 100", 9, {"onGo(%d,\"5\",\"100\")"}},
	    {"300 bytes", false, say300, 300, {"onSay(%d,250)"}},
	    {"a length beyond the payload", false, "/go 5 100", 50, {}},
	    {"a connection that has not joined", true, "/go 5 100", 9, {}},
	};
	for (const SCase &c : cases)
	{
		SCOPED_TRACE(c.what);
		const SPlayerClient &from = c.fromStranger ? stranger : ann;
		RakNet::BitStream payload;
		payload.Write(c.lengthField);
		payload.Write(c.text.data(), unsigned(c.text.size()));
		Send(from, Calls::CommandSend::kName, payload);

		std::vector<std::string> expected;
		// Each entry is copied, so replacing "%d" does not touch the constant case table.
		for (std::string call : c.calls)
			expected.push_back(call.replace(call.find("%d"), 2, Num(from.id)));
		EXPECT_EQ(TakeCalls(), expected);
	}
}

TEST_F(RpcHandlersTest, VehicleEntryGoesToAllButTheSender)
{
	RakNet::BitStream payload;
	payload.WriteCompressed(uint16_t(321));
	payload.WriteCompressed(uint8_t(2));
	// From the stranger: no relay to Bob.
	Send(stranger, Calls::SendVehicleEntry::kName, payload);
	EXPECT_TRUE(Received(*bob.c, Calls::SendVehicleEntry::kName).empty());

	Send(ann, Calls::SendVehicleEntry::kName, payload);
	EXPECT_TRUE(Received(*ann.c, Calls::SendVehicleEntry::kName).empty());
	// Every connection but the sender is told, the stranger included, with the sender's id put in
	// front of the vehicle id and seat.
	for (CTestClient *c : {bob.c, stranger.c})
	{
		std::vector<CClientEvent> told = Received(*c, Calls::SendVehicleEntry::kName);
		ASSERT_EQ(told.size(), 1u);
		std::unique_ptr<RakNet::BitStream> in = Reader(told[0]);
		uint8_t playerId = 255, seat = 0;
		uint16_t vehicleId = 0;
		in->ReadCompressed(playerId);
		in->ReadCompressed(vehicleId);
		in->ReadCompressed(seat);
		EXPECT_FALSE(in->ReadFailed());
		EXPECT_EQ(playerId, ann.id);
		EXPECT_EQ(vehicleId, 321);
		EXPECT_EQ(seat, 2);
	}
	// No script event comes from a vehicle entry.
	EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(RpcHandlersTest, EventReportsAreRaisedOnlyWithTheSendersOwnId)
{
	typedef void (*WritePayload)(RakNet::BitStream & s, uint8_t playerId);
	struct SCase
	{
		const char *call;
		WritePayload write;
		bool carriesId;
		std::string event; // "%d" stands for the sender's id
	};
	// Most reports carry a player id as their first field; only exit-vehicle writes it compressed.
	// The enter-vehicle id, 70000, does not fit in 16 bits and still arrives whole. An exit with
	// 65535 reaches the script as -1. The key press carries no id, and the script gets 52, the low
	// byte of 0x1234, with the sender's id.
	const SCase cases[] = {
	    {Calls::OnPlayerEnterGlobalPickup::kName,
	     [](RakNet::BitStream &s, uint8_t p) {
		     s.Write(p);
		     s.Write(uint8_t(12));
	     },
	     true, "onPlayerEnterGlobalPickup(%d,12)"},
	    {Calls::OnPlayerEnterLocalPickup::kName,
	     [](RakNet::BitStream &s, uint8_t p) {
		     s.Write(p);
		     s.Write(uint8_t(3));
	     },
	     true, "onPlayerEnterLocalPickup(%d,3)"},
	    {Calls::OnPlayerEnterGlobalMarker::kName,
	     [](RakNet::BitStream &s, uint8_t p) {
		     s.Write(p);
		     s.Write(uint8_t(4));
		     s.Write(uint8_t(250));
	     },
	     true, "onPlayerEnterGlobalMarker(%d,4,250)"},
	    {Calls::OnPlayerExitGlobalMarker::kName,
	     [](RakNet::BitStream &s, uint8_t p) {
		     s.Write(p);
		     s.Write(uint8_t(5));
		     s.Write(uint8_t(0));
	     },
	     true, "onPlayerExitGlobalMarker(%d,5,0)"},
	    {Calls::OnPlayerEnterLocalMarker::kName,
	     [](RakNet::BitStream &s, uint8_t p) {
		     s.Write(p);
		     s.Write(uint8_t(6));
		     s.Write(uint8_t(1));
	     },
	     true, "onPlayerEnterLocalMarker(%d,6,1)"},
	    {Calls::OnPlayerExitLocalMarker::kName,
	     [](RakNet::BitStream &s, uint8_t p) {
		     s.Write(p);
		     s.Write(uint8_t(7));
		     s.Write(uint8_t(2));
	     },
	     true, "onPlayerExitLocalMarker(%d,7,2)"},
	    {Calls::OnPlayerEnterVehicle::kName,
	     [](RakNet::BitStream &s, uint8_t p) {
		     s.Write(p);
		     s.Write(uint32_t(70000));
		     s.Write(uint8_t(1));
	     },
	     true, "onPlayerEnterVehicle(%d,70000,1)"},
	    {Calls::OnPlayerExitVehicle::kName,
	     [](RakNet::BitStream &s, uint8_t p) {
		     s.WriteCompressed(p);
		     s.WriteCompressed(uint16_t(12));
	     },
	     true, "onPlayerExitVehicle(%d,12)"},
	    {Calls::OnPlayerExitVehicle::kName,
	     [](RakNet::BitStream &s, uint8_t p) {
		     s.WriteCompressed(p);
		     s.WriteCompressed(uint16_t(65535));
	     },
	     true, "onPlayerExitVehicle(%d,-1)"},
	    {Calls::OnPlayerKeyPress::kName, [](RakNet::BitStream &s, uint8_t) { s.WriteCompressed(uint32_t(0x1234)); },
	     false, "onPlayerKeyPress(%d,52)"},
	};
	for (const SCase &c : cases)
	{
		SCOPED_TRACE(c.event);
		RakNet::BitStream stray;
		// The stranger writes its own index, so only its not having joined can explain the
		// silence.
		c.write(stray, stranger.id);
		Send(stranger, c.call, stray);
		// Only reports that carry an id can name another player; Ann sending Bob's id must raise
		// nothing.
		if (c.carriesId)
		{
			RakNet::BitStream forged;
			c.write(forged, bob.id);
			Send(ann, c.call, forged);
		}
		EXPECT_TRUE(TakeCalls().empty());

		RakNet::BitStream own;
		c.write(own, ann.id);
		Send(ann, c.call, own);
		std::string expected = c.event;
		// Exactly one event per report, with Ann's id in place of "%d".
		EXPECT_EQ(TakeCalls(), std::vector<std::string>{expected.replace(expected.find("%d"), 2, Num(ann.id))});
	}
}

TEST_F(RpcHandlersTest, UnregisteredCallsAreNoLongerHandled)
{
	// Sync keeps working while the handlers are removed, so UnregisterRPCs leaves the marker SetUp
	// registered in place.
	UnregisterRPCs(g_netGame->rakPeer);
	EXPECT_EQ(g_rpcPeer, nullptr);
	RakNet::BitStream payload;
	Send(ann, Calls::PlayerChat::kName, *ChatPayload(payload, ann.id, "hi"));
	EXPECT_TRUE(Received(*bob.c, Calls::PlayerChat::kName).empty());
	EXPECT_TRUE(TakeCalls().empty());

	RegisterRPCs(g_netGame->rakPeer);
	EXPECT_EQ(g_rpcPeer, g_netGame->rakPeer);
	// The same payload is sent again once the handlers are registered once more, and Bob now gets
	// exactly one relay.
	Send(ann, Calls::PlayerChat::kName, payload);
	EXPECT_EQ(Received(*bob.c, Calls::PlayerChat::kName).size(), 1u);
}

} // namespace
