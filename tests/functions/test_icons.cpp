// Map icons: what the pools keep, what each player is told, and what a
// refused call leaves alone.
#include <cstring>
#include <string>
#include <vector>

#include "FunctionsFixture.h"
#include "game/calls/Calls.h"

namespace
{

// An empty list, for the checks that nothing was sent.
const CallList kNothing;

// Fills global slots 0 up to count - 1 through the pool directly, with no script call and so no
// sends; Add returns 1 on success.
void FillGlobalIcons(unsigned int count)
{
	for (unsigned int i = 0; i < count; i++)
		ASSERT_EQ(g_globalIcons->Add(float(i), 0, 0, 1, 1, 0), 1);
}

// Fills the first count slots of one player's row, again without sending anything.
void FillLocalIcons(uint16_t player, unsigned int count)
{
	for (unsigned int i = 0; i < count; i++)
		ASSERT_EQ(g_localIcons->Add(player, float(i), 0, 0, 1, 1, 0), 1);
}

// Compares every byte, padding included, so the expected records must match exactly.
bool SameRecord(const IconRecord &a, const IconRecord &b)
{
	return std::memcmp(&a, &b, sizeof(IconRecord)) == 0;
}

} // namespace

class IconTest : public FunctionsTest
{
protected:
	// The connection index of a client that is connected but has not joined.
	CTestPlayer ConnectWithoutJoining()
	{
		CTestClient &c = Connect();
		// Takes the first connection index that has an address but no player; the index is used as
		// that client's player id.
		for (unsigned int i = 0; i < MAX_PLAYERS; i++)
			if (g_netGame->rakPeer->GetSystemAddressFromIndex(int(i)) != UNASSIGNED_SYSTEM_ADDRESS &&
			    !g_netGame->playerPool->IsPresent(i))
				return {c, uint8_t(i)};
		ADD_FAILURE() << "no connection index";
		return {c, 0};
	}

	// A creation call: the position as a vector, then kind, size and flag as compressed bytes.
	static std::string CreationCall(const char *name, float x, float y, float z, uint8_t kind, uint8_t size,
	                                uint8_t flag)
	{
		return Call(name, [=](RakNet::BitStream &s) {
			s.WriteVector(x, y, z);
			s.WriteCompressed(kind);
			s.WriteCompressed(size);
			s.WriteCompressed(flag);
		});
	}

	static std::string IdCall(const char *name, uint16_t icon)
	{
		return Call(name, [=](RakNet::BitStream &s) { s.WriteCompressed(icon); });
	}

	static std::string IdByteCall(const char *name, uint16_t icon, uint8_t value)
	{
		return Call(name, [=](RakNet::BitStream &s) {
			s.WriteCompressed(icon);
			s.WriteCompressed(value);
		});
	}

	static std::string ColorCall(const char *name, uint16_t icon, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
	{
		return Call(name, [=](RakNet::BitStream &s) {
			s.WriteCompressed(icon);
			s.WriteCompressed(r);
			s.WriteCompressed(g);
			s.WriteCompressed(b);
			s.WriteCompressed(a);
		});
	}

	static std::string PositionCall(const char *name, uint16_t icon, float x, float y, float z)
	{
		return Call(name, [=](RakNet::BitStream &s) {
			s.WriteCompressed(icon);
			s.WriteVector(x, y, z);
		});
	}
};

TEST_F(IconTest, CreateGlobalIconStoresTheFlagAsOneAndSendsTheByteToAll)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	CTestPlayer bob = AddPlayer("Bob");

	EXPECT_EQ(Lua("return createGlobalIcon(1.5, -2.25, 3, 30, 2, 5)"), "0");
	const std::string created = CreationCall(Calls::CreateGlobalIcon::kName, 1.5f, -2.25f, 3.0f, 30, 2, 5);
	EXPECT_EQ(Received(ann), CallList{created});
	EXPECT_EQ(Received(bob), CallList{created});
	IconRecord r = g_globalIcons->records[0];
	// The flag argument 5 is sent as 5 but kept as 1; the colour starts at 255 in every channel
	// and flashing at 0.
	EXPECT_TRUE(SameRecord(r, IconRecord{1, 1, 2, 30, 1.5f, -2.25f, 3.0f, 255, 255, 255, 255, 0}));

