// Pickups: the record keeps the limited values, the creation message the
// script's own; local pickups reach only their player.
#include <cstring>
#include <string>
#include <vector>

#include "FunctionsFixture.h"
#include "game/calls/Calls.h"

namespace
{

// The empty list that every "nothing was sent" check compares against.
const CallList kNothing;

// Compares every byte, so a difference in any field, including fields no getter exposes, fails the
// check.
bool SameRecord(const PickupRecord &a, const PickupRecord &b)
{
	return std::memcmp(&a, &b, sizeof(PickupRecord)) == 0;
}

// Fills slots with cash pickups directly; slot i holds amount i. Nothing is sent, and an ASSERT
// here returns from this helper only.
void FillGlobalPickups(unsigned int count)
{
	for (unsigned int i = 0; i < count; i++)
		ASSERT_EQ(g_globalPickups->AddCash(i, 0, 0, 0), 1);
}

// The same for one player's row.
void FillLocalPickups(uint8_t player, unsigned int count)
{
	for (unsigned int i = 0; i < count; i++)
		ASSERT_EQ(g_localPickups->AddCash(player, i, 0, 0, 0), 1);
}

} // namespace

class PickupTest : public FunctionsTest
{
protected:
	static void WritePosition(RakNet::BitStream &s, float x, float y, float z)
	{
		s.Write(x);
		s.Write(y);
		s.Write(z);
	}

	// The model is a compressed 32-bit value, the type a compressed byte, then the position.
	static std::string GenericCall(const char *name, uint32_t model, uint8_t type, float x, float y, float z)
	{
		return Call(name, [=](RakNet::BitStream &s) {
			s.WriteCompressed(model);
			s.WriteCompressed(type);
			WritePosition(s, x, y, z);
		});
	}

	// The weapon and the ammo are both compressed 32-bit values.
	static std::string WeaponCall(const char *name, uint32_t weapon, uint32_t ammo, float x, float y, float z)
	{
		return Call(name, [=](RakNet::BitStream &s) {
			s.WriteCompressed(weapon);
			s.WriteCompressed(ammo);
			WritePosition(s, x, y, z);
		});
	}

	static std::string CashCall(const char *name, uint32_t amount, float x, float y, float z)
	{
		return Call(name, [=](RakNet::BitStream &s) {
			s.WriteCompressed(amount);
			WritePosition(s, x, y, z);
		});
	}

	// The destroy payload: the pickup id as one compressed byte.
	static std::string ByteCall(const char *name, uint8_t pickup)
	{
		return Call(name, [=](RakNet::BitStream &s) { s.WriteCompressed(pickup); });
	}

	// "name(player, " for a local call.
	static std::string For(const char *function, const CTestPlayer &p)
	{
		// Callers append the remaining arguments and the closing bracket.
		return std::string("return ") + function + "(" + std::to_string(p.id) + ", ";
	}
};

struct CreationCase
{
	std::string arguments; // after the player, for the local creators
	// The record expected after the limits. Its x, y and z also feed the expected message.
	PickupRecord stored;
	uint32_t first, second; // the values sent: model and type, weapon and ammo, or the amount
};

// Each creator in both pools: what the record keeps after the limits, and
// the unlimited values that the message carries.
struct KindCases
{
	const char *global, *local;
	const char *globalCall, *localCall;
	std::vector<CreationCase> cases;
};

