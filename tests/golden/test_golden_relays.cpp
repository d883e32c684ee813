// What the server relays or answers of what clients send: each client call
// it handles and each synchronisation message kind of the game, full and
// cut short, from a player (or from a connection that has not joined),
// recorded at every client. Ann and Bob are players added to the pool behind
// their connections; the stranger has connected and not joined, so it hears
// only what goes to every connection (it is recorded for the calls only: the
// server closes an unjoined connection after ten seconds, and no relay of a
// synchronisation message goes to it).
#include <functional>

#include "golden/GoldenFixture.h"

namespace
{

const char kMark[] = "TestMark";

// A client sends the mark after its message. The server runs the mark after
// everything that came before it, so the answer to every connection follows
// all that the message caused, or leaves in the same flush: a step waits
// kSettleMs more for what went out at a lower priority.
void MarkHandler(RPCParameters *)
{
	RpcToAll(kMark, nullptr);
}

const int kSettleMs = 50;

// A command with an answer from the script, so that the command's way
// through the server shows.
const char kMainLua[] = "addCommand('/say', 'onSay', 1)\n"
                        "function onSay(p, rest) outputChatBox(p, 'said ' .. rest, 1, 2, 3, 4) end\n";

std::vector<unsigned char> Bytes(const RakNet::BitStream &s)
{
	return std::vector<unsigned char>(s.GetData(), s.GetData() + s.GetNumberOfBytesUsed());
}

// A driver message: the fields in the order of the wire.
std::vector<unsigned char> DriverMessage(uint16_t vehicleId)
{
	RakNet::BitStream out;
	out.Write(uint8_t(ID_VEHICLE_SYNC));
	out.WriteCompressed(vehicleId);
	out.WriteCompressed(uint16_t(0x1234));
	out.WriteCompressed(uint32_t(0x89ABCDEF));
	for (uint8_t tire : {1, 0, 1, 1})
		out.WriteCompressed(tire);
	out.WriteCompressed(uint8_t(0x42));
	out.WriteCompressed(uint8_t(3));   // colour 1
	out.WriteCompressed(uint8_t(126)); // colour 2
	out.WriteCompressed(uint8_t(40));  // armour
	out.WriteCompressed(uint32_t(77));
	out.WriteCompressed(uint16_t(87)); // health
	out.WriteCompressed(uint8_t(5));
	out.WriteCompressed(uint8_t(0xF0));
	out.WriteCompressed(uint16_t(850));  // vehicle health
	out.WriteVector(1.25f, 1.5f, 0.25f); // speed, heading, first z
	out.WriteVector(1.0f, 2.0f, 3.0f);
	out.WriteVector(-4.0f, 0.5f, 0.0f);
	out.WriteVector(12.5f, -40.75f, 9.0f); // position
	out.WriteVector(0.0f, 0.0f, 0.0f);
	return Bytes(out);
}

class GoldenRelays : public GoldenTest
{
protected:
	enum ESender
	{
		kAnn,
		kBob,
		kStranger,
		kNobody
	};

	// A step: prepare (if any) sets up the server, then the sender sends
	// the call with the payload write builds, or the raw message write builds
	// whole.
	struct SCase
	{
		std::string title;
		ESender from;
		const char *call; // null: a raw message
		std::function<void(RakNet::BitStream &)> write;
		std::function<void()> prepare;
	};

	void RunCase(const SCase &c)
	{
		BeginStep(c.title);
		if (c.prepare)
			c.prepare();
		if (c.from != kNobody)
		{
			CHeadlessClient &sender = senders[c.from]->client;
			RakNet::BitStream payload;
			c.write(payload);
			if (c.call)
				ASSERT_TRUE(sender.SendRpc(c.call, payload)) << c.title;
			else
				ASSERT_TRUE(sender.SendRaw(RELIABLE, Bytes(payload))) << c.title;
			ASSERT_TRUE(sender.SendRpc(kMark, 0, {}));
			for (const SRecorder &r : recorders)
				ASSERT_TRUE(AwaitRpc(*r.client, kMark).has_value()) << c.title << ": " << r.name;
		}
		Run(kSettleMs);
		Record(recorders);
	}

	static std::function<void(RakNet::BitStream &)> Raw(unsigned char messageId, std::vector<unsigned char> record)
	{
		return [=](RakNet::BitStream &s) {
			s.Write(uint8_t(messageId));
			s.Write(reinterpret_cast<const char *>(record.data()), unsigned(record.size()));
		};
	}

