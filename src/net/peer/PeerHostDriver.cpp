/*
 * Lets tests and the fuzz target work the host by hand: each static method takes the host's lock
 * and calls the same private routine that the socket reader, the network cycle or Receive would
 * call. Start has to come first, because it sizes the slots, indices and inbox that every other
 * call indexes into. Datagram, Cycle, ProgramCycle and ProgramFlush pass the host's output back
 * through the caller's batch. TakeReceived empties the inbox, and the remaining methods only read
 * state for checks.
 */
#include "net/peer/PeerHostDriver.h"

#include <cassert>

#include "net/MessageIdentifiers.h"

void CPeerHostDriver::Start(CPeerHost &host, unsigned short maxConnections)
{
	CHostGuard guard(host.lock);
	host.PrepareSlots(maxConnections);
}

void CPeerHostDriver::Datagram(CPeerHost &host, const unsigned char *data, size_t length, const SystemAddress &from,
                               RakNetTime now, COutgoingBatch &out)
{
	// This matches the network thread's drop of empty and over-long datagrams, and it happens
	// before the lock is taken.
	if (length == 0 || length > CReceivedBatch::kMaxDatagram)
		return;
	CHostGuard guard(host.lock);
	host.OnDatagram(data, length, from, now, out);
}

void CPeerHostDriver::Cycle(CPeerHost &host, RakNetTime now, COutgoingBatch &out)
{
	CHostGuard guard(host.lock);
	host.Cycle(now, out);
}

void CPeerHostDriver::ProgramCycle(CPeerHost &host, RakNetTime now, COutgoingBatch &out)
{
	CHostGuard guard(host.lock);
	// This runs only the slots' timers, with leaveFanOut set to true. It reads no socket, and what
	// the handlers queued waits for ProgramFlush.
	host.ServiceSlots(now, out, true);
}

void CPeerHostDriver::ProgramFlush(CPeerHost &host, COutgoingBatch &out)
{
	CHostGuard guard(host.lock);
	host.FlushLocked(out);
}

// Entries are taken under one lock in arrival order. An entry whose index has since been freed, or
// reused under a newer generation, is dropped. For example, a message of index 3 in generation 2
// is dropped once index 3 belongs to generation 3.
void CPeerHostDriver::TakeReceived(CPeerHost &host, std::vector<CDrivenReceived> &out)
{
	CHostGuard guard(host.lock);
	CPeerInbox::CEntry in;
	while (host.inbox.Take(in))
	{
		if (in.index >= 0)
		{
			const CConnectionTable::CIndex &entry = host.table.Index(in.index);
			if (entry.state == CConnectionTable::kIndexFree || entry.generation != in.generation)
				continue; // as Receive skips it
		}
		bool ending = in.notice == ID_DISCONNECTION_NOTIFICATION || in.notice == ID_CONNECTION_LOST;
		// An ending notice releases its index at once, as the Deallocate of a packet delivered
		// straight away would.
		if (ending && in.index >= 0)
			host.table.ReleaseIndex(in.index, in.generation);
		out.push_back(CDrivenReceived{in.notice, in.index, in.address, std::move(in.data), in.bits});
	}
}

void CPeerHostDriver::Slots(const CPeerHost &host, std::vector<CDrivenSlot> &out)
{
	CHostGuard guard(host.lock);
	out.clear();
	for (size_t i = 0; i < host.table.SlotCount(); i++)
	{
		const CConnectionTable::CSlot &s = host.table.Slot(int(i));
		// The struct is value-initialised, so a slot without a layer reports zero time and zero
		// bytes.
		CDrivenSlot view = {};
		view.used = s.state != CConnectionTable::kSlotFree;
		view.connected = s.state == CConnectionTable::kSlotConnected;
		view.state = s.state;
		view.address = s.address;
		view.index = s.index;
		view.announcedCalls = host.calls.RemoteCount(int(i));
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
	CHostGuard guard(host.lock);
	out.clear();
	for (size_t i = 0; i < host.table.IndexCount(); i++)
	{
		const CConnectionTable::CIndex &e = host.table.Index(int(i));
		out.push_back(CDrivenIndex{e.state != CConnectionTable::kIndexFree, e.incoming, e.slot, e.address});
	}
}

size_t CPeerHostDriver::AddressEntries(const CPeerHost &host)
{
	CHostGuard guard(host.lock);
	return host.table.AddressEntries();
}

void CPeerHostDriver::CheckInvariants(const CPeerHost &host)
{
	CHostGuard guard(host.lock);
	host.table.CheckInvariants();
	host.inbox.CheckInvariants();
	host.calls.CheckInvariants();
	for (size_t i = 0; i < host.table.SlotCount(); i++)
	{
		// Every slot that is not free is expected to carry a layer, which is dereferenced here
		// without a check.
		const CConnectionTable::CSlot &s = host.table.Slot(int(i));
		if (s.state == CConnectionTable::kSlotFree)
			assert(host.calls.RemoteCount(int(i)) == 0 && "a free slot keeps its connection's call indices");
		else
			s.layer->CheckInvariants();
	}
}
