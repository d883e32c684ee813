#ifndef YOX_WORLD_SPAWNCLASSPOOL_H
#define YOX_WORLD_SPAWNCLASSPOOL_H

#include <cstdint>

const unsigned int MAX_SPAWN_CLASSES = 10;
const unsigned int MAX_CLASS_MEMBERS = 180;
const unsigned int MAX_SPAWN_CLASS_NAME = 99;

// Both records go to clients as these raw bytes. Packed: never take a pointer
// or reference to a field.
#pragma pack(push, 1)
struct SpawnClassMember
{
	uint8_t used;
	uint8_t classId;
	float x, y, z;
	float angle;
	uint16_t skin;
	uint8_t weapon1;
	uint8_t weapon2;
	uint8_t weapon3;
	uint32_t ammo1;
	uint32_t ammo2;
	uint32_t ammo3;
};

struct SpawnClassRecord
{
	uint8_t used;
	// Handed to the clients as given; the server does not read them.
	float coord1, coord2, coord3, coord4, coord5, coord6, coord7;
	uint8_t param1, param2, param3;
	uint8_t interior;
	char name[MAX_SPAWN_CLASS_NAME + 1];
	SpawnClassMember members[MAX_CLASS_MEMBERS];
};
#pragma pack(pop)
static_assert(sizeof(SpawnClassMember) == 35, "SpawnClassMember layout");
static_assert(sizeof(SpawnClassRecord) == 6433, "SpawnClassRecord layout");

inline bool IsSlotUsed(const SpawnClassRecord &record)
{
	return record.used != 0;
}

class CSpawnClassPool
{
public:
	CSpawnClassPool();
	~CSpawnClassPool();
	CSpawnClassPool(const CSpawnClassPool &) = delete;
	CSpawnClassPool &operator=(const CSpawnClassPool &) = delete;

	// True when v's integer part (toward zero) lies in -10000..10000; NaN and
	// infinities fail.
	static bool InRange(float v);

	// Lowest free class, or -1.
	int FindFreeClass() const;
	// Lowest free member of class classId (used or not), or -1 (also for a
	// bad class).
	int FindFreeMember(uint8_t classId) const;

	// Fills the lowest free class and returns its index; -1 (nothing stored)
	// when a coordinate fails InRange or every class is used. The name is cut
	// at MAX_SPAWN_CLASS_NAME characters; an empty one becomes " ".
	int AddClass(const char *name, uint8_t param1, uint8_t param2, uint8_t param3, float coord1, float coord2,
	             float coord3, float coord4, float coord5, float coord6, float coord7, uint8_t interior);
	// Fills the lowest free member of the class and returns its index; -1
	// (nothing stored) when x, y, z or angle fails InRange, the class is
	// above 9 or has no free member.
	int AddMember(uint8_t classId, uint16_t skin, float x, float y, float z, float angle, uint8_t weapon1,
	              uint32_t ammo1, uint8_t weapon2, uint32_t ammo2, uint8_t weapon3, uint32_t ammo3);

	SpawnClassRecord classes[MAX_SPAWN_CLASSES];
};

extern CSpawnClassPool *g_spawnClasses;

#endif