TEST_F(PickupTest, CreatorsStoreTheLimitedValuesAndSendTheScriptsOwn)
{
	// The record keeps limited values, while the message carries what the script passed. A generic
	// type of 200 is stored as 50, and 300 wraps to 44 in both. Ammo 4000000000 is stored as
	// 1000000000. A cash amount of -5 is sent as 4294967291 and stored as 1000000000.
	const KindCases kinds[] = {
	    {"createGlobalGenericPickup",
	     "createLocalGenericPickup",
	     Calls::CreateGlobalGenericPickup::kName,
	     Calls::CreateLocalGenericPickup::kName,
	     {{"1337, 200, 1.5, -2, 3)", {PICKUP_GENERIC, 50, 1337, 0, 1.5f, -2, 3}, 1337, 200},
	      {"-1, 300, 0, 0, 0)", {PICKUP_GENERIC, 44, -1, 0, 0, 0, 0}, 4294967295u, 44},
	      {"'0x10', 50, 0, 0, 0)", {PICKUP_GENERIC, 50, 16, 0, 0, 0, 0}, 16, 50}}},
	    {"createGlobalWeaponPickup",
	     "createLocalWeaponPickup",
	     Calls::CreateGlobalWeaponPickup::kName,
	     Calls::CreateLocalWeaponPickup::kName,
	     {{"30, 4000000000, 1, 2, 3)", {PICKUP_WEAPON, 3, 0, 1000000000, 1, 2, 3}, 30, 4000000000u},
	      {"-1, 50, 0, 0, 0)", {PICKUP_WEAPON, 3, 0, 50, 0, 0, 0}, 4294967295u, 50},
	      {"34, 1000000000, 0, 0, 0)", {PICKUP_WEAPON, 3, 34, 1000000000, 0, 0, 0}, 34, 1000000000}}},
	    {"createGlobalCashPickup",
	     "createLocalCashPickup",
	     Calls::CreateGlobalCashPickup::kName,
	     Calls::CreateLocalCashPickup::kName,
	     {{"-5, 1, 2, 3)", {PICKUP_CASH, 0, 0, 1000000000, 1, 2, 3}, 4294967291u, 0},
	      {"500, 0, 0, 0)", {PICKUP_CASH, 0, 0, 500, 0, 0, 0}, 500, 0}}},
	};
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	CTestPlayer bob = AddPlayer("Bob");
	for (const KindCases &k : kinds)
		for (const CreationCase &c : k.cases)
		{
			// Picks the payload builder from the call name. The generic type is cut to a byte for
			// its message.
			auto sent = [&](const char *name) {
				float x = c.stored.x, y = c.stored.y, z = c.stored.z;
				if (std::strstr(name, "Generic"))
					return GenericCall(name, c.first, uint8_t(c.second), x, y, z);
				if (std::strstr(name, "Weapon"))
					return WeaponCall(name, c.first, c.second, x, y, z);
				return CashCall(name, c.first, x, y, z);
			};
			const std::string global = std::string("return ") + k.global + "(" + c.arguments;
			// Frees slot 0 before each case, so every creation lands there and returns 0.
			g_globalPickups->Remove(0);
			EXPECT_EQ(Lua(global), "0") << global;
			EXPECT_TRUE(SameRecord(g_globalPickups->records[0], c.stored)) << global;
			EXPECT_EQ(Received(ann), CallList{sent(k.globalCall)}) << global;
			EXPECT_EQ(Received(bob), CallList{sent(k.globalCall)}) << global;

			const std::string local = For(k.local, bob) + c.arguments;
			// The same for bob's local row.
			g_localPickups->Remove(bob.id, 0);
			EXPECT_EQ(Lua(local), "0") << local;
			// Bob's row starts at bob.id * MAX_LOCAL_PICKUPS in the flat records array.
			EXPECT_TRUE(SameRecord(g_localPickups->records[bob.id * MAX_LOCAL_PICKUPS], c.stored)) << local;
			EXPECT_EQ(Received(bob), CallList{sent(k.localCall)}) << local;
			EXPECT_EQ(Received(ann), kNothing) << local;
		}
}

