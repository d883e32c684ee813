// Lifecycle, settings and the network thread of a peer.
#include "net/peer/PeerHost.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "net/GetTime.h"
#include "net/MessageIdentifiers.h"
#include "net/wire/ConnectionWire.h"

namespace
{

// Slots beyond the connection limit, for handshakes, refusals and closes in
// progress.
const size_t kSpareSlots = 32;
// Longest sleep of the network thread of a peer without connections; a
// datagram wakes it at once.
const unsigned int kIdleWaitMs = 50;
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

RakNetTime CPeerHost::Now()
{
	using namespace std::chrono;
	static const steady_clock::time_point start = steady_clock::now();
	return RakNetTime(duration_cast<milliseconds>(steady_clock::now() - start).count());
}

CPeerHost::CPeerHost(RakPeerInterface *owner) : owner(owner) {}

CPeerHost::~CPeerHost()
{
	Shutdown(0);
}

bool CPeerHost::Startup(unsigned short maxConn, int threadSleepMs, const SocketDescriptor &descriptor)
{
	if (running)
	{
		errno = EALREADY;
		return false;
	}
	if (!socket.Open(descriptor.hostAddress, descriptor.port))
		return false;
	std::lock_guard<std::mutex> guard(lock);
	firstLocalAddress = FirstLocalAddress();
	PrepareSlots(maxConn);
	sleepMs = threadSleepMs < 0 ? 0 : threadSleepMs;
	suspended = false;
	running = true;
	thread = std::thread(&CPeerHost::ThreadMain, this);
	return true;
}

void CPeerHost::PrepareSlots(unsigned short maxConn)
{
	indices.assign(maxConn, IndexEntry());
	slots.clear();
	slots.resize(size_t(maxConn) + kSpareSlots);
	slotByAddress.clear();
	received.reset(new CReceivedBatch);
}

void CPeerHost::Shutdown(unsigned int blockDuration)
{
	if (!running)
		return;
	COutgoingBatch out;
	std::unique_lock<std::mutex> sending;
	{
		std::lock_guard<std::mutex> guard(lock);
		for (size_t i = 0; i < slots.size(); i++)
		{
			if (slots[i].state == kSlotConnected && slots[i].index >= 0)
				indices[size_t(slots[i].index)].state = kIndexFree;
			if (slots[i].state == kSlotConnected)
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
	while (Now() - start < blockDuration)
	{
		{
			std::lock_guard<std::mutex> guard(lock);
			bool busy = false;
			for (const Slot &s : slots)
				busy |= s.state == kSlotClosing;
			if (!busy)
				break;
		}
		RakSleep(1);
	}
	running = false;
	inboxReady.notify_all();
	thread.join();
	std::lock_guard<std::mutex> guard(lock);
	ClearLocked();
}

void CPeerHost::ClearLocked()
{
	socket.Close();
	inbox.clear();
	passwordGuard.Clear();
	logLines.clear();
	answerBudget.Clear();
	delivered.clear();
	dirtySlots.clear();
	indices.clear();
	slots.clear();
	slotByAddress.clear();
}

void CPeerHost::SetMaximumIncoming(unsigned short count)
{
	std::lock_guard<std::mutex> guard(lock);
	maxIncoming = count;
}

unsigned short CPeerHost::GetMaximumIncoming() const
{
	std::lock_guard<std::mutex> guard(lock);
	return maxIncoming;
}

void CPeerHost::SetPassword(const char *data, int length)
{
	std::lock_guard<std::mutex> guard(lock);
	if (data && length > 0)
		password.assign(data, size_t(length));
	else
		password.clear();
}

void CPeerHost::SetTimeout(RakNetTime ms)
{
	std::lock_guard<std::mutex> guard(lock);
	timeoutMs = ms;
}

void CPeerHost::SetPingResponse(const char *data, unsigned int length)
{
	if (length >= kMaxPingResponse || (length && !data))
		return;
	std::lock_guard<std::mutex> guard(lock);
	pingResponse.assign(data, data + length);
}

void CPeerHost::GetPingResponse(char **data, unsigned int *length)
{
	std::lock_guard<std::mutex> guard(lock);
	if (data)
		*data = pingResponse.empty() ? nullptr : pingResponse.data();
	if (length)
		*length = unsigned(pingResponse.size());
}

void CPeerHost::Suspend(unsigned int ms)
{
	std::lock_guard<std::mutex> guard(lock);
	suspended = true;
	suspendedUntil = Now() + ms;
}

void CPeerHost::Ban(const char *text, RakNetTime ms)
{
	std::lock_guard<std::mutex> guard(lock);
	bans.Add(text, ms, RakNet::GetTime());
}

void CPeerHost::Unban(const char *text)
{
	std::lock_guard<std::mutex> guard(lock);
	bans.Remove(text);
}

void CPeerHost::ClearBans()
{
	std::lock_guard<std::mutex> guard(lock);
	bans.Clear();
}

bool CPeerHost::IsBanned(const char *text)
{
	std::lock_guard<std::mutex> guard(lock);
	return bans.IsBanned(text, RakNet::GetTime());
}

SystemAddress CPeerHost::LocalAddress() const
{
	return running ? socket.LocalAddress() : UNASSIGNED_SYSTEM_ADDRESS;
}

bool CPeerHost::HasNoConnectionsLocked() const
{
	for (const Slot &s : slots)
		if (s.state != kSlotFree)
			return false;
	return true;
}

// One cycle: drain the socket, run every connection's timers and layer,
// send what came of it in one burst, sleep. A peer without connections
// sleeps on its socket instead, so that an idle server costs nothing.
void CPeerHost::ThreadMain()
{
	COutgoingBatch out;
	while (running)
	{
		bool idle = false;
		bool behind = false;
		std::unique_lock<std::mutex> sending;
		{
			std::lock_guard<std::mutex> guard(lock);
			RakNetTime now = Now();
			if (suspended && RakNetTime(now - suspendedUntil) < 0x80000000u)
				suspended = false;
			if (!suspended)
				behind = Cycle(now, out);
			idle = HasNoConnectionsLocked();
			sending = std::unique_lock<std::mutex>(sendLock);
		}
		SendOut(out);
		sending.unlock();
		// Under a flood every moment asleep is datagrams the kernel drops,
		// players' among them.
		if (behind)
			continue;
		if (idle)
			socket.WaitReadable(kIdleWaitMs);
		else
			RakSleep(unsigned(sleepMs));
	}
}

bool CPeerHost::Cycle(RakNetTime now, COutgoingBatch &out)
{
	size_t waiting = inbox.size();
	bool behind = DrainSocket(now, out);
	ServiceSlots(now, out);
	if (inbox.size() != waiting)
		inboxReady.notify_all();
	return behind;
}

void CPeerHost::SendOut(COutgoingBatch &out)
{
	if (!out.Empty())
		socket.SendBatch(out);
}
