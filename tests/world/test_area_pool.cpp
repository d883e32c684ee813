// Areas: ids, removal, and the enter/leave pass over the players of the
// network game's pool, driven by a fake clock.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "WorldFixture.h"
#include "world/AreaPool.h"

namespace
{

struct AreaEvent
{
	char kind; // 'E' enter, 'L' leave
	int player;
	int area;
	bool operator==(const AreaEvent &o) const { return kind == o.kind && player == o.player && area == o.area; }
};

std::ostream &operator<<(std::ostream &out, const AreaEvent &e)
{
	return out << e.kind << "(" << e.player << "," << e.area << ")";
}

std::vector<AreaEvent> g_events;
RakNetTime g_fakeNow = 0;
// Areas the enter handler removes, 0 for none.
uint16_t g_removeOnEnter = 0;
// The player whose first enter event removes it from the pool, as a kick
// does inside the handler; -1 for none.
int g_deletePlayerOnEnter = -1;

RakNetTime FakeNow()
{
	return g_fakeNow;
}

void OnEnter(uint8_t playerId, uint16_t areaId)
{
	g_events.push_back({'E', playerId, areaId});
	if (g_removeOnEnter && g_areas)
		g_areas->Remove(g_removeOnEnter);
	if (playerId == g_deletePlayerOnEnter)
		g_netGame->playerPool->Delete(playerId, LEAVE_KICKED);
}

void OnLeave(uint8_t playerId, uint16_t areaId)
{
	g_events.push_back({'L', playerId, areaId});
}

// The network game is constructed but not started: its pool holds the
// players whose positions the pass reads.
class AreaPoolTest : public WorldTest
{
protected:
	void SetUp() override
	{
		WorldTest::SetUp();
		g_fakeNow = 1000;
		RakNet::SetTimeSource(FakeNow);
		g_events.clear();
		g_removeOnEnter = 0;
		g_deletePlayerOnEnter = -1;
		CAreaPool::onEnter = OnEnter;
		CAreaPool::onLeave = OnLeave;
		g_netGame = new CNetGame;
		g_areas = new CAreaPool;
	}

	void TearDown() override
	{
		CAreaPool::onEnter = nullptr;
		CAreaPool::onLeave = nullptr;
		delete g_areas;
		g_areas = nullptr;
		WorldTest::TearDown();
	}

	CPlayer &Place(uint8_t id, float x, float y, float z)
	{
		CPlayerPool *players = g_netGame->playerPool;
		if (!players->IsPresent(id))
			players->New(id, "Walker");
		CPlayer *player = players->Get(id);
		player->x = x;
		player->y = y;
		player->z = z;
		return *player;
	}

	int AreaOf(uint8_t id) { return g_netGame->playerPool->Get(id)->area; }

	// Runs one pass, just past the interval.
	std::vector<AreaEvent> Pass()
	{
		g_events.clear();
		g_fakeNow += AREA_CHECK_INTERVAL + 1;
		g_areas->Process();
		return g_events;
	}

	typedef std::vector<AreaEvent> Events;
};

} // namespace

TEST_F(AreaPoolTest, RecordMatchesItsLayout)
{
	EXPECT_EQ(sizeof(AreaRecord), 25u);
	const size_t offsets[][2] = {
	    {offsetof(AreaRecord, used), 0},  {offsetof(AreaRecord, minX), 1},  {offsetof(AreaRecord, minY), 5},
	    {offsetof(AreaRecord, minZ), 9},  {offsetof(AreaRecord, maxX), 13}, {offsetof(AreaRecord, maxY), 17},
	    {offsetof(AreaRecord, maxZ), 21},
	};
	for (const auto &o : offsets)
		EXPECT_EQ(o[0], o[1]);
}

