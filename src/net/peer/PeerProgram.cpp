// The program's side of a peer: receiving (with the calls run on the way),
// flushing, the log lines, and what it asks about its connections.
#include "net/MessageIdentifiers.h"
#include "net/peer/PeerHelpers.h"
#include "net/peer/PeerHost.h"

using namespace PeerHelpers;

namespace
{

// A delivered Packet and what it keeps alive. The end of a connection
// releases its index when the program deallocates it.
struct CPacketBox
{
	Packet packet;
	std::vector<unsigned char> data;
	unsigned char notice;
	CPeerHost *host;
	int releaseIndex;
	uint32_t releaseGeneration;
};

} // namespace

Packet *CPeerHost::Receive()
{
	CHostGuard guard(lock);
	table.ReleaseEndsDelivered();
	for (;;)
	{
		CPeerInbox::CEntry in;
		if (!inbox.Take(in))
		{
			// The handlers have run: send what they queued now rather than at
			// the network thread's next cycle.
			FlushLocked(programOut);
			SendUnlocked(guard, programOut);
			return nullptr;
		}
		if (in.index >= 0)
		{
			const CConnectionTable::CIndex &entry = table.Index(in.index);
			if (entry.state == CConnectionTable::kIndexFree || entry.generation != in.generation)
				continue; // closed by the program meanwhile
		}
		size_t callOffset = 0;
		if (!in.notice && FindCall(in.data, callOffset))
		{
			guard.Unlock();
			RunRpc(in);
			guard.Lock();
			continue;
		}
		return MakePacket(in);
	}
}

// With connections the waiting program runs the network cycles itself when
// they are due, and goes on with what they read without a wake-up from the
// network thread; that one runs them while the program is busy, and under
// a flood (lastCycleBehind): then one thread reads as fast as it can while
// the program handles what came.
bool CPeerHost::WaitForMessage(unsigned int ms)
{
	CycleClock::time_point until = CycleClock::now() + std::chrono::milliseconds(ms);
	CHostGuard guard(lock);
	for (;;)
	{
		if (!inbox.IsEmpty() || !running)
			return !inbox.IsEmpty();
		CycleClock::time_point at = CycleClock::now();
		if (at >= until)
			return false;
		bool cycles = sleepMs > 0 && !table.HasNoSlots() && !lastCycleBehind;
		if (cycles && at >= nextCycle)
		{
			RunCycle(at, programOut, true);
			SendUnlocked(guard, programOut);
			guard.Lock();
			continue;
		}
		programWaits = cycles;
		guard.WaitUntil(inboxReady, cycles ? std::min(until, nextCycle) : until);
		programWaits = false;
	}
}

// The send lock is taken before the host's is given up, so batches leave
// in the order they were made.
void CPeerHost::SendUnlocked(CHostGuard &guard, COutgoingBatch &out)
{
	std::lock_guard<std::mutex> sending(sendLock);
	guard.Unlock();
	SendOut(out);
}

void CPeerHost::Flush()
{
	std::unique_lock<std::mutex> sending;
	{
		CHostGuard guard(lock);
		FlushLocked(programOut);
		sending = std::unique_lock<std::mutex>(sendLock);
	}
	SendOut(programOut);
}

void CPeerHost::TakeLogLines(std::vector<std::string> &lines)
{
	CHostGuard guard(lock);
	passwordGuard.TakeLogLines(lines);
	lines.insert(lines.end(), logLines.begin(), logLines.end());
	logLines.clear();
}

Packet *CPeerHost::MakePacket(CPeerInbox::CEntry &in)
{
	CPacketBox *box = new CPacketBox;
	box->data = std::move(in.data);
	box->notice = in.notice;
	box->host = this;
	box->releaseIndex = -1;
	box->releaseGeneration = in.generation;
	bool ending = in.notice == ID_DISCONNECTION_NOTIFICATION || in.notice == ID_CONNECTION_LOST;
	if (ending && in.index >= 0)
	{
		box->releaseIndex = in.index;
		table.NoteEndDelivered(in.index, in.generation);
	}
	Packet &p = box->packet;
	p.systemIndex = in.index >= 0 ? SystemIndex(in.index) : UNASSIGNED_SYSTEM_INDEX;
	p.systemAddress = in.address;
	p.data = in.notice ? &box->notice : box->data.data();
	p.length = in.notice ? 1 : unsigned(box->data.size());
	p.bitSize = in.notice ? 8 : in.bits;
	return &box->packet;
}

void CPeerHost::Deallocate(Packet *packet)
{
	if (!packet)
		return;
	CPacketBox *box = reinterpret_cast<CPacketBox *>(packet);
	if (box->releaseIndex >= 0)
	{
		CHostGuard guard(box->host->lock);
		box->host->table.ReleaseIndex(box->releaseIndex, box->releaseGeneration);
	}
	delete box;
}

int CPeerHost::IndexOf(const SystemAddress &address) const
{
	CHostGuard guard(lock);
	return table.FindIndex(address);
}

SystemAddress CPeerHost::AddressOf(int index) const
{
	CHostGuard guard(lock);
	if (!table.IsIndex(index) || table.Index(index).state == CConnectionTable::kIndexFree)
		return UNASSIGNED_SYSTEM_ADDRESS;
	return table.Index(index).address;
}

unsigned short CPeerHost::ConnectionCount() const
{
	CHostGuard guard(lock);
	return table.ActiveCount();
}

int CPeerHost::LastPing(const SystemAddress &address) const
{
	CHostGuard guard(lock);
	int index = table.FindIndex(address);
	if (index < 0 || table.Index(index).slot < 0)
		return -1;
	return table.Slot(table.Index(index).slot).layer->LastAckRoundTrip();
}
