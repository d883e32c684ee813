#include "net/peer/PeerHostDriver.h"

#include <mutex>

#include "net/MessageIdentifiers.h"

void CPeerHostDriver::Start(CPeerHost &host, unsigned short maxConnections)
{
	std::lock_guard<std::mutex> guard(host.lock);
	host.PrepareSlots(maxConnections);
}

void CPeerHostDriver::Datagram(CPeerHost &host, const unsigned char *data, size_t length, const SystemAddress &from,
                               RakNetTime now, COutgoingBatch &out)
{
	if (length == 0 || length > CReceivedBatch::kMaxDatagram)
		return;
	std::lock_guard<std::mutex> guard(host.lock);
	host.OnDatagram(data, length, from, now, out);
}

void CPeerHostDriver::Cycle(CPeerHost &host, RakNetTime now, COutgoingBatch &out)
{
	std::lock_guard<std::mutex> guard(host.lock);
	host.Cycle(now, out);
}

void CPeerHostDriver::TakeReceived(CPeerHost &host, std::vector<CDrivenReceived> &out)
{
	std::lock_guard<std::mutex> guard(host.lock);
	while (!host.inbox.empty())
	{
		CPeerHost::Inbound in = std::move(host.inbox.front());
		host.inbox.pop_front();
		if (in.index >= 0)
		{
			const CPeerHost::IndexEntry &entry = host.indices[size_t(in.index)];
			if (entry.state == CPeerHost::kIndexFree || entry.generation != in.generation)
				continue; // as Receive skips it
		}
		bool ending = in.notice == ID_DISCONNECTION_NOTIFICATION || in.notice == ID_CONNECTION_LOST;
		if (ending && in.index >= 0)
			host.ReleaseIndex(in.index, in.generation);
		out.push_back(CDrivenReceived{in.notice, in.index, in.address, std::move(in.data), in.bits});
	}
}

void CPeerHostDriver::Slots(const CPeerHost &host, std::vector<CDrivenSlot> &out)
{
	std::lock_guard<std::mutex> guard(host.lock);
	out.clear();
	for (const CPeerHost::Slot &s : host.slots)
	{
		CDrivenSlot view = {};
		view.used = s.state != CPeerHost::kSlotFree;
		view.connected = s.state == CPeerHost::kSlotConnected;
		view.state = s.state;
		view.address = s.address;
		view.index = s.index;
		view.announcedCalls = s.remoteCallIndex.size();
		if (s.layer)
		{
			view.lastReceive = s.layer->LastReceiveTime();
			view.queuedBytes = s.layer->QueuedBytes();
			view.heldBytes = s.layer->HeldBytes();
		}
		out.push_back(view);
	}
}

void CPeerHostDriver::Indices(const CPeerHost &host, std::vector<CDrivenIndex> &out)
{
	std::lock_guard<std::mutex> guard(host.lock);
	out.clear();
	for (const CPeerHost::IndexEntry &e : host.indices)
		out.push_back(CDrivenIndex{e.state != CPeerHost::kIndexFree, e.incoming, e.slot, e.address});
}

size_t CPeerHostDriver::AddressEntries(const CPeerHost &host)
{
	std::lock_guard<std::mutex> guard(host.lock);
	return host.slotByAddress.size();
}
