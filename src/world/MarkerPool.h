#ifndef YOX_WORLD_MARKERPOOL_H
#define YOX_WORLD_MARKERPOOL_H

#include <cstdint>

const unsigned int MAX_GLOBAL_MARKERS = 50;

enum MarkerType : uint8_t
{
	MARKER_FREE = 0,
	MARKER_CHECKPOINT = 1,
	MARKER_CORONA = 2,
};

// The radius every corona is created with.
const float CORONA_RADIUS = 5.5f;

// One checkpoint or corona; sent raw in the world download. type 0 marks a
// free slot. Packed: never take a pointer or reference to a field.
#pragma pack(push, 1)
struct MarkerRecord
{
	uint8_t type;
	uint8_t red, green, blue; // 0, 0, 0 for a checkpoint
	float x, y, z;
	float radius;
};
#pragma pack(pop)
static_assert(sizeof(MarkerRecord) == 20, "MarkerRecord layout");

inline bool IsSlotUsed(const MarkerRecord &r)
{
	return r.type != MARKER_FREE;
}

// Checkpoints and coronas every player sees, sharing one set of slots; the
// id is the slot index. The adds fill the lowest free slot and give 1, or 0
// when the pool is full. The other operations act only on a marker of their
// own kind and give 1, or 0 when the id is out of range or holds no marker
// of that kind.
class CGlobalMarkerPool
{
public:
	CGlobalMarkerPool();
	~CGlobalMarkerPool();
	CGlobalMarkerPool(const CGlobalMarkerPool &) = delete;
	CGlobalMarkerPool &operator=(const CGlobalMarkerPool &) = delete;

	// Lowest free id, else -1.
	int GetFreeSlot() const;
	int AddCheckpoint(float x, float y, float z, float radius);
	int AddCorona(uint8_t red, uint8_t green, uint8_t blue, float x, float y, float z);

	int SetCheckpointPos(uint8_t id, float x, float y, float z);
	int SetCheckpointRadius(uint8_t id, float radius);
	int RemoveCheckpoint(uint8_t id);

	int SetCoronaPos(uint8_t id, float x, float y, float z);
	int SetCoronaColor(uint8_t id, uint8_t red, uint8_t green, uint8_t blue);
	int RemoveCorona(uint8_t id);

	// The record, used or free; null when the id is out of range.
	const MarkerRecord *Get(unsigned int id) const { return id < MAX_GLOBAL_MARKERS ? &records[id] : nullptr; }

	MarkerRecord records[MAX_GLOBAL_MARKERS];

private:
	int Add(const MarkerRecord &marker);
	// The record when id holds a marker of that type, else null.
	MarkerRecord *OfType(uint8_t id, uint8_t type);
};

extern CGlobalMarkerPool *g_globalMarkers;

#endif