TEST_F(AreaPoolTest, AddUsesIdsFrom1To1999)
{
	for (int id = 1; id < int(MAX_AREAS); id++)
		ASSERT_EQ(g_areas->Add(0, 0, 0, 1, 1, 1), id);
	EXPECT_EQ(g_areas->Add(0, 0, 0, 1, 1, 1), -1);
	EXPECT_EQ(g_areas->records[0].used, 0);

	EXPECT_EQ(g_areas->Remove(42), 1);
	EXPECT_EQ(g_areas->Add(-1, -2, -3, 4, 5, 6), 42);
	AreaRecord area = g_areas->records[42];
	EXPECT_EQ(area.used, 1);
	EXPECT_EQ(float(area.minX), -1.0f);
	EXPECT_EQ(float(area.minY), -2.0f);
	EXPECT_EQ(float(area.minZ), -3.0f);
	EXPECT_EQ(float(area.maxX), 4.0f);
	EXPECT_EQ(float(area.maxY), 5.0f);
	EXPECT_EQ(float(area.maxZ), 6.0f);
}

TEST_F(AreaPoolTest, RemoveLeavesEveryPlayerInItInIdOrder)
{
	ASSERT_EQ(g_areas->Add(0, 0, 0, 10, 10, 10), 1);
	ASSERT_EQ(g_areas->Add(0, 0, 0, 10, 10, 10), 2);
	Place(3, 5, 5, 5).area = 1;
	Place(0, 5, 5, 5).area = 1;
	Place(1, 5, 5, 5).area = 2;

	g_events.clear();
	EXPECT_EQ(g_areas->Remove(1), 1);
	EXPECT_EQ(g_events, (Events{{'L', 0, 1}, {'L', 3, 1}}));
	EXPECT_EQ(AreaOf(0), 0);
	EXPECT_EQ(AreaOf(3), 0);
	EXPECT_EQ(AreaOf(1), 2);
	AreaRecord cleared = g_areas->records[1];
	EXPECT_EQ(cleared.used, 0);
	EXPECT_EQ(float(cleared.maxX), 0.0f);

	g_events.clear();
	const uint16_t refused[] = {1, 0, 3, 1999, 2000, 65535};
	for (uint16_t id : refused)
		EXPECT_EQ(g_areas->Remove(id), 0) << id;
	EXPECT_TRUE(g_events.empty());
}

TEST_F(AreaPoolTest, PassesRunOnlyMoreThan250MsApart)
{
	// Includes the clock wrapping between the start and the pass.
	const RakNetTime starts[] = {1000, 0xFFFFFF80u};
	for (RakNetTime start : starts)
	{
		SCOPED_TRACE(start);
		g_fakeNow = start;
		delete g_areas;
		g_areas = new CAreaPool;
		ASSERT_EQ(g_areas->Add(0, 0, 0, 10, 10, 10), 1);
		Place(0, 5, 5, 5).area = 0;
		g_events.clear();

		g_fakeNow = start + 250;
		g_areas->Process();
		EXPECT_TRUE(g_events.empty());
		EXPECT_EQ(AreaOf(0), 0);

		g_fakeNow = start + 251;
		g_areas->Process();
		EXPECT_EQ(g_events, (Events{{'E', 0, 1}}));
		EXPECT_EQ(g_areas->lastCheckTime, start + 251);

		// The next interval counts from the end of that pass.
		Place(0, 50, 5, 5);
		g_events.clear();
		g_fakeNow = start + 501;
		g_areas->Process();
		EXPECT_TRUE(g_events.empty());
		g_fakeNow = start + 502;
		g_areas->Process();
		EXPECT_EQ(g_events, (Events{{'L', 0, 1}}));
	}
}

TEST_F(AreaPoolTest, EntersOnceAndLeavesWhenCrossingOut)
{
	ASSERT_EQ(g_areas->Add(0, 0, 0, 10, 10, 10), 1);
	Place(0, 5, 5, 5);
	EXPECT_EQ(Pass(), (Events{{'E', 0, 1}}));
	EXPECT_EQ(AreaOf(0), 1);
	EXPECT_TRUE(Pass().empty());
	EXPECT_EQ(AreaOf(0), 1);

	Place(0, 11, 5, 5);
	EXPECT_EQ(Pass(), (Events{{'L', 0, 1}}));
	EXPECT_EQ(AreaOf(0), 0);
	EXPECT_TRUE(Pass().empty());
}

