// Sending the program's messages: to one address, to all but one, or to a
// list of connection indices (through the fan-out, which each slot's layer
// takes from at its update).
#include "net/peer/PeerHost.h"

// The program's reliable messages go ordered: a call that arrives before an
// earlier one (a world download's end before its content, over a link that
// loses datagrams) would be a wrong world at the other end.
static PacketReliability OnTheWire(PacketReliability reliability)
{
	return reliability == RELIABLE ? RELIABLE_ORDERED : reliability;
}

// The slot of an index that the program may send to, or -1.
int CPeerHost::ConnectedSlotOf(int index) const
{
	const CConnectionTable::CIndex &entry = table.Index(index);
	if (entry.state != CConnectionTable::kIndexActive || entry.slot < 0 ||
	    table.Slot(entry.slot).state != CConnectionTable::kSlotConnected)
		return -1;
	return entry.slot;
}

bool CPeerHost::SendToIndex(int index, const unsigned char *data, size_t length, PacketReliability reliability,
                            uint8_t channel, RakNetTime now, unsigned int key)
{
	int slot = ConnectedSlotOf(index);
	if (slot < 0)
		return false;
	TakeFanOut(slot, now);
	if (!table.Slot(slot).layer->Send(data, BitSize_t(length * 8), OnTheWire(reliability), channel, now, key))
		return false;
	table.MarkDirty(slot);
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
	if (length > CFanOut::kMaxMessageBytes || key >= CReliabilityLayer::kKeyCount)
	{
		for (unsigned int i = 0; i < count; i++)
			any |= targets[i] < table.IndexCount() &&
			       SendToIndex(targets[i], data, length, reliability, channel, now, key);
		return any;
	}
	fanOut.Begin(data, length, OnTheWire(reliability), channel, key);
	for (unsigned int i = 0; i < count; i++)
	{
		int slot = targets[i] < table.IndexCount() ? ConnectedSlotOf(targets[i]) : -1;
		if (slot < 0)
			continue;
		fanOut.AddTarget(slot);
		table.MarkDirty(slot);
		any = true;
	}
	fanOut.End();
	if (fanOut.HeldBytes() > CFanOut::kMaxHeldBytes)
		TakeAllFanOut(now);
	return any;
}

void CPeerHost::TakeFanOut(int slot, RakNetTime now)
{
	CReliabilityLayer &layer = *table.Slot(slot).layer;
	fanOut.TakeFor(
	    slot, [&](const CFanOut::CMessage &m) { layer.Send(m.data, m.bits, m.reliability, m.channel, now, m.key); });
}

// At the slot's update: while nothing waits before them, the messages go
// straight into datagrams; from the first that cannot, through the queue.
void CPeerHost::TakeFanOutInto(int slot, RakNetTime now, CDatagramBatch &out)
{
	CReliabilityLayer &layer = *table.Slot(slot).layer;
	bool began = layer.BeginDirect(now);
	bool direct = began;
	fanOut.TakeFor(slot, [&](const CFanOut::CMessage &m) {
		direct = direct && layer.SendDirect(m.data, m.bits, m.reliability, m.channel, m.superseded, now, out);
		if (!direct)
			layer.Send(m.data, m.bits, m.reliability, m.channel, now, m.key);
	});
	if (began)
		layer.EndDirect(now, out);
}

// Every slot a listed message is for is dirty: each takes, and the list
// empties.
void CPeerHost::TakeAllFanOut(RakNetTime now)
{
	for (int slot : table.DirtySlots())
		if (table.Slot(slot).state != CConnectionTable::kSlotFree)
			TakeFanOut(slot, now);
	fanOut.Clear();
}
