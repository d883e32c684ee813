// Sending the program's messages, and the connection indices it sees.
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
	const IndexEntry &entry = indices[size_t(index)];
	if (entry.state != kIndexActive || entry.slot < 0)
		return false;
	Slot &s = slots[size_t(entry.slot)];
	if (s.state != kSlotConnected ||
	    !s.layer->Send(data, BitSize_t(length * 8), OnTheWire(reliability), channel, now, key))
		return false;
	MarkDirty(entry.slot);
	return true;
}

bool CPeerHost::Send(const unsigned char *data, size_t length, PacketReliability reliability, uint8_t channel,
                     const SystemAddress &target, bool broadcast)
{
	if (!data || length == 0)
		return false;
	std::lock_guard<std::mutex> guard(lock);
	RakNetTime now = Now();
	if (!broadcast)
	{
		int index = FindIndex(target);
		return index >= 0 && SendToIndex(index, data, length, reliability, channel, now);
	}
	bool any = false;
	for (size_t i = 0; i < indices.size(); i++)
		if (indices[i].address != target)
			any |= SendToIndex(int(i), data, length, reliability, channel, now);
	return any;
}

bool CPeerHost::SendToIndices(const unsigned char *data, size_t length, PacketReliability reliability, uint8_t channel,
                              const SystemIndex *targets, unsigned int count, unsigned int key)
{
	if (!data || length == 0)
		return false;
	std::lock_guard<std::mutex> guard(lock);
	RakNetTime now = Now();
	bool any = false;
	for (unsigned int i = 0; i < count; i++)
		any |= targets[i] < indices.size() && SendToIndex(targets[i], data, length, reliability, channel, now, key);
	return any;
}

int CPeerHost::TakeIndex(int slot, bool incoming)
{
	for (size_t i = 0; i < indices.size(); i++)
	{
		IndexEntry &e = indices[i];
		if (e.state != kIndexFree)
			continue;
		e.state = kIndexActive;
		e.incoming = incoming;
		e.slot = slot;
		e.address = slots[size_t(slot)].address;
		e.generation++;
		e.queuedMessages = 0;
		e.queuedBytes = 0;
		slots[size_t(slot)].index = int(i);
		return int(i);
	}
	return -1;
}

void CPeerHost::ReleaseIndex(int index, uint32_t generation)
{
	if (index < 0 || size_t(index) >= indices.size())
		return;
	IndexEntry &e = indices[size_t(index)];
	if (e.state == kIndexLeaving && e.generation == generation)
		e.state = kIndexFree;
}

// A program that took the end of a connection and calls Receive again is
// done with it, deallocated or not.
void CPeerHost::ReleaseDelivered()
{
	for (const auto &d : delivered)
		ReleaseIndex(d.first, d.second);
	delivered.clear();
}

int CPeerHost::FindIndex(const SystemAddress &address) const
{
	for (size_t i = 0; i < indices.size(); i++)
		if (indices[i].state != kIndexFree && indices[i].address == address)
			return int(i);
	return -1;
}

unsigned short CPeerHost::IncomingCount() const
{
	unsigned short count = 0;
	for (const IndexEntry &e : indices)
		count += e.state != kIndexFree && e.incoming;
	return count;
}

int CPeerHost::IndexOf(const SystemAddress &address) const
{
	std::lock_guard<std::mutex> guard(lock);
	return FindIndex(address);
}

SystemAddress CPeerHost::AddressOf(int index) const
{
	std::lock_guard<std::mutex> guard(lock);
	if (index < 0 || size_t(index) >= indices.size() || indices[size_t(index)].state == kIndexFree)
		return UNASSIGNED_SYSTEM_ADDRESS;
	return indices[size_t(index)].address;
}

unsigned short CPeerHost::ConnectionCount() const
{
	std::lock_guard<std::mutex> guard(lock);
	unsigned short count = 0;
	for (const IndexEntry &e : indices)
		count += e.state == kIndexActive;
	return count;
}

int CPeerHost::LastPing(const SystemAddress &address) const
{
	std::lock_guard<std::mutex> guard(lock);
	int index = FindIndex(address);
	if (index < 0 || indices[size_t(index)].slot < 0)
		return -1;
	return slots[size_t(indices[size_t(index)].slot)].layer->LastAckRoundTrip();
}