TEST_F(AreaPoolTest, APointOnAFaceIsNeitherInsideNorOutside)
{
	ASSERT_EQ(g_areas->Add(0, 0, 0, 10, 10, 10), 1);
	const float faces[][3] = {{10, 5, 5}, {0, 5, 5}, {5, 10, 5}, {5, 0, 5}, {5, 5, 10}, {5, 5, 0}, {10, 10, 10}};
	for (const auto &f : faces)
	{
		SCOPED_TRACE(testing::Message() << f[0] << "," << f[1] << "," << f[2]);
		// Arriving on the face from outside enters nothing.
		Place(0, f[0], f[1], f[2]).area = 0;
		EXPECT_TRUE(Pass().empty());
		EXPECT_EQ(AreaOf(0), 0);
		// Stopping on the face from inside leaves nothing.
		Place(0, f[0], f[1], f[2]).area = 1;
		EXPECT_TRUE(Pass().empty());
		EXPECT_EQ(AreaOf(0), 1);
	}
}

TEST_F(AreaPoolTest, AnAreaWithMinimumAboveMaximumIsNeverEntered)
{
	const float boxes[][6] = {
	    {10, 0, 0, 0, 10, 10},
	    {0, 10, 0, 10, 0, 10},
	    {0, 0, 10, 10, 10, 0},
	    {10, 10, 10, 0, 0, 0},
	};
	for (const auto &b : boxes)
		ASSERT_GT(g_areas->Add(b[0], b[1], b[2], b[3], b[4], b[5]), 0);
	const float points[][3] = {{5, 5, 5}, {0, 0, 0}, {10, 10, 10}, {-5, -5, -5}};
	for (const auto &p : points)
	{
		Place(0, p[0], p[1], p[2]);
		EXPECT_TRUE(Pass().empty()) << p[0] << "," << p[1] << "," << p[2];
		EXPECT_EQ(AreaOf(0), 0);
	}
}

TEST_F(AreaPoolTest, EventsFollowAreaAndPlayerOrder)
{
	ASSERT_EQ(g_areas->Add(0, 0, 0, 10, 10, 10), 1);
	ASSERT_EQ(g_areas->Add(20, 0, 0, 30, 10, 10), 2);

	// Players are visited by id, areas by id within each player; absent
	// slots are skipped even where their records stand inside.
	Place(4, 25, 5, 5);
	Place(1, 5, 5, 5);
	CPlayer *absent = g_netGame->playerPool->Get(2);
	absent->x = 5;
	absent->y = 5;
	absent->z = 5;
	EXPECT_EQ(Pass(), (Events{{'E', 1, 1}, {'E', 4, 2}}));

	// Out of area 2 into the lower area 1 in one step: the enter comes first,
	// the leave then clears the current area, and the next pass enters again.
	Place(4, 5, 5, 5);
	EXPECT_EQ(Pass(), (Events{{'E', 4, 1}, {'L', 4, 2}}));
	EXPECT_EQ(AreaOf(4), 0);
	EXPECT_EQ(Pass(), (Events{{'E', 4, 1}}));
	EXPECT_EQ(AreaOf(4), 1);

	// Out of area 1 into the higher area 2: the leave comes first.
	Place(4, 25, 5, 5);
	EXPECT_EQ(Pass(), (Events{{'L', 4, 1}, {'E', 4, 2}}));

	// Both players cross at once, into a new area 3 that covers both boxes.
	Place(1, 25, 5, 5);
	Place(4, 5, 5, 5);
	ASSERT_EQ(g_areas->Add(0, 0, 0, 30, 10, 10), 3);
	EXPECT_EQ(Pass(), (Events{{'L', 1, 1}, {'E', 1, 2}, {'E', 1, 3}, {'E', 4, 1}, {'L', 4, 2}, {'E', 4, 3}}));
	EXPECT_EQ(AreaOf(1), 3);
	EXPECT_EQ(AreaOf(4), 3);
}

TEST_F(AreaPoolTest, OverlappingAreasAlternateEnterEvents)
{
	ASSERT_EQ(g_areas->Add(0, 0, 0, 10, 10, 10), 1);
	ASSERT_EQ(g_areas->Add(2, 2, 2, 8, 8, 8), 2);
	Place(0, 5, 5, 5);
	EXPECT_EQ(Pass(), (Events{{'E', 0, 1}, {'E', 0, 2}}));
	EXPECT_EQ(Pass(), (Events{{'E', 0, 1}}));
	EXPECT_EQ(Pass(), (Events{{'E', 0, 2}}));
	EXPECT_EQ(AreaOf(0), 2);
}

