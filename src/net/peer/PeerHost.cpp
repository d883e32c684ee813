// Starting and stopping a peer, and its settings.
#include "net/peer/PeerHost.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cerrno>
#include <chrono>

#include "net/GetTime.h"

namespace
{

// Slots beyond the connection limit, for handshakes, refusals and closes in
// progress.
const size_t kSpareSlots = 32;
// SetPingResponse refuses any length at or above this and keeps the response it had.
const size_t kMaxPingResponse = 400;

uint32_t FirstLocalAddress()
{
	ifaddrs *list = nullptr;
	uint32_t found = htonl(INADDR_LOOPBACK);
	if (getifaddrs(&list) != 0)
		return found;
	for (ifaddrs *i = list; i; i = i->ifa_next)
	{
		if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
			continue;
		uint32_t address = reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr;
		// ntohl puts the first octet in the top byte, so shifting right by 24 isolates it.
		if ((ntohl(address) >> 24) != 127)
		{
			found = address;
			break;
		}
	}
	freeifaddrs(list);
	return found;
}

} // namespace

// Gives milliseconds since the first call in the process, so that first call returns 0. The
// function-local static is initialised once, even when threads race to make the first call.
RakNetTime CPeerHost::Now()
{
	using namespace std::chrono;
	static const steady_clock::time_point start = steady_clock::now();
	return RakNetTime(duration_cast<milliseconds>(steady_clock::now() - start).count());
}

CPeerHost::CPeerHost(RakPeerInterface *owner) : owner(owner) {}

// Shutdown returns at once on a host that is not running. A zero wait sends the goodbyes once and
// does not wait for their acks.
CPeerHost::~CPeerHost()
{
	Shutdown(0);
}

bool CPeerHost::Startup(unsigned short maxConn, int threadSleepMs, const SocketDescriptor &descriptor)
{
	// A second Startup fails with errno set to EALREADY and leaves the running host as it is.
	if (running)
	{
		errno = EALREADY;
		return false;
	}
	if (!socket.Open(descriptor.hostAddress, descriptor.port))
		return false;
	CHostGuard guard(lock);
	firstLocalAddress = FirstLocalAddress();
	PrepareSlots(maxConn);
	// A negative sleep is clamped to 0.
	sleepMs = threadSleepMs < 0 ? 0 : threadSleepMs;
	suspended = false;
	// running is set before the thread is created, so ThreadMain finds it true from its first
	// check.
	running = true;
	thread = std::thread(&CPeerHost::ThreadMain, this);
	return true;
}

void CPeerHost::PrepareSlots(unsigned short maxConn)
{
	// The call names and the fan-out are sized from the table's slot count, which includes the
	// spare slots, so the table has to be prepared first. The inbox is sized only by maxConn, one
	// account per connection index.
	table.Prepare(maxConn, kSpareSlots);
	inbox.Prepare(maxConn);
	calls.PrepareSlots(table.SlotCount());
	fanOut.Prepare(table.SlotCount());
	received.reset(new CReceivedBatch);
}

void CPeerHost::Shutdown(unsigned int blockDuration)
{
	if (!running)
		return;
	COutgoingBatch out;
	std::unique_lock<std::mutex> sending;
	{
		CHostGuard guard(lock);
		for (size_t i = 0; i < table.SlotCount(); i++)
		{
			const CSlot &s = table.Slot(int(i));
			if (s.state != CConnectionTable::kSlotConnected)
				continue;
			// The index is closed before the slot, so Receive then skips what is still queued for
			// that index.
			if (s.index >= 0)
				table.CloseIndex(s.index);
			CloseSlot(int(i), true);
		}
		// The notices leave now, even when nothing waits for them.
		FlushLocked(out);
		sending = std::unique_lock<std::mutex>(sendLock);
	}
	SendOut(out);
	sending.unlock();
	// Let the network thread deliver the notices and take their acks.
	RakNetTime start = Now();
	// With a blockDuration of 0 this loop never runs. Otherwise it polls once per millisecond
	// until no slot is still closing.
	while (Now() - start < blockDuration)
	{
		{
			CHostGuard guard(lock);
			if (!table.IsAnyClosing())
				break;
		}
		RakSleep(1);
	}
	// running is cleared before the notify so that a waiter's predicate sees it. The timer is
	// armed for now so that a sleeping thread wakes, sees running false and can be joined.
	running = false;
	inboxReady.notify_all();
	cycleTimer.ArmAt(CycleClock::now());
	thread.join();
	CHostGuard guard(lock);
	// This runs after the join, so the network thread no longer touches the socket or the table
	// while they are cleared.
	ClearLocked();
}

// The password, bans, limits, time-out and ping response are not touched here, so they carry over
// to the next Startup.
void CPeerHost::ClearLocked()
{
	socket.Close();
	inbox.Clear();
	passwordGuard.Clear();
	logLines.clear();
	answerBudget.Clear();
	table.Clear();
	calls.PrepareSlots(0);
	fanOut.Prepare(0);
}

void CPeerHost::SetMaximumIncoming(unsigned short count)
{
	CHostGuard guard(lock);
	maxIncoming = count;
}

unsigned short CPeerHost::GetMaximumIncoming() const
{
	CHostGuard guard(lock);
	return maxIncoming;
}

void CPeerHost::SetPassword(const char *data, int length)
{
	CHostGuard guard(lock);
	// The bytes are copied by length, so a password may contain zero bytes. A null pointer or a
	// length of 0 or below clears the password.
	if (data && length > 0)
		password.assign(data, size_t(length));
	else
		password.clear();
}

void CPeerHost::SetTimeout(RakNetTime ms)
{
	CHostGuard guard(lock);
	timeoutMs = ms;
}

void CPeerHost::SetPingResponse(const char *data, unsigned int length)
{
	// A length of 0 with null data is accepted and empties the response.
	if (length >= kMaxPingResponse || (length && !data))
		return;
	CHostGuard guard(lock);
	pingResponse.assign(data, data + length);
}

// The pointer refers to the host's own buffer, which the next SetPingResponse may reallocate. It
// is null when the response is empty.
void CPeerHost::GetPingResponse(char **data, unsigned int *length)
{
	CHostGuard guard(lock);
	if (data)
		*data = pingResponse.empty() ? nullptr : pingResponse.data();
	if (length)
		*length = unsigned(pingResponse.size());
}

void CPeerHost::Suspend(unsigned int ms)
{
	CHostGuard guard(lock);
	suspended = true;
	// The deadline is on the steady clock: with Now() at 5000 and ms at 2000, suspendedUntil
	// becomes 7000.
	suspendedUntil = Now() + ms;
}

void CPeerHost::Ban(const char *text, RakNetTime ms)
{
	CHostGuard guard(lock);
	// Bans run on the program's clock (RakNet::GetTime), not Now(), so a test that replaces that
	// clock moves the expiry of bans.
	bans.Add(text, ms, RakNet::GetTime());
}

void CPeerHost::Unban(const char *text)
{
	CHostGuard guard(lock);
	bans.Remove(text);
}

void CPeerHost::ClearBans()
{
	CHostGuard guard(lock);
	bans.Clear();
}

bool CPeerHost::IsBanned(const char *text)
{
	CHostGuard guard(lock);
	return bans.IsBanned(text, RakNet::GetTime());
}

SystemAddress CPeerHost::LocalAddress() const
{
	// running is atomic, so this reads it without taking the lock.
	return running ? socket.LocalAddress() : UNASSIGNED_SYSTEM_ADDRESS;
}
