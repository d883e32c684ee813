// Sending the program's messages: to one address, to all but one, or to a
// list of connection indices.
#include "net/peer/PeerHost.h"

// The program's reliable messages go ordered: a call that arrives before an
// earlier one (a world download's end before its content, over a link that
// loses datagrams) would be a wrong world at the other end.
static PacketReliability OnTheWire(PacketReliability reliability)
{
	return reliability == RELIABLE ? RELIABLE_ORDERED : reliability;
}

bool CPeerHost::SendToIndex(int index, const unsigned char *data, size_t length, PacketReliability reliability,
                            uint8_t channel, RakNetTime now, unsigned int key)
{
	const CConnectionTable::CIndex &entry = table.Index(index);
	if (entry.state != CConnectionTable::kIndexActive || entry.slot < 0)
		return false;
	CSlot &s = table.Slot(entry.slot);
	if (s.state != CConnectionTable::kSlotConnected ||
	    !s.layer->Send(data, BitSize_t(length * 8), OnTheWire(reliability), channel, now, key))
		return false;
	table.MarkDirty(entry.slot);
	return true;
}

bool CPeerHost::Send(const unsigned char *data, size_t length, PacketReliability reliability, uint8_t channel,
                     const SystemAddress &target, bool broadcast)
{
	if (!data || length == 0)
		return false;
	CHostGuard guard(lock);
	RakNetTime now = Now();
	if (!broadcast)
	{
		int index = table.FindIndex(target);
		return index >= 0 && SendToIndex(index, data, length, reliability, channel, now);
	}
	bool any = false;
	for (size_t i = 0; i < table.IndexCount(); i++)
		if (table.Index(int(i)).address != target)
			any |= SendToIndex(int(i), data, length, reliability, channel, now);
	return any;
}

bool CPeerHost::SendToIndices(const unsigned char *data, size_t length, PacketReliability reliability, uint8_t channel,
                              const SystemIndex *targets, unsigned int count, unsigned int key)
{
	if (!data || length == 0)
		return false;
	CHostGuard guard(lock);
	RakNetTime now = Now();
	bool any = false;
	for (unsigned int i = 0; i < count; i++)
		any |= targets[i] < table.IndexCount() && SendToIndex(targets[i], data, length, reliability, channel, now, key);
	return any;
}
