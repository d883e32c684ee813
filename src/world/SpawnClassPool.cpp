/*
 * Holds 10 spawn classes, each a raw record with seven coordinates, three parameters, an interior,
 * a name and 180 member slots. AddClass and AddMember check every coordinate with InRange before
 * taking a slot, so a refused call stores nothing. When the checks pass, they fill the lowest free
 * class or member.
 */
#include "world/SpawnClassPool.h"

#include <cstring>

#include "world/PoolSlots.h"

CSpawnClassPool *g_spawnClasses = nullptr;

CSpawnClassPool::CSpawnClassPool()
{
	ZeroRecords(classes, MAX_SPAWN_CLASSES);
}

CSpawnClassPool::~CSpawnClassPool()
{
	ZeroRecords(classes, MAX_SPAWN_CLASSES);
}

bool CSpawnClassPool::InRange(float v)
{
	// Truncation toward zero keeps -10000.9 and 10000.9; NaN fails both tests.
	return v > -10001.0f && v < 10001.0f;
}

int CSpawnClassPool::FindFreeClass() const
{
	return LowestFreeSlot(classes, MAX_SPAWN_CLASSES);
}

int CSpawnClassPool::FindFreeMember(uint8_t classId) const
{
	// Ids of 10 or more give -1 before classes is indexed.
	if (classId >= MAX_SPAWN_CLASSES)
		return -1;
	for (unsigned int m = 0; m < MAX_CLASS_MEMBERS; m++)
		if (!classes[classId].members[m].used)
			return int(m);
	return -1;
}

int CSpawnClassPool::AddClass(const char *name, uint8_t param1, uint8_t param2, uint8_t param3, float coord1,
                              float coord2, float coord3, float coord4, float coord5, float coord6, float coord7,
                              uint8_t interior)
{
	const float coords[] = {coord1, coord2, coord3, coord4, coord5, coord6, coord7};
	for (float v : coords)
		if (!InRange(v))
			return -1;
	// Example: a coord4 of 20000 returns -1 and leaves every class untouched.
	int slot = FindFreeClass();
	if (slot < 0)
		return -1;

	SpawnClassRecord &record = classes[slot];
	record.used = 1;
	record.coord1 = coord1;
	record.coord2 = coord2;
	record.coord3 = coord3;
	record.coord4 = coord4;
	record.coord5 = coord5;
	record.coord6 = coord6;
	record.coord7 = coord7;
	record.param1 = param1;
	record.param2 = param2;
	record.param3 = param3;
	record.interior = interior;
	// A null or empty name is stored as a single space.
	if (!name || !name[0])
		name = " ";
	// Cut, so that a long name never runs into the members.
	std::memset(record.name, 0, sizeof(record.name));
	// The name was zero-filled first and at most 99 characters are copied, so the last of the 100
	// bytes stays zero.
	std::strncpy(record.name, name, MAX_SPAWN_CLASS_NAME);
	return slot;
}

int CSpawnClassPool::AddMember(uint8_t classId, uint16_t skin, float x, float y, float z, float angle, uint8_t weapon1,
                               uint32_t ammo1, uint8_t weapon2, uint32_t ammo2, uint8_t weapon3, uint32_t ammo3)
{
	if (!InRange(x) || !InRange(y) || !InRange(z) || !InRange(angle))
		return -1;
	int slot = FindFreeMember(classId);
	if (slot < 0)
		return -1;

	// The member is built whole in a local and assigned at once. All thirteen fields are set, so
	// nothing of an earlier member remains.
	SpawnClassMember member;
	member.used = 1;
	member.classId = classId;
	member.x = x;
	member.y = y;
	member.z = z;
	member.angle = angle;
	member.skin = skin;
	member.weapon1 = weapon1;
	member.weapon2 = weapon2;
	member.weapon3 = weapon3;
	member.ammo1 = ammo1;
	member.ammo2 = ammo2;
	member.ammo3 = ammo3;
	classes[classId].members[slot] = member;
	return slot;
}