TEST_F(AreaPoolTest, AreaRemovedByAHandlerIsSkippedInTheSamePass)
{
	ASSERT_EQ(g_areas->Add(0, 0, 0, 10, 10, 10), 1);
	ASSERT_EQ(g_areas->Add(0, 0, 0, 10, 10, 10), 2);
	Place(0, 5, 5, 5);
	g_removeOnEnter = 2;
	EXPECT_EQ(Pass(), (Events{{'E', 0, 1}}));
	EXPECT_EQ(AreaOf(0), 1);
}

TEST_F(AreaPoolTest, APlayerRemovedByAHandlerGetsNoMoreOfThePass)
{
	// Three nested areas; the handler removes player 2 on its first enter
	// (a kick), players 1 and 3 stand in all three too.
	ASSERT_EQ(g_areas->Add(0, 0, 0, 10, 10, 10), 1);
	ASSERT_EQ(g_areas->Add(1, 1, 1, 9, 9, 9), 2);
	ASSERT_EQ(g_areas->Add(2, 2, 2, 8, 8, 8), 3);
	Place(1, 5, 5, 5);
	Place(2, 5, 5, 5);
	Place(3, 5, 5, 5);
	g_deletePlayerOnEnter = 2;
	EXPECT_EQ(Pass(),
	          (Events{{'E', 1, 1}, {'E', 1, 2}, {'E', 1, 3}, {'E', 2, 1}, {'E', 3, 1}, {'E', 3, 2}, {'E', 3, 3}}));
	EXPECT_FALSE(g_netGame->playerPool->IsPresent(2));
	// The pass wrote nothing into the removed player's cleared record.
	EXPECT_EQ(AreaOf(2), 0);
	EXPECT_EQ(AreaOf(1), 3);
	EXPECT_EQ(AreaOf(3), 3);

	// Player 3 steps out of area 3, its current one, but is removed at the
	// enter of area 1: it gets neither the enter of 2 nor the leave of 3.
	g_deletePlayerOnEnter = 3;
	Place(3, 8.5f, 5, 5);
	EXPECT_EQ(Pass(), (Events{{'E', 1, 1}, {'E', 1, 2}, {'E', 3, 1}}));
	EXPECT_FALSE(g_netGame->playerPool->IsPresent(3));
	EXPECT_EQ(AreaOf(3), 0);
}

TEST_F(AreaPoolTest, APlayerRemovedByALeaveHandlerGetsNoMoreOfThePass)
{
	ASSERT_EQ(g_areas->Add(0, 0, 0, 10, 10, 10), 1);
	ASSERT_EQ(g_areas->Add(20, 0, 0, 30, 10, 10), 2);
	Place(0, 25, 5, 5).area = 1;
	Place(1, 25, 5, 5).area = 1;
	CAreaPool::onLeave = [](uint8_t playerId, uint16_t areaId) {
		OnLeave(playerId, areaId);
		if (playerId == 0)
			g_netGame->playerPool->Delete(playerId, LEAVE_KICKED);
	};
	EXPECT_EQ(Pass(), (Events{{'L', 0, 1}, {'L', 1, 1}, {'E', 1, 2}}));
	EXPECT_FALSE(g_netGame->playerPool->IsPresent(0));
	EXPECT_EQ(AreaOf(0), 0);
	EXPECT_EQ(AreaOf(1), 2);
}

TEST_F(AreaPoolTest, WithoutHooksThePassStillTracksTheArea)
{
	CAreaPool::onEnter = nullptr;
	CAreaPool::onLeave = nullptr;
	ASSERT_EQ(g_areas->Add(0, 0, 0, 10, 10, 10), 1);
	Place(0, 5, 5, 5);
	Pass();
	EXPECT_EQ(AreaOf(0), 1);
	Place(0, -5, 5, 5);
	Pass();
	EXPECT_EQ(AreaOf(0), 0);
	Place(0, 5, 5, 5).area = 1;
	EXPECT_EQ(g_areas->Remove(1), 1);
	EXPECT_EQ(AreaOf(0), 0);
	EXPECT_TRUE(g_events.empty());
}
