#ifndef YOX_WORLD_POOLSLOTS_H
#define YOX_WORLD_POOLSLOTS_H

#include <cstring>

// What the entity pools share: a slot is free when its record's used marker
// is zero (each record type supplies IsSlotUsed), adding takes the lowest
// free slot, removing zero-fills the record. Per-player pools hold one row of
// slots per player id, the row of player p starting at p x (slots per row).

// Lowest index below count whose record is free, else -1.
template <class Record> int LowestFreeSlot(const Record *records, unsigned int count)
{
	for (unsigned int i = 0; i < count; i++)
		if (!IsSlotUsed(records[i]))
			return int(i);
	return -1;
}

template <class Record> void ZeroRecords(Record *records, unsigned int count)
{
	std::memset(static_cast<void *>(records), 0, sizeof(Record) * count);
}

// The record at index id when id is below count and the slot is used, else
// null.
template <class Record> Record *UsedSlot(Record *records, unsigned int count, unsigned int id)
{
	if (id >= count || !IsSlotUsed(records[id]))
		return nullptr;
	return &records[id];
}

// Zero-fills the record at index id when it is used: 1, or 0 when id is out
// of range or free.
template <class Record> int RemoveUsedSlot(Record *records, unsigned int count, unsigned int id)
{
	Record *r = UsedSlot(records, count, id);
	if (!r)
		return 0;
	ZeroRecords(r, 1);
	return 1;
}

// Moves a record with x, y, z fields: 1, or 0 for no record.
template <class Record> int SetRecordPosition(Record *r, float x, float y, float z)
{
	if (!r)
		return 0;
	r->x = x;
	r->y = y;
	r->z = z;
	return 1;
}

// True when the player pool marks the id present; false while there is no
// network game.
bool IsPlayerPresent(unsigned int playerId);

#endif