TEST_F(PickupTest, JoiningPlayerDownloadsTheStoredValues)
{
	StartWorld();
	// The ammo is stored limited to 1000000000.
	EXPECT_EQ(Lua("return createGlobalWeaponPickup(30, 4000000000, 1, 2, 3)"), "0");

	CTestClient &cid = Connect();
	ASSERT_TRUE(cid.client.Join("Cid"));
	// The new client must receive pickup data. The assert stops the test before an empty result is
	// dereferenced.
	std::optional<CClientEvent> pickup = AwaitRpc(cid, Calls::PickupData::kName);
	ASSERT_TRUE(pickup.has_value());
	const PickupRecord stored{PICKUP_WEAPON, 3, 0, 1000000000, 1, 2, 3};
	// The payload is id 0 as a compressed 16-bit value, then the raw bytes of the record. A
	// joining client therefore sees the stored 1000000000, not the script's 4000000000.
	EXPECT_EQ(Format(*pickup), Call(Calls::PickupData::kName, [&](RakNet::BitStream &s) {
		          s.WriteCompressed(uint16_t(0));
		          s.Write(reinterpret_cast<const char *>(&stored), sizeof(stored));
	          }));
}

TEST_F(PickupTest, FullGlobalPoolRefusesEveryKindAndAFreedIdComesBack)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	FillGlobalPickups(MAX_GLOBAL_PICKUPS);

	EXPECT_EQ(Lua("return createGlobalGenericPickup(1, 2, 3, 4, 5)"), "-1");
	EXPECT_EQ(Lua("return createGlobalWeaponPickup(1, 2, 3, 4, 5)"), "-1");
	EXPECT_EQ(Lua("return createGlobalCashPickup(1, 2, 3, 4)"), "-1");
	EXPECT_EQ(Received(ann), kNothing);

	// Frees slots 10 and above, leaving 0 to 9 used.
	for (unsigned int i = 10; i < MAX_GLOBAL_PICKUPS; i++)
		g_globalPickups->Remove(uint8_t(i));
	EXPECT_EQ(Lua("return destroyGlobalPickup(4)"), "4");
	// Destroying a used pickup tells the player.
	EXPECT_EQ(Received(ann), CallList{ByteCall(Calls::DestroyGlobalPickup::kName, 4)});
	// The lowest free slot is 4, whatever kind held it before.
	EXPECT_EQ(Lua("return createGlobalWeaponPickup(22, 50, 0, 0, 0)"), "4");
	// With slot 4 retaken, the next free slot is 10.
	EXPECT_EQ(Lua("return createGlobalGenericPickup(1, 2, 0, 0, 0)"), "10");
}

TEST_F(PickupTest, GlobalCallsWithWrongCountsGiveNoResult)
{
	const char *const chunks[] = {
	    "return createGlobalGenericPickup(1, 2, 3, 4)",
	    "return createGlobalWeaponPickup(1, 2, 3, 4, 5, 6)",
	    "return createGlobalCashPickup(1, 2, 3)",
	    "return destroyGlobalPickup()",
	    "return getGlobalPickupType(0, 1)",
	};
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	for (const char *chunk : chunks)
		EXPECT_EQ(Lua(chunk), "") << chunk;
	// No slot was taken.
	EXPECT_EQ(g_globalPickups->GetFreeSlot(), 0);
	EXPECT_EQ(Received(ann), kNothing);
}

TEST_F(PickupTest, DestroyGlobalPickupTakesTheIdAsAByte)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	// Slots 0 and 1 hold cash pickups.
	FillGlobalPickups(2);

	// The id is cut to a byte: 256 destroys slot 0, while the script gets 256 back.
	EXPECT_EQ(Lua("return destroyGlobalPickup(256)"), "256");
	EXPECT_EQ(Received(ann), CallList{ByteCall(Calls::DestroyGlobalPickup::kName, 0)});
	EXPECT_EQ(int(g_globalPickups->records[0].kind), 0);

	// Free, beyond the pool: nothing changes, nothing is sent.
	EXPECT_EQ(Lua("return destroyGlobalPickup(0)"), "0");
	EXPECT_EQ(Lua("return destroyGlobalPickup(100)"), "100");
	// -1 becomes byte 255, past the pool.
	EXPECT_EQ(Lua("return destroyGlobalPickup(-1)"), "-1");
	EXPECT_EQ(Received(ann), kNothing);
	EXPECT_EQ(int(g_globalPickups->records[1].kind), int(PICKUP_CASH));
}