	static std::function<void(RakNet::BitStream &)> Whole(std::vector<unsigned char> message)
	{
		return [=](RakNet::BitStream &s) {
			s.Write(reinterpret_cast<const char *>(message.data()), unsigned(message.size()));
		};
	}

	// "NewSpawn" as a client sends it: class, member, position, angle, skin.
	static std::function<void(RakNet::BitStream &)> NewSpawn(float x, float y, float z)
	{
		return [=](RakNet::BitStream &s) {
			s.WriteCompressed(uint16_t(3));
			s.WriteCompressed(uint16_t(170));
			s.Write(x);
			s.Write(y);
			s.Write(z);
			s.Write(90.0f);
			s.WriteCompressed(uint8_t(44));
		};
	}

	static std::function<void(RakNet::BitStream &)> Chat(uint8_t playerId, const std::string &text)
	{
		return [=](RakNet::BitStream &s) {
			s.Write(playerId);
			s.Write(uint8_t(text.size()));
			s.Write(text.data(), unsigned(text.size()));
		};
	}

	static std::function<void(RakNet::BitStream &)> Command(const std::string &text)
	{
		return [=](RakNet::BitStream &s) {
			s.Write(uint32_t(text.size()));
			s.Write(text.data(), unsigned(text.size()));
		};
	}

	// Bytes: the player id, then the values, each plain.
	static std::function<void(RakNet::BitStream &)> Report(uint8_t playerId, std::vector<uint8_t> values)
	{
		return [=](RakNet::BitStream &s) {
			s.Write(playerId);
			for (uint8_t v : values)
				s.Write(v);
		};
	}

	CTestClient *senders[3] = {};
	std::vector<SRecorder> recorders;
};

} // namespace