	// Bytes as the conversions give them; flag 0 is stored and sent as 0.
	EXPECT_EQ(Lua("return createGlobalIcon('4', 5, 6, 300, -1, 0)"), "1");
	// Text '4' becomes 4.0; kind 300 is cut to 44 and size -1 to 255.
	EXPECT_EQ(Received(ann), CallList{CreationCall(Calls::CreateGlobalIcon::kName, 4.0f, 5.0f, 6.0f, 44, 255, 0)});
	EXPECT_EQ(int(g_globalIcons->records[1].flag), 0);
	EXPECT_EQ(int(g_globalIcons->records[1].kind), 44);
}

TEST_F(IconTest, CreateGlobalIconRefusalsReturnMinusOneAndSendNothing)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");

	// Five or seven arguments, or none, are refused with -1.
	EXPECT_EQ(Lua("return createGlobalIcon(1, 2, 3, 4, 5)"), "-1");
	EXPECT_EQ(Lua("return createGlobalIcon(1, 2, 3, 4, 5, 6, 7)"), "-1");
	EXPECT_EQ(Lua("return createGlobalIcon()"), "-1");
	// Free slot 0 shows that no refused call took a slot.
	EXPECT_EQ(g_globalIcons->GetFreeSlot(), 0);

	FillGlobalIcons(MAX_GLOBAL_ICONS);
	// When every global slot is used, a create is refused and sends nothing.
	EXPECT_EQ(Lua("return createGlobalIcon(1, 2, 3, 4, 5, 6)"), "-1");
	EXPECT_EQ(Received(ann), kNothing);
}

TEST_F(IconTest, DestroyedGlobalIconIdIsTheNextOneCreated)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	FillGlobalIcons(10);

	// Destroy returns the id and tells every player.
	EXPECT_EQ(Lua("return destroyGlobalIcon(7)"), "7");
	EXPECT_EQ(Received(ann), CallList{IdCall(Calls::DestroyGlobalIcon::kName, 7)});
	EXPECT_EQ(int(g_globalIcons->records[7].used), 0);
	// The lowest free slot, the freed 7, is the next one taken.
	EXPECT_EQ(Lua("return createGlobalIcon(0, 0, 0, 1, 1, 0)"), "7");
	Received(ann);

	// Free, out of range, negative: nothing sent, the id yielded.
	ASSERT_EQ(g_globalIcons->Remove(3), 1);
	EXPECT_EQ(Lua("return destroyGlobalIcon(3)"), "3");
	EXPECT_EQ(Lua("return destroyGlobalIcon(100)"), "100");
	EXPECT_EQ(Lua("return destroyGlobalIcon(-1)"), "-1");
	// With no argument the call returns no value.
	EXPECT_EQ(Lua("return destroyGlobalIcon()"), "");
	EXPECT_EQ(Received(ann), kNothing);
}

struct SetterCase
{
	// Each case runs on icon 0, which is always in use when the setter is called.
	const char *chunk;  // on icon 0, which is used
	std::string result; // the last argument
	std::string sent;
	IconRecord after;
};

TEST_F(IconTest, GlobalSettersChangeTheRecordAndTellEveryone)
{
	// Alpha 300 is stored and sent as 44; flashing 7 is stored and sent as 1.
	const SetterCase cases[] = {
	    {"return setGlobalIconColor(0, 10, 20, 30, 300)", "300",
	     ColorCall(Calls::SetGlobalIconColor::kName, 0, 10, 20, 30, 44),
	     IconRecord{1, 0, 1, 1, 0, 0, 0, 10, 20, 30, 44, 0}},
	    {"return setGlobalIconSize('0', 9)", "9", IdByteCall(Calls::SetGlobalIconSize::kName, 0, 9),
	     IconRecord{1, 0, 9, 1, 0, 0, 0, 255, 255, 255, 255, 0}},
	    {"return setGlobalIconPosition(0, 7, -8, 9.5)", "9.5",
	     PositionCall(Calls::SetGlobalIconPosition::kName, 0, 7, -8, 9.5f),
	     IconRecord{1, 0, 1, 1, 7, -8, 9.5f, 255, 255, 255, 255, 0}},
	    {"return toggleGlobalIconFlashing(0, 7)", "7", IdByteCall(Calls::ToggleGlobalIconFlashing::kName, 0, 1),
	     IconRecord{1, 0, 1, 1, 0, 0, 0, 255, 255, 255, 255, 1}},
	};
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	CTestPlayer bob = AddPlayer("Bob");
	for (const SetterCase &c : cases)
	{
		// Icon 0 is remade each round, so after shows only that setter's change; on the first
		// round the slot is still free.
		g_globalIcons->Remove(0);
		ASSERT_EQ(g_globalIcons->Add(0, 0, 0, 1, 1, 0), 1);
		EXPECT_EQ(Lua(c.chunk), c.result) << c.chunk;
		EXPECT_EQ(Received(ann), CallList{c.sent}) << c.chunk;
		EXPECT_EQ(Received(bob), CallList{c.sent}) << c.chunk;
		EXPECT_TRUE(SameRecord(g_globalIcons->records[0], c.after)) << c.chunk;
	}
}

