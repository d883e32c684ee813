// Areas, weapon shops, weather and explosions from the script.
#include <cstring>

#include "FunctionsFixture.h"
#include "game/calls/Calls.h"
#include "world/WorldValues.h"

class WorldFunctionTest : public TwoPlayersTest
{
protected:
	void SetUp() override
	{
		TwoPlayersTest::SetUp();
		// Nothing resets these between worlds: give them back.
		savedWeather = g_weather;
		savedAmmunations = g_ammunationsEnabled;
	}

	void TearDown() override
	{
		g_weather = savedWeather;
		g_ammunationsEnabled = savedAmmunations;
		TwoPlayersTest::TearDown();
	}

	uint16_t savedWeather = 0, savedAmmunations = 0;
};

TEST_F(WorldFunctionTest, CreateAreaTakesTheLowestFreeIdFromOne)
{
	StartWithPlayers();
	// Ids start at 1, so the first area gets 1; its record holds a leading 1 and then the six
	// coordinates in call order.
	EXPECT_EQ(Lua("return createArea(0, 0, 0, 10, 10, 10)"), "1");
	const AreaRecord first = {1, 0, 0, 0, 10, 10, 10};
	EXPECT_EQ(std::memcmp(&g_areas->records[1], &first, sizeof(first)), 0);
	// A minimum above its maximum is kept as given.
	EXPECT_EQ(Lua("return createArea(5, 6, 7, -1, -2.5, -3)"), "2");
	const AreaRecord second = {1, 5, 6, 7, -1, -2.5f, -3};
	EXPECT_EQ(std::memcmp(&g_areas->records[2], &second, sizeof(second)), 0);
	// Five numbers instead of six are refused with -1, and no id is taken.
	EXPECT_EQ(Lua("return createArea(0, 0, 0, 1, 1)"), "-1");
	// Ids 3 to 1999 fill the table, so the next create finds no free id: 1999 is the last usable
	// one.
	EXPECT_EQ(Lua("for i = 3, 1999 do createArea(0, 0, 0, 1, 1, 1) end return createArea(0, 0, 0, 1, 1, 1)"), "-1");
	// Freeing 700 in a full table makes it the lowest free id, so it is reused at once.
	EXPECT_EQ(Lua("destroyArea(700) return createArea(0, 0, 0, 1, 1, 1)"), "700");
	// Areas never leave the server.
	EXPECT_EQ(ReceivedByAll(), std::vector<std::string>{});
}

TEST_F(WorldFunctionTest, DestroyAreaRaisesLeaveForEachPlayerInItBeforeItReturns)
{
	StartWithPlayers("left = ''\n"
	                 "function onPlayerLeaveArea(player, area) left = left .. player .. ':' .. area .. ' ' end\n");
	ASSERT_EQ(Lua("return createArea(0, 0, 0, 10, 10, 10), createArea(20, 20, 20, 30, 30, 30)"), "1,2");
	// Placed straight into area 2 without any movement, so only destroyArea can raise the leave
	// events.
	Player(ann->id)->area = 2;
	Player(bob->id)->area = 2;
	// The handler runs for ann, then bob, before destroyArea returns true, and both areas are
	// reset to 0.
	EXPECT_EQ(Lua("local removed = destroyArea(2) return left, tostring(removed)"),
	          std::to_string(ann->id) + ":2 " + std::to_string(bob->id) + ":2 ,true");
	EXPECT_EQ(int(Player(ann->id)->area), 0);
	EXPECT_EQ(int(Player(bob->id)->area), 0);

	// Each must fail: 2 is gone, 0 and 2000 lie outside 1 to 1999, 65537 cut to 16 bits would be 1
	// (which still exists), and the call needs exactly one argument.
	for (const char *args : {"2", "0", "2000", "65537", "", "1, 2"})
	{
		SCOPED_TRACE(args);
		EXPECT_EQ(Lua(std::string("return tostring(destroyArea(") + args + "))"), "false");
	}
	// Area 1 holds no player, so destroying it succeeds without adding to left.
	EXPECT_EQ(Lua("return left, tostring(destroyArea(1))"),
	          std::to_string(ann->id) + ":2 " + std::to_string(bob->id) + ":2 ,true");
	EXPECT_EQ(ReceivedByAll(), std::vector<std::string>{});
}