TEST_F(GoldenRelays, CallsAndSynchronisation)
{
	StartWorld(kMainLua);
	g_netGame->rakPeer->RegisterAsRemoteProcedureCall(kMark, MarkHandler);
	CTestPlayer annPlayer = AddPlayer("Ann");
	CTestPlayer bobPlayer = AddPlayer("Bob");
	CTestClient &stranger = Connect();
	uint8_t strangerIndex = 0;
	while (strangerIndex < MAX_PLAYERS &&
	       (g_netGame->rakPeer->GetSystemAddressFromIndex(strangerIndex) == UNASSIGNED_SYSTEM_ADDRESS ||
	        g_netGame->playerPool->IsPresent(strangerIndex)))
		strangerIndex++;
	ASSERT_LT(strangerIndex, MAX_PLAYERS);
	senders[kAnn] = &annPlayer.client;
	senders[kBob] = &bobPlayer.client;
	senders[kStranger] = &stranger;
	const uint8_t a = annPlayer.id, b = bobPlayer.id;
	ASSERT_EQ(g_netGame->vehiclePool->New(191, 1.5f, -2.5f, 3.25f, 90.0f, 5, 6), 1);
	CVehiclePool *vehicles = g_netGame->vehiclePool;
	recorders = {{"Ann", &annPlayer.client, a, true},
	             {"Bob", &bobPlayer.client, b, true},
	             {"the stranger", &stranger, strangerIndex, true}};
	Describe({"What the server relays or answers of the clients' calls and synchronisation messages: Ann and",
	          "Bob are players, the stranger a connection that has not joined; vehicle 1 (model 191) exists.",
	          "Main.lua: announce(false), and the command /say answered with a chat line from the script.",
	          "In the statistics relay (96) and the own ping (99) the ping is masked: the bytes wholly of it",
	          "as '..', its bits in a shared byte as zeros."});

	const SCase calls[] = {
	    {"NewSpawn from Ann", kAnn, "NewSpawn", NewSpawn(100.5f, -20.25f, 7.0f), nullptr},
	    {"NewSpawn from Bob", kBob, "NewSpawn", NewSpawn(-5.0f, 7.5f, 2.0f), nullptr},
	    {"NewSpawn from the stranger", kStranger, "NewSpawn", NewSpawn(1.0f, 2.0f, 3.0f), nullptr},
	    {"PlayerChat from Ann, three bits behind the text", kAnn, "PlayerChat",
	     [=](RakNet::BitStream &s) {
		     Chat(a, "hello")(s);
		     s.WriteBit(true);
		     s.WriteBit(false);
		     s.WriteBit(true);
	     },
	     nullptr},
	    {"PlayerChat from Ann with Bob's id", kAnn, "PlayerChat", Chat(b, "im bob"), nullptr},
	    {"PlayerChat from Ann, muted", kAnn, "PlayerChat", Chat(a, "hush"),
	     [=] { g_netGame->playerPool->Get(a)->muted = 1; }},
	    {"PlayerChat from the stranger", kStranger, "PlayerChat", Chat(strangerIndex, "hello"),
	     [=] { g_netGame->playerPool->Get(a)->muted = 0; }},
	    {"CommandSend from Ann: /say hi there", kAnn, "CommandSend", Command("/say hi there"), nullptr},
	    {"CommandSend from Ann: /nothing", kAnn, "CommandSend", Command("/nothing"), nullptr},
	    {"SendVehicleEntry from Ann", kAnn, "SendVehicleEntry",
	     [](RakNet::BitStream &s) {
		     s.WriteCompressed(uint16_t(321));
		     s.WriteCompressed(uint8_t(2));
	     },
	     nullptr},
	    {"SendVehicleEntry from the stranger", kStranger, "SendVehicleEntry",
	     [](RakNet::BitStream &s) {
		     s.WriteCompressed(uint16_t(1));
		     s.WriteCompressed(uint8_t(0));
	     },
	     nullptr},
	    {"OnPlayerEnterGlobalPickup from Ann", kAnn, "OnPlayerEnterGlobalPickup", Report(a, {12}), nullptr},
	    {"OnPlayerEnterLocalPickup from Ann", kAnn, "OnPlayerEnterLocalPickup", Report(a, {3}), nullptr},
	    {"OnPlayerEnterGlobalMarker from Ann", kAnn, "OnPlayerEnterGlobalMarker", Report(a, {4, 250}), nullptr},
	    {"OnPlayerExitGlobalMarker from Ann", kAnn, "OnPlayerExitGlobalMarker", Report(a, {5, 0}), nullptr},
	    {"OnPlayerEnterLocalMarker from Ann", kAnn, "OnPlayerEnterLocalMarker", Report(a, {6, 1}), nullptr},
	    {"OnPlayerExitLocalMarker from Ann", kAnn, "OnPlayerExitLocalMarker", Report(a, {7, 2}), nullptr},
	    {"OnPlayerEnterVehicle from Ann", kAnn, "OnPlayerEnterVehicle",
	     [=](RakNet::BitStream &s) {
		     s.Write(a);
		     s.Write(uint32_t(1));
		     s.Write(uint8_t(0));
	     },
	     nullptr},
	    {"OnPlayerExitVehicle from Ann", kAnn, "OnPlayerExitVehicle",
	     [=](RakNet::BitStream &s) {
		     s.WriteCompressed(a);
		     s.WriteCompressed(uint16_t(1));
	     },
	     nullptr},
	    {"OnPlayerKeyPress from Ann", kAnn, "OnPlayerKeyPress",
	     [](RakNet::BitStream &s) { s.WriteCompressed(uint32_t(0x1234)); }, nullptr},
	    {"VehicleDeath of vehicle 1 from Ann, exploding", kAnn, "VehicleDeath",
	     [](RakNet::BitStream &s) {
		     s.WriteCompressed(uint16_t(1));
		     s.WriteBit(true);
	     },
	     nullptr},
	    {"ten seconds after the death of vehicle 1", kNobody, nullptr, nullptr,
	     [=] { vehicles->deathTime[1] = RakNet::GetTime() - VEHICLE_DEATH_WAIT - 1; }},
	    {"PlayerDeath from Ann with Bob's id", kAnn, "PlayerDeath", Report(b, {7, 9}), nullptr},
	    {"PlayerDeath from Ann", kAnn, "PlayerDeath", Report(a, {7, 9}), nullptr},
	    {"NewSpawn from Ann again", kAnn, "NewSpawn", NewSpawn(0.5f, 0.25f, 1.0f), nullptr},
	};
	for (const SCase &c : calls)
		RunCase(c);
	recorders.pop_back();

	std::vector<unsigned char> passenger = Pattern(PASSENGER_SYNC_SIZE, 0x30);
	passenger[0] = 2;                // seat
	Put(passenger, 1, uint16_t(75)); // health
	passenger[3] = 40;               // armour
	Put(passenger, 8, uint32_t(1));  // vehicle
	std::vector<unsigned char> stats(PLAYER_STATS_SIZE);
	Put(stats, 0, int32_t(-1234)); // cash
	stats[4] = 3;                  // interior
	stats[5] = 4;                  // wanted level
	stats[6] = 199;                // skin
	Put(stats, 7, uint32_t(0xA1B2C3D4));
	const SCase synchronisation[] = {
	    {"92 on foot from Ann", kAnn, nullptr,
	     Raw(ID_ONFOOT_SYNC, OnFootRecord({5.0f, 5.0f, 1.0f, 0.25f, 90, 10, 24, 1})), nullptr},
	    {"92 on foot from Bob", kBob, nullptr,
	     Raw(ID_ONFOOT_SYNC, OnFootRecord({-5.0f, 7.5f, 2.0f, 3.0f, 100, 0, 0, 0})), nullptr},
	    {"92 on foot from the stranger", kStranger, nullptr,
	     Raw(ID_ONFOOT_SYNC, OnFootRecord({1.0f, 1.0f, 1.0f, 0, 100, 0, 0, 0})), nullptr},
	    {"92 on foot from Ann, 10 bytes of 54", kAnn, nullptr, Raw(ID_ONFOOT_SYNC, Pattern(10, 1)), nullptr},
	    {"93 driver of vehicle 1 from Ann", kAnn, nullptr, Whole(DriverMessage(1)), nullptr},
	    {"vehicle 1 unused for longer than the respawn delay", kNobody, nullptr, nullptr,
	     [=] { vehicles->Get(1)->lastUseTime = RakNet::GetTime() - g_vehicleRespawnDelay - 1; }},
	    {"93 driver from Ann, the identifier alone", kAnn, nullptr, Whole({ID_VEHICLE_SYNC}), nullptr},
	    {"93 driver of vehicle 0 from Ann", kAnn, nullptr, Whole(DriverMessage(0)), nullptr},
	    {"94 passenger of vehicle 1 from Ann", kAnn, nullptr, Raw(ID_PASSENGER_SYNC, passenger), nullptr},
	    {"94 passenger from Ann, 5 bytes of 12", kAnn, nullptr, Raw(ID_PASSENGER_SYNC, Pattern(5, 1)), nullptr},
	    {"95 from Ann", kAnn, nullptr, Raw(ID_SYNC_95, Pattern(SYNC_95_SIZE, ID_SYNC_95)), nullptr},
	    {"95 from Ann, 16 bytes of 17", kAnn, nullptr, Raw(ID_SYNC_95, Pattern(SYNC_95_SIZE - 1, 1)), nullptr},
	    {"98 from Ann", kAnn, nullptr, Raw(ID_SYNC_98, Pattern(SYNC_98_SIZE, ID_SYNC_98)), nullptr},
	    {"98 from Ann, the identifier alone", kAnn, nullptr, Raw(ID_SYNC_98, {}), nullptr},
	    {"96 statistics from Ann, her team 5 and score -777", kAnn, nullptr, Raw(ID_PLAYER_STATS, stats),
	     [=] {
		     g_netGame->playerPool->Get(a)->team = 5;
		     g_netGame->playerPool->Get(a)->score = -777;
	     }},
	    {"96 statistics from Ann, 3 bytes of 11", kAnn, nullptr, Raw(ID_PLAYER_STATS, Pattern(3, 1)), nullptr},
	};
	for (const SCase &c : synchronisation)
		RunCase(c);

	// The clock is set and left still (network cycles only) while the
	// messages of the old time drain and one of the new arrives.
	BeginStep("97 the world time, after setServerTime(10, 30)");
	ASSERT_EQ(Lua("return setServerTime(10, 30)"), "30");
	ASSERT_TRUE(StepUntil([] { return g_timers->GetHour() == 10 && g_timers->GetMinute() == 30; }));
	auto networkOnly = [&](int ms) {
		auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
		while (std::chrono::steady_clock::now() < end)
		{
			g_netGame->Process();
			PollOnly(1);
		}
	};
	networkOnly(300);
	for (const SRecorder &r : recorders)
		TakeRaw(*r.client, ID_WORLD_TIME);
	networkOnly(300);
	keepWorldTime = true;
	Record(recorders);
	keepWorldTime = false;

	ExpectGolden("relays.txt");
}