TEST_F(PickupTest, PickupTypesByKindAndForBadIds)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	const std::string p = std::to_string(ann.id);
	// Global slots 0, 1 and 2 are generic, weapon and cash; ann's local slots 0 and 1 are weapon
	// and cash.
	ASSERT_EQ(g_globalPickups->AddGeneric(1, 2, 0, 0, 0), 1);
	ASSERT_EQ(g_globalPickups->AddWeapon(22, 5, 0, 0, 0), 1);
	ASSERT_EQ(g_globalPickups->AddCash(5, 0, 0, 0), 1);
	ASSERT_EQ(g_localPickups->AddWeapon(ann.id, 22, 5, 0, 0, 0), 1);
	ASSERT_EQ(g_localPickups->AddCash(ann.id, 5, 0, 0, 0), 1);

	// The type reads 1 for generic, 2 for weapon, 3 for cash and 0 for free or bad ids. The local
	// player id is cut to a byte, so ann.id + 256 reaches ann's row. A missing argument returns
	// nothing.
	const std::pair<std::string, std::string> cases[] = {
	    {"getGlobalPickupType(0)", "1"},
	    {"getGlobalPickupType(1)", "2"},
	    {"getGlobalPickupType('2')", "3"},
	    {"getGlobalPickupType(3)", "0"},   // free
	    {"getGlobalPickupType(100)", "0"}, // beyond the pool
	    {"getGlobalPickupType(256)", "1"}, // pickup 0
	    {"getLocalPickupType(" + p + ", 0)", "2"},
	    {"getLocalPickupType(" + p + ", 1)", "3"},
	    {"getLocalPickupType(" + p + ", 2)", "0"},
	    {"getLocalPickupType(" + p + ", 25)", "0"},
	    {"getLocalPickupType(" + std::to_string(ann.id + 256) + ", 1)", "3"},
	    {"getLocalPickupType(" + std::to_string(ann.id + 1) + ", 0)", "0"}, // not connected
	    {"getLocalPickupType(100, 0)", "0"},
	    {"getLocalPickupType(0)", ""},
	};
	for (const auto &c : cases)
		EXPECT_EQ(Lua("return " + c.first), c.second) << c.first;
}

TEST_F(PickupTest, FullLocalRowRefusesWhileAnotherRowTakesMore)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	CTestPlayer bob = AddPlayer("Bob");
	// Ann's row is full.
	FillLocalPickups(ann.id, MAX_LOCAL_PICKUPS);

	EXPECT_EQ(Lua(For("createLocalGenericPickup", ann) + "1, 2, 3, 4, 5)"), "-1");
	EXPECT_EQ(Lua(For("createLocalWeaponPickup", ann) + "1, 2, 3, 4, 5)"), "-1");
	EXPECT_EQ(Lua(For("createLocalCashPickup", ann) + "1, 3, 4, 5)"), "-1");
	EXPECT_EQ(Received(ann), kNothing);
	// Bob's row is separate, so his first pickup gets slot 0.
	EXPECT_EQ(Lua(For("createLocalCashPickup", bob) + "1, 3, 4, 5)"), "0");
	EXPECT_EQ(Received(bob), CallList{CashCall(Calls::CreateLocalCashPickup::kName, 1, 3, 4, 5)});
}