TEST_F(WorldFunctionTest, SetAmmunationWeaponDataStoresCappedAndSendsAsGiven)
{
	StartWithPlayers();
	// Returns the price and sends all five values as given, but the stored ammo of 25000 is
	// capped: get returns 10000.
	EXPECT_EQ(Lua("return setAmmunationWeaponData(4, 5, 34, 25000, 999)"), "999");
	const std::string sent = Call(Calls::SetAmmunationWeaponData::kName, [](RakNet::BitStream &s) {
		s.WriteCompressed(uint8_t(4));
		s.WriteCompressed(uint8_t(5));
		s.WriteCompressed(uint8_t(34));
		s.WriteCompressed(uint32_t(25000));
		s.WriteCompressed(uint32_t(999));
	});
	EXPECT_EQ(ReceivedByAll(), std::vector<std::string>{sent});
	EXPECT_EQ(Lua("return getAmmunationWeaponData(4, 5)"), "34,10000,999");

	const ShopOffer before = g_ammunation->offers[0][0];
	// Refused: weapons 30, 35, 13 and 16, shop 0 or 5, slot 0 or 6. Each still returns the price
	// 5, sends nothing and leaves offer [0][0] unchanged.
	for (const char *args : {"1, 1, 30, 5, 5", "1, 1, 35, 5, 5", "1, 1, 13, 5, 5", "1, 1, 16, 5, 5", "0, 1, 17, 5, 5",
	                         "5, 1, 17, 5, 5", "1, 0, 17, 5, 5", "1, 6, 17, 5, 5"})
	{
		SCOPED_TRACE(args);
		EXPECT_EQ(Lua(std::string("return setAmmunationWeaponData(") + args + ")"), "5");
		EXPECT_EQ(ReceivedByAll(), std::vector<std::string>{});
	}
	EXPECT_EQ(std::memcmp(&g_ammunation->offers[0][0], &before, sizeof(before)), 0);
	// Four arguments return nothing at all.
	EXPECT_EQ(Lua("return select('#', setAmmunationWeaponData(1, 1, 17, 5))"), "0");
}

TEST_F(WorldFunctionTest, GetAmmunationWeaponDataGivesWeaponAmmoPrice)
{
	StartWithPlayers();
	struct
	{
		const char *args;
		const char *result;
	} cases[] = {
	    {"1, 1", "17,500,10000"}, {"4, 5", "21,450,9300"}, {"2, 3", "9,1,500"}, {"257, 1", "17,500,10000"},
	    {"0, 1", "0,0,0"},        {"1, 6", "0,0,0"},       {"5, 1", "0,0,0"},
	};
	// Default offers; shop 257 reads as shop 1 (257 mod 256), while shop 0 or 5 and slot 6 give
	// three zeros.
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.args);
		EXPECT_EQ(Lua(std::string("return getAmmunationWeaponData(") + c.args + ")"), c.result);
	}
	// One argument gives no result.
	EXPECT_EQ(Lua("return select('#', getAmmunationWeaponData(1))"), "0");
}

TEST_F(WorldFunctionTest, ToggleAmmunationsAndWeatherStoreAndSendTheFilteredValue)
{
	StartWithPlayers();
	// stored is the filtered value: toggleAmmunations stores 1 for any byte that is not zero (-1
	// is 255, 256 is 0); setServerWeather keeps 0 to 5 and stores 0 above that (6, and -1 as 255),
	// while 261 cuts to 5 and the string '3' converts to 3.
	struct
	{
		const char *function;
		const char *arg;
		uint16_t stored;
	} cases[] = {
	    {"toggleAmmunations", "5", 1},  {"toggleAmmunations", "256", 0}, {"toggleAmmunations", "0", 0},
	    {"toggleAmmunations", "-1", 1}, {"setServerWeather", "5", 5},    {"setServerWeather", "6", 0},
	    {"setServerWeather", "-1", 0},  {"setServerWeather", "261", 5},  {"setServerWeather", "'3'", 3},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(std::string(c.function) + "(" + c.arg + ")");
		const bool shops = std::string(c.function) == "toggleAmmunations";
		// Each call returns exactly one value.
		EXPECT_EQ(Lua(std::string("return select('#', ") + c.function + "(" + c.arg + "))"), "1");
		const uint8_t value = uint8_t(c.stored);
		// Shops as a compressed byte, the weather as a plain one.
		std::string sent =
		    shops ? Call(Calls::ToggleAmmunations::kName, [=](RakNet::BitStream &s) { s.WriteCompressed(value); })
		          : Call(Calls::SetServerWeather::kName, [=](RakNet::BitStream &s) { s.Write(value); });
		EXPECT_EQ(ReceivedByAll(), std::vector<std::string>{sent});
		// The stored value equals the sent one: both are filtered, not the argument.
		EXPECT_EQ(shops ? g_ammunationsEnabled : g_weather, c.stored);
	}
	EXPECT_EQ(Lua("return setServerWeather(5), toggleAmmunations(1)"), "5,1");
	// Without an argument, or with one too many, neither call returns anything.
	EXPECT_EQ(Lua("return select('#', setServerWeather()), select('#', toggleAmmunations(1, 2))"), "0,0");
}

TEST_F(WorldFunctionTest, CreateExplosionSendsDoublesAndTheTypeByte)
{
	StartWithPlayers();
	// Returns the type 300, but the type goes as one byte, 300 mod 256 = 44; the coordinates go as
	// full doubles, so 1e300 arrives intact.
	EXPECT_EQ(Lua("return createExplosion(0.1, -2.5, 1e300, 300)"), "300");
	EXPECT_EQ(ReceivedByAll(),
	          std::vector<std::string>{Call(Calls::CreatePlayerExplosion::kName, [](RakNet::BitStream &s) {
		          s.Write(0.1);
		          s.Write(-2.5);
		          s.Write(1e300);
		          s.Write(uint8_t(44));
	          })});
	// With three arguments nothing is returned or sent.
	EXPECT_EQ(Lua("return select('#', createExplosion(1, 2, 3))"), "0");
	EXPECT_EQ(ReceivedByAll(), std::vector<std::string>{});
}