TEST_F(IconTest, FlashingIsStoredAndSentAsOneOrZero)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	FillGlobalIcons(1);

	EXPECT_EQ(Lua("return toggleGlobalIconFlashing(0, 7)"), "7");
	EXPECT_EQ(int(g_globalIcons->records[0].flashing), 1);
	EXPECT_EQ(Lua("return toggleGlobalIconFlashing(0, 256)"), "256"); // 256 as a byte is 0
	EXPECT_EQ(int(g_globalIcons->records[0].flashing), 0);
	EXPECT_EQ(Received(ann), (CallList{IdByteCall(Calls::ToggleGlobalIconFlashing::kName, 0, 1),
	                                   IdByteCall(Calls::ToggleGlobalIconFlashing::kName, 0, 0)}));
}

TEST_F(IconTest, GlobalSettersOnBadIdsYieldTheLastArgumentAndSendNothing)
{
	const char *const chunks[] = {
	    "return setGlobalIconColor(100, 1, 2, 3, 4)",
	    "return setGlobalIconColor(-1, 1, 2, 3, 4)",
	    "return setGlobalIconColor(5, 1, 2, 3, 4)",
	    "return setGlobalIconColor(65536, 1, 2, 3, 4)",
	    "return setGlobalIconSize(5, 4)",
	    "return setGlobalIconPosition(5, 0, 0, 4)",
	    "return toggleGlobalIconFlashing(5, 4)",
	};
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	FillGlobalIcons(5);
	IconRecord before[MAX_GLOBAL_ICONS];
	// The snapshot shows that refused calls leave every record untouched.
	std::memcpy(before, g_globalIcons->records, sizeof(before));

	for (const char *chunk : chunks)
		EXPECT_EQ(Lua(chunk), "4") << chunk;
	// Wrong counts return nothing at all, not their last argument.
	EXPECT_EQ(Lua("return setGlobalIconColor(0, 1, 2, 3)"), "");
	EXPECT_EQ(Lua("return setGlobalIconSize(0)"), "");
	EXPECT_EQ(Lua("return setGlobalIconPosition(0, 1, 2)"), "");
	EXPECT_EQ(Lua("return toggleGlobalIconFlashing(0, 1, 2)"), "");
	EXPECT_EQ(Received(ann), kNothing);
	EXPECT_EQ(std::memcmp(before, g_globalIcons->records, sizeof(before)), 0);
}

TEST_F(IconTest, JoiningPlayerDownloadsTheStoredFlag)
{
	StartWorld();
	EXPECT_EQ(Lua("return createGlobalIcon(1, 2, 3, 30, 2, 5)"), "0");

	CTestClient &cid = Connect();
	ASSERT_TRUE(cid.client.Join("Cid"));
	// A client that joins is sent the stored records, so the flag reaches it as 1, not as the 5
	// first given.
	std::optional<CClientEvent> icon = AwaitRpc(cid, Calls::IconData::kName);
	ASSERT_TRUE(icon.has_value());
	const IconRecord stored{1, 1, 2, 30, 1.0f, 2.0f, 3.0f, 255, 255, 255, 255, 0};
	EXPECT_EQ(Format(*icon), Call(Calls::IconData::kName, [&](RakNet::BitStream &s) {
		          // The IconData payload is a compressed 32-bit index followed by the raw record
		          // bytes.
		          s.WriteCompressed(uint32_t(0));
		          s.Write(reinterpret_cast<const char *>(&stored), sizeof(stored));
	          }));
}

