#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>

#include "net/peer/SlotLookup.h"

namespace
{

uint64_t Key(uint32_t address, uint16_t port)
{
	return uint64_t(address) << 16 | port;
}

// What the lookup holds must be exactly what a plain map holds.
void ExpectSame(const CSlotLookup &lookup, const std::unordered_map<uint64_t, int> &oracle)
{
	ASSERT_EQ(lookup.Size(), oracle.size());
	for (const auto &entry : oracle)
		ASSERT_EQ(lookup.Find(entry.first), entry.second) << "key " << entry.first;
	size_t visited = 0;
	lookup.ForEach([&](uint64_t key, int slot) {
		visited++;
		auto found = oracle.find(key);
		ASSERT_TRUE(found != oracle.end()) << "key " << key << " left behind";
		EXPECT_EQ(found->second, slot);
	});
	EXPECT_EQ(visited, oracle.size());
}

} // namespace

// Players of one address on neighbouring ports, joining and leaving in any
// order: erasing shifts the entries that probed past the hole back, across
// the end of the array too, and a lookup never loses one of them.
TEST(SlotLookup, KeepsEveryKeyThroughAnyOrderOfJoinsAndLeaves)
{
	const size_t kSlots = 40;
	CSlotLookup lookup;
	lookup.Prepare(kSlots);
	std::unordered_map<uint64_t, int> oracle;
	std::mt19937 random(7);
	for (int step = 0; step < 20000; step++)
	{
		int slot = int(random() % kSlots);
		// Few addresses and ports, so that probes collide and wrap.
		uint64_t key = Key(0x7F000001u + random() % 3, uint16_t(random() % 64));
		if (random() % 2 && oracle.size() < kSlots)
		{
			ASSERT_TRUE(lookup.Set(key, slot));
			oracle[key] = slot;
		}
		else
		{
			lookup.Erase(key, slot);
			auto found = oracle.find(key);
			if (found != oracle.end() && found->second == slot)
				oracle.erase(found);
		}
		if (step % 97 == 0)
			ExpectSame(lookup, oracle);
	}
	ExpectSame(lookup, oracle);
}

TEST(SlotLookup, AnswersForOnlyTheSlotItNames)
{
	CSlotLookup lookup;
	EXPECT_EQ(lookup.Find(Key(1, 2)), -1) << "not prepared";
	EXPECT_FALSE(lookup.Set(Key(1, 2), 0)) << "not prepared";
	lookup.Prepare(2);
	ASSERT_TRUE(lookup.Set(Key(1, 2), 0));
	ASSERT_TRUE(lookup.Set(Key(1, 2), 1)) << "a key moves to a new slot";
	EXPECT_EQ(lookup.Find(Key(1, 2)), 1);
	lookup.Erase(Key(1, 2), 0);
	EXPECT_EQ(lookup.Find(Key(1, 2)), 1) << "an old slot's end leaves the new slot's key";
	lookup.Erase(Key(1, 2), 1);
	EXPECT_EQ(lookup.Find(Key(1, 2)), -1);
	EXPECT_EQ(lookup.Size(), 0u);
	// Past half full a probe could find no empty entry to end on: more keys
	// than the slots prepared for (here the least room, for four) are
	// refused, and every lookup still ends.
	for (uint16_t port = 0; port < 6; port++)
		EXPECT_EQ(lookup.Set(Key(1, port), port), port < 4) << "port " << port;
	EXPECT_EQ(lookup.Find(Key(9, 9)), -1);
	lookup.Clear();
	EXPECT_EQ(lookup.Find(Key(1, 0)), -1);
}
