/*
 * Keeps checkpoints and coronas together in one pool of 50 slots. The type byte tells the two
 * apart, and 0 marks a free slot. Each add builds a whole record with MakeMarker and copies it
 * into the lowest free slot. Every other operation goes through OfType, so a checkpoint id passed
 * to a corona call, or the other way round, is refused with 0.
 */
#include "world/MarkerPool.h"

#include "world/PoolSlots.h"

CGlobalMarkerPool *g_globalMarkers = nullptr;

static MarkerRecord MakeMarker(uint8_t type, uint8_t red, uint8_t green, uint8_t blue, float x, float y, float z,
                               float radius)
{
	// Every field is set here, so a record copied into a slot carries nothing over from the slot's
	// earlier marker.
	MarkerRecord r;
	r.type = type;
	r.red = red;
	r.green = green;
	r.blue = blue;
	r.x = x;
	r.y = y;
	r.z = z;
	r.radius = radius;
	return r;
}

static int RemoveMarker(MarkerRecord *r)
{
	if (!r)
		return 0;
	// Zeroing the record sets its type to MARKER_FREE, which frees the slot for the next add.
	ZeroRecords(r, 1);
	return 1;
}

CGlobalMarkerPool::CGlobalMarkerPool()
{
	ZeroRecords(records, MAX_GLOBAL_MARKERS);
}
CGlobalMarkerPool::~CGlobalMarkerPool()
{
	ZeroRecords(records, MAX_GLOBAL_MARKERS);
}

int CGlobalMarkerPool::GetFreeSlot() const
{
	return LowestFreeSlot(records, MAX_GLOBAL_MARKERS);
}

int CGlobalMarkerPool::Add(const MarkerRecord &marker)
{
	int slot = GetFreeSlot();
	if (slot < 0)
		return 0;
	// Add returns 1, not the id, so a caller that needs the id reads GetFreeSlot before adding.
	records[slot] = marker;
	return 1;
}

MarkerRecord *CGlobalMarkerPool::OfType(uint8_t id, uint8_t type)
{
	MarkerRecord *r = UsedSlot(records, MAX_GLOBAL_MARKERS, id);
	// For example, if slot 3 holds a corona, OfType(3, MARKER_CHECKPOINT) gives null and
	// SetCheckpointRadius(3, ...) returns 0.
	return r && r->type == type ? r : nullptr;
}

int CGlobalMarkerPool::AddCheckpoint(float x, float y, float z, float radius)
{
	return Add(MakeMarker(MARKER_CHECKPOINT, 0, 0, 0, x, y, z, radius));
}

int CGlobalMarkerPool::AddCorona(uint8_t red, uint8_t green, uint8_t blue, float x, float y, float z)
{
	// A corona always gets CORONA_RADIUS, and the corona setters offer no way to change it.
	return Add(MakeMarker(MARKER_CORONA, red, green, blue, x, y, z, CORONA_RADIUS));
}

int CGlobalMarkerPool::SetCheckpointPos(uint8_t id, float x, float y, float z)
{
	return SetRecordPosition(OfType(id, MARKER_CHECKPOINT), x, y, z);
}

int CGlobalMarkerPool::SetCheckpointRadius(uint8_t id, float radius)
{
	MarkerRecord *r = OfType(id, MARKER_CHECKPOINT);
	if (!r)
		return 0;
	r->radius = radius;
	return 1;
}

int CGlobalMarkerPool::RemoveCheckpoint(uint8_t id)
{
	return RemoveMarker(OfType(id, MARKER_CHECKPOINT));
}

int CGlobalMarkerPool::SetCoronaPos(uint8_t id, float x, float y, float z)
{
	return SetRecordPosition(OfType(id, MARKER_CORONA), x, y, z);
}

int CGlobalMarkerPool::SetCoronaColor(uint8_t id, uint8_t red, uint8_t green, uint8_t blue)
{
	MarkerRecord *r = OfType(id, MARKER_CORONA);
	if (!r)
		return 0;
	r->red = red;
	r->green = green;
	r->blue = blue;
	return 1;
}

int CGlobalMarkerPool::RemoveCorona(uint8_t id)
{
	return RemoveMarker(OfType(id, MARKER_CORONA));
}