TEST_F(IconTest, LocalIconGoesOnlyToItsPlayer)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	CTestPlayer bob = AddPlayer("Bob");

	EXPECT_EQ(Lua("return createLocalIcon(" + std::to_string(bob.id) + ", 1, 2, 3, 30, 2, 5)"), "0");
	EXPECT_EQ(Received(bob), CallList{CreationCall(Calls::CreateLocalIcon::kName, 1, 2, 3, 30, 2, 5)});
	EXPECT_EQ(Received(ann), kNothing);
	// A player's row starts at id * MAX_LOCAL_ICONS, and icon ids count from 0 within each row.
	IconRecord r = g_localIcons->records[bob.id * MAX_LOCAL_ICONS];
	EXPECT_TRUE(SameRecord(r, IconRecord{1, 1, 2, 30, 1.0f, 2.0f, 3.0f, 255, 255, 255, 255, 0}));
	// Ann's row is untouched, so her first slot is still free.
	EXPECT_EQ(g_localIcons->GetFreeSlot(ann.id), 0);
}

TEST_F(IconTest, FullLocalRowRefusesWhileAnotherRowTakesMore)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	CTestPlayer bob = AddPlayer("Bob");
	FillLocalIcons(ann.id, MAX_LOCAL_ICONS);

	// Only Ann's row is full; Bob's row still takes an icon.
	EXPECT_EQ(Lua("return createLocalIcon(" + std::to_string(ann.id) + ", 1, 2, 3, 4, 5, 6)"), "-1");
	EXPECT_EQ(Received(ann), kNothing);
	EXPECT_EQ(Lua("return createLocalIcon(" + std::to_string(bob.id) + ", 1, 2, 3, 4, 5, 6)"), "0");
	EXPECT_EQ(Received(bob).size(), 1u);
}

TEST_F(IconTest, CreateLocalIconRefusesIdsOutsideTheRowsAndBadCounts)
{
	const char *const chunks[] = {
	    "return createLocalIcon(100, 1, 2, 3, 4, 5, 6)", "return createLocalIcon(-1, 1, 2, 3, 4, 5, 6)",
	    "return createLocalIcon(256, 1, 2, 3, 4, 5, 6)", // a 16-bit value, not a byte
	    "return createLocalIcon(0, 1, 2, 3, 4, 5)",      "return createLocalIcon(0, 1, 2, 3, 4, 5, 6, 7)",
	};
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	for (const char *chunk : chunks)
		EXPECT_EQ(Lua(chunk), "-1") << chunk;
	EXPECT_EQ(Received(ann), kNothing);
	// The whole local pool is checked, so no refused call left a record in any row.
	for (unsigned int i = 0; i < MAX_PLAYERS * MAX_LOCAL_ICONS; i++)
		ASSERT_EQ(int(g_localIcons->records[i].used), 0) << i;
}

// An id without a joined player still has its row; nothing reaches a
// client, not even one that is connected under that index but has not
// joined, and the row is emptied when a player joins under the id.
TEST_F(IconTest, LocalIconOfAnIdWithoutAPlayerReachesNoClientAndGoesAtTheJoin)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	CTestPlayer joining = ConnectWithoutJoining();
	const std::string id = std::to_string(joining.id);

	EXPECT_EQ(Lua("return createLocalIcon(" + id + ", 1, 2, 3, 4, 5, 6)"), "0");
	// The row fills in order, so the second icon is id 1.
	EXPECT_EQ(Lua("return createLocalIcon(" + id + ", 1, 2, 3, 4, 5, 6)"), "1");
	EXPECT_EQ(Lua("return setLocalIconSize(" + id + ", 1, 9)"), "9");
	EXPECT_EQ(int(g_localIcons->records[joining.id * MAX_LOCAL_ICONS + 1].size), 9);
	// Id 99 has no client at all, yet its row still accepts an icon.
	EXPECT_EQ(Lua("return createLocalIcon(99, 1, 2, 3, 4, 5, 6)"), "0");
	EXPECT_EQ(Received(joining), kNothing);
	EXPECT_EQ(Received(ann), kNothing);

	// Making the player clears its row, so slot 0 is free again.
	g_netGame->playerPool->New(joining.id, "Late");
	EXPECT_EQ(g_localIcons->GetFreeSlot(joining.id), 0);
	// The row was cleared at the join, so this destroy finds a free slot, returns its last
	// argument and sends nothing.
	EXPECT_EQ(Lua("return destroyLocalIcon(" + id + ", 0)"), "0");
	EXPECT_EQ(Received(joining), kNothing);
}