// A refused local creation returns -1: the last argument, a coordinate,
// would read as the id of a pickup that does not exist.
TEST_F(PickupTest, LocalCreatorsForAPlayerWhoIsNotConnectedReturnMinusOneAndTakeNoSlot)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	// Player ann.id + 1 was never added.
	const std::string absent = std::to_string(ann.id + 1);
	const std::string chunks[] = {
	    "return createLocalGenericPickup(" + absent + ", 1, 2, 0, 0, 3)",
	    "return createLocalWeaponPickup(" + absent + ", 22, 50, 0, 0, 3)",
	    "return createLocalCashPickup(" + absent + ", 100, 0, 0, 3)",
	    "return createLocalCashPickup(100, 100, 0, 0, 3)",
	    "return createLocalCashPickup(-1, 100, 0, 0, 3)",
	};
	for (const std::string &chunk : chunks)
		EXPECT_EQ(Lua(chunk), "-1") << chunk;
	EXPECT_EQ(Received(ann), kNothing);
	// Every slot of every player's row is still free.
	for (unsigned int i = 0; i < MAX_PLAYERS * MAX_LOCAL_PICKUPS; i++)
		ASSERT_EQ(int(g_localPickups->records[i].kind), 0) << i;
}

TEST_F(PickupTest, LocalCreatorsWithWrongCounts)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	// The generic creator answers -1 to a wrong count, while the other creators below return
	// nothing at all.
	EXPECT_EQ(Lua(For("createLocalGenericPickup", ann) + "1, 2, 3, 4)"), "-1");
	EXPECT_EQ(Lua("return createLocalGenericPickup()"), "-1");
	EXPECT_EQ(Lua(For("createLocalWeaponPickup", ann) + "1, 2, 3, 4)"), "");
	EXPECT_EQ(Lua(For("createLocalCashPickup", ann) + "1, 2, 3)"), "");
	EXPECT_EQ(Lua(For("createLocalCashPickup", ann) + "1, 2, 3, 4, 5)"), "");
	EXPECT_EQ(Lua(For("destroyLocalPickup", ann) + "1, 2)"), "");
	// No slot was taken in ann's row.
	EXPECT_EQ(g_localPickups->GetFreeSlot(ann.id), 0);
	EXPECT_EQ(Received(ann), kNothing);
}

// The player check passed, the message goes out whether or not the slot
// held a pickup.
TEST_F(PickupTest, DestroyLocalPickupTellsThePlayerEvenForAFreeSlot)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	CTestPlayer bob = AddPlayer("Bob");
	// Slots 0 and 1 are used.
	FillLocalPickups(ann.id, 2);

	EXPECT_EQ(Lua(For("destroyLocalPickup", ann) + "1)"), "1");
	// Slot 1 is now free.
	EXPECT_EQ(int(g_localPickups->records[ann.id * MAX_LOCAL_PICKUPS + 1].kind), 0);
	// Slot 0 kept its pickup.
	EXPECT_EQ(int(g_localPickups->records[ann.id * MAX_LOCAL_PICKUPS].kind), int(PICKUP_CASH));
	// Slot 5 is free and 30 lies past the row, yet both destroys are still sent.
	EXPECT_EQ(Lua(For("destroyLocalPickup", ann) + "5)"), "5");
	EXPECT_EQ(Lua(For("destroyLocalPickup", ann) + "30)"), "30");
	// The three messages arrive in call order.
	EXPECT_EQ(Received(ann),
	          (CallList{ByteCall(Calls::DestroyLocalPickup::kName, 1), ByteCall(Calls::DestroyLocalPickup::kName, 5),
	                    ByteCall(Calls::DestroyLocalPickup::kName, 30)}));
	EXPECT_EQ(Received(bob), kNothing);

	// No such player: nothing changes, nothing is sent.
	EXPECT_EQ(Lua("return destroyLocalPickup(" + std::to_string(bob.id + 1) + ", 0)"), "0");
	// Player 100 is also refused.
	EXPECT_EQ(Lua("return destroyLocalPickup(100, 0)"), "0");
	EXPECT_EQ(Received(ann), kNothing);
	EXPECT_EQ(Received(bob), kNothing);
	// Ann's slot 0 is still a cash pickup.
	EXPECT_EQ(int(g_localPickups->records[ann.id * MAX_LOCAL_PICKUPS].kind), int(PICKUP_CASH));
}
