// The network thread of a peer: each cycle reads the socket, runs the
// connections' timers and layers, and sends what came of it in one burst.
#include "net/peer/PeerHost.h"

#include "net/GetTime.h"
#include "net/peer/PeerHelpers.h"

namespace
{

// Longest sleep of the network thread of a peer without connections; a
// datagram wakes it at once.
const unsigned int kIdleWaitMs = 50;
// How late the program waiting for messages may be for a cycle before the
// network thread runs it.
const int kProgramGraceMs = 2;
// At most this many datagrams are read in one cycle, and for no longer than
// this; the rest wait for the next one rather than starve the connections'
// timers and keep the host's lock from the program.
const unsigned int kMaxBatchesPerCycle = 256;
const std::chrono::microseconds kMaxDrainTime(2000);
// The socket's buffer holds a few thousand datagrams. At the rate the last
// cycle read them, no more than this many may arrive before the next one:
// under a flood the cycles come sooner, so that a sleep never lets the
// buffer overflow and drop the players' datagrams with the flood's.
const unsigned int kReadsBetweenCycles = 1024;
// The next cycle while reliable data waits on a short path: its acks are
// due well within a cycle. A cycle of 5 ms that comes just before them cost
// a full-world download a window's wait of a cycle, one join in two.
const std::chrono::milliseconds kHeldOnShortPathWait(1);

} // namespace

// One cycle: drain the socket, run every connection's timers and layer,
// send what came of it in one burst, sleep. A peer without connections
// sleeps on its socket instead, so that an idle server costs nothing. While
// the program waits for messages it runs the cycles itself (WaitForMessage):
// this thread then only steps in when the program is kProgramGraceMs late,
// and the program's thread is not woken from another core every cycle.
void CPeerHost::ThreadMain()
{
	COutgoingBatch out;
	while (running)
	{
		bool idle = false;
		bool behind = false;
		bool ran = false;
		std::unique_lock<std::mutex> sending;
		{
			CHostGuard guard(lock);
			CycleClock::time_point at = CycleClock::now();
			idle = table.HasNoSlots();
			ran = idle || at >= CycleDue();
			if (ran)
				behind = RunCycle(at, out, false);
			idle = table.HasNoSlots();
			// Under the lock: a later move by the program wins.
			if (!idle && !behind)
				cycleTimer.ArmAt(CycleDue());
			if (ran)
				sending = std::unique_lock<std::mutex>(sendLock);
		}
		if (ran)
		{
			SendOut(out);
			sending.unlock();
		}
		// Under a flood every moment asleep is datagrams the kernel drops,
		// players' among them.
		if (behind)
			continue;
		if (idle)
			socket.WaitReadable(kIdleWaitMs);
		else
			cycleTimer.Wait();
	}
}

CPeerHost::CycleClock::time_point CPeerHost::CycleDue() const
{
	return programWaits ? nextCycle + std::chrono::milliseconds(kProgramGraceMs) : nextCycle;
}

bool CPeerHost::RunCycle(CycleClock::time_point at, COutgoingBatch &out, bool byProgram)
{
	RakNetTime now = Now();
	if (suspended && RakNetTime(now - suspendedUntil) < 0x80000000u)
		suspended = false;
	SDrain drain = suspended ? SDrain{0, false} : Cycle(now, out, byProgram);
	CycleClock::time_point end = CycleClock::now();
	nextCycle = drain.left ? at : NextCycleAfter(drain, end);
	lastCycleEnd = end;
	lastCycleBehind = drain.left || nextCycle < end + std::chrono::milliseconds(sleepMs);
	// The program that ran it waits for the next; the thread sleeps on
	// until it is late, or takes over at once when the cycles fall behind.
	if (byProgram)
		cycleTimer.ArmAt(lastCycleBehind ? nextCycle : nextCycle + std::chrono::milliseconds(kProgramGraceMs));
	return drain.left;
}

CPeerHost::CycleClock::time_point CPeerHost::NextCycleAfter(const SDrain &drain, CycleClock::time_point end)
{
	std::chrono::nanoseconds sleep = std::chrono::milliseconds(sleepMs);
	if (heldOnShortPath && sleep > kHeldOnShortPathWait)
		sleep = kHeldOnShortPathWait;
	if (lastCycleEnd == CycleClock::time_point())
		return end + sleep;
	return end + PeerHelpers::CycleWait(drain.read, end - lastCycleEnd, sleep, kReadsBetweenCycles);
}

CPeerHost::SDrain CPeerHost::Cycle(RakNetTime now, COutgoingBatch &out, bool byProgram)
{
	size_t waiting = inbox.Size();
	SDrain drain = DrainSocket(now, out);
	bool read = inbox.Size() != waiting;
	ServiceSlots(now, out, byProgram && read);
	if (read)
		inboxReady.notify_all();
	return drain;
}

CPeerHost::SDrain CPeerHost::DrainSocket(RakNetTime now, COutgoingBatch &out)
{
	CReceivedBatch &batch = *received;
	SDrain drain = {0, true};
	CycleClock::time_point until = CycleClock::now() + kMaxDrainTime;
	for (unsigned int round = 0; round < kMaxBatchesPerCycle && (round == 0 || CycleClock::now() < until); round++)
	{
		unsigned int count = socket.ReceiveBatch(batch);
		for (unsigned int i = 0; i < count; i++)
			if (!batch.truncated[i] && batch.lengths[i] > 0)
				OnDatagram(batch.data[i], batch.lengths[i], batch.from[i], now, out);
		drain.read += count;
		if (count < CReceivedBatch::kCapacity)
		{
			drain.left = false;
			break;
		}
	}
	return drain;
}

void CPeerHost::UpdateSlot(int slot, RakNetTime now, COutgoingBatch &out, RakNetTime ackDelay)
{
	CSlot &s = table.Slot(slot);
	if (!s.layer)
		return;
	TakeFanOutInto(slot, now, out);
	s.layer->Update(now, out, s.state == CConnectionTable::kSlotConnected ? ackDelay : 0);
	out.AddReceiver(s.address);
}

// The slots queued to since their last update, now rather than at the next
// cycle.
void CPeerHost::FlushLocked(COutgoingBatch &out)
{
	RakNetTime now = Now();
	for (int slot : table.DirtySlots())
		if (table.Slot(slot).state != CConnectionTable::kSlotFree)
			UpdateSlot(slot, now, out);
	table.ClearDirty();
	// Every slot a message was for was marked dirty when it was listed.
	fanOut.Clear();
}

void CPeerHost::SendOut(COutgoingBatch &out)
{
	if (!out.Empty())
		socket.SendBatch(out);
}
