#ifndef YOX_WORLD_STATICACTORPOOL_H
#define YOX_WORLD_STATICACTORPOOL_H

#include <cstdint>

const unsigned int MAX_STATIC_ACTORS = 100;
const unsigned int MAX_STATIC_ACTOR_NAME = 39;

// One static actor; sent to clients as these raw bytes. A non-zero skin marks
// the slot used. Packed: never take a pointer or reference to a field.
#pragma pack(push, 1)
struct StaticActorRecord
{
	uint8_t skin;
	float x, y, z;
	float angle;
	uint8_t animation;
	uint8_t blip;
	char name[MAX_STATIC_ACTOR_NAME + 1];
};
#pragma pack(pop)
static_assert(sizeof(StaticActorRecord) == 59, "StaticActorRecord layout");

inline bool IsSlotUsed(const StaticActorRecord &record)
{
	return record.skin != 0;
}

class CStaticActorPool
{
public:
	CStaticActorPool();
	~CStaticActorPool();
	CStaticActorPool(const CStaticActorPool &) = delete;
	CStaticActorPool &operator=(const CStaticActorPool &) = delete;

	// Fills the lowest free slot and returns its index; -1 when the pool is
	// full or the skin is 0 (such an actor would not hold its slot). The name
	// is left as the slot holds it.
	int Add(uint8_t skin, float x, float y, float z, float angle, uint8_t blip);
	// Zero-fills a used slot: 1, or 0 for a bad or free id.
	int Remove(uint16_t id);

	StaticActorRecord records[MAX_STATIC_ACTORS];
};

extern CStaticActorPool *g_staticActors;

#endif