TEST_F(IconTest, LocalSettersChangeTheRowAndTellOnlyItsPlayer)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	CTestPlayer bob = AddPlayer("Bob");
	const std::string p = std::to_string(bob.id) + ", ";
	const unsigned int first = bob.id * MAX_LOCAL_ICONS;
	FillLocalIcons(bob.id, 3);

	EXPECT_EQ(Lua("return setLocalIconColor(" + p + "2, 10, 20, 30, 40)"), "40");
	EXPECT_EQ(Lua("return setLocalIconSize(" + p + "2, 7)"), "7");
	EXPECT_EQ(Lua("return setLocalIconPosition(" + p + "2, 4, 5, 6)"), "6");
	// Flashing 3 is stored and sent as 1.
	EXPECT_EQ(Lua("return toggleLocalIconFlashing(" + p + "2, 3)"), "3");
	EXPECT_TRUE(SameRecord(g_localIcons->records[first + 2], IconRecord{1, 0, 7, 1, 4, 5, 6, 10, 20, 30, 40, 1}));
	EXPECT_EQ(Lua("return destroyLocalIcon(" + p + "1)"), "1");
	EXPECT_EQ(int(g_localIcons->records[first + 1].used), 0);
	// Every change reaches only Bob, in the order of the calls, each carrying the icon's id within
	// his row.
	EXPECT_EQ(Received(bob), (CallList{ColorCall(Calls::SetLocalIconColor::kName, 2, 10, 20, 30, 40),
	                                   IdByteCall(Calls::SetLocalIconSize::kName, 2, 7),
	                                   PositionCall(Calls::SetLocalIconPosition::kName, 2, 4, 5, 6),
	                                   IdByteCall(Calls::ToggleLocalIconFlashing::kName, 2, 1),
	                                   IdCall(Calls::DestroyLocalIcon::kName, 1)}));
	EXPECT_EQ(Received(ann), kNothing);
}

TEST_F(IconTest, LocalSettersRefuseBadPlayersAndIconsAndYieldTheLastArgument)
{
	StartWorld();
	CTestPlayer ann = AddPlayer("Ann");
	FillLocalIcons(ann.id, 2);
	const std::string p = std::to_string(ann.id);
	const std::string chunks[] = {
	    // icons out of the row, negative, free
	    "return setLocalIconColor(" + p + ", 25, 1, 2, 3, 4)",
	    "return setLocalIconColor(" + p + ", -1, 1, 2, 3, 4)",
	    "return setLocalIconSize(" + p + ", 2, 4)",
	    "return setLocalIconPosition(" + p + ", 2, 0, 0, 4)",
	    "return toggleLocalIconFlashing(" + p + ", 2, 4)",
	    "return destroyLocalIcon(" + p + ", 4)",
	    // players outside 0 to 99; 256 is not player 0 here
	    "return setLocalIconColor(100, 0, 1, 2, 3, 4)",
	    "return setLocalIconSize(-1, 0, 4)",
	    "return setLocalIconPosition(256, 0, 0, 0, 4)",
	    "return toggleLocalIconFlashing(100, 0, 4)",
	    "return destroyLocalIcon(256, 4)",
	};
	IconRecord before[MAX_PLAYERS * MAX_LOCAL_ICONS];
	std::memcpy(before, g_localIcons->records, sizeof(before));

	for (const std::string &chunk : chunks)
		EXPECT_EQ(Lua(chunk), "4") << chunk;
	// Wrong counts return nothing.
	EXPECT_EQ(Lua("return setLocalIconSize(0, 0)"), "");
	EXPECT_EQ(Lua("return destroyLocalIcon(0)"), "");
	EXPECT_EQ(Received(ann), kNothing);
	// No record in any row has changed.
	EXPECT_EQ(std::memcmp(before, g_localIcons->records, sizeof(before)), 0);
}
