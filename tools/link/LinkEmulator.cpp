#include "link/LinkEmulator.h"

#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "link/LinkSockets.h"

namespace
{

// Reads from one socket before the others get their turn.
const int kReadBatch = 64;
const int64_t kIdleNs = 60000000000LL;
const int64_t kIdleCheckNs = 1000000000LL;
// Of this thread alone (Linux keeps a nice value per thread).
const int kNice = -10;
// The first polled: the wake eventfd, the listener, the caller's watchFd.
const size_t kFirstLinkPolled = 3;

bool SameAddress(const sockaddr_in &a, const sockaddr_in &b)
{
	return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// When the kernel received a datagram, on our clock: a late read must not
// move the datagram's place on the link.
int64_t ArrivalNs(int64_t arrivedRealNs, int64_t realToMonoNs)
{
	int64_t now = CLinkEmulator::NowNs();
	return arrivedRealNs > 0 ? std::min(now, arrivedRealNs + realToMonoNs) : now;
}

} // namespace

CLinkEmulator::CLinkEmulator(const CLinkSettings &linkSettings)
    : settings(linkSettings), random(linkSettings.seed), links(kMaxLinks), buffer(65536)
{
}

CLinkEmulator::~CLinkEmulator()
{
	Stop();
	for (CLink &link : links)
	{
		link.paths[kLinkDown].Clear();
		link.paths[kLinkUp].Clear();
		if (link.socket >= 0)
			close(link.socket);
	}
	if (listener >= 0)
		close(listener);
	if (wake >= 0)
		close(wake);
}

int64_t CLinkEmulator::NowNs()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int CLinkEmulator::Open()
{
	if (listener >= 0)
		return 1;
	if (pool.Allocate(settings.poolDatagrams) != 1)
	{
		error = "cannot allocate the datagram pool";
		return -1;
	}
	if (wake < 0)
		wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
	listener = OpenStampedSocket(settings.listenPort);
	if (wake < 0 || listener < 0)
	{
		error = "cannot listen on 127.0.0.1 port " + std::to_string(settings.listenPort) + ": " + std::strerror(errno);
		return -1;
	}
	port = PortOf(listener);
	return 1;
}

int CLinkEmulator::Start()
{
	if (Open() != 1)
		return -1;
	thread = std::thread([this]() {
		while (Poll(INT64_MAX) != 0)
		{
		}
	});
	return 1;
}

void CLinkEmulator::RequestStop()
{
	stopping.store(true);
	if (wake >= 0)
	{
		uint64_t one = 1;
		ssize_t written = write(wake, &one, sizeof(one));
		(void)written;
	}
}

void CLinkEmulator::Stop()
{
	RequestStop();
	if (thread.joinable())
		thread.join();
}

int CLinkEmulator::Poll(int64_t deadlineNs, int watchFd)
{
	// The kernel's default slack of 50 us on every timed wait would blur the
	// departures, and so would waiting behind busy threads for a time slice:
	// this thread asks to go first where it may (as root).
	prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
	setpriority(PRIO_PROCESS, 0, kNice);
	while (!stopping.load())
	{
		int64_t now = NowNs();
		SendDue(now);
		CloseIdle(now);
		if (now >= deadlineNs)
			return 1;
		if (polledStale)
			RebuildPolled();
		polled[2].fd = watchFd;
		int64_t waitNs = std::min(deadlineNs, NextDueNs()) - now;
		timespec wait = {time_t(waitNs / 1000000000), long(waitNs % 1000000000)};
		if (ppoll(polled.data(), polled.size(), &wait, nullptr) <= 0)
			continue;
		if (polled[1].revents)
			ReadClients();
		for (size_t i = kFirstLinkPolled; i < polled.size(); i++)
			if (polled[i].revents)
				ReadServer(links[size_t(polledLinks[i - kFirstLinkPolled])]);
		if (watchFd >= 0 && polled[2].revents)
			return 2;
	}
	return 0;
}

void CLinkEmulator::SendDue(int64_t nowNs)
{
	for (int l = 0; l < linkCount; l++)
	{
		CLink &link = links[size_t(l)];
		if (link.socket < 0)
			continue;
		for (int d = kLinkDown; d <= kLinkUp; d++)
		{
			CLinkPath &path = link.paths[d];
			int slot;
			while ((slot = path.TakeDue(nowNs)) >= 0)
			{
				const CDatagramSlot &s = pool.Slot(slot);
				int copies = s.duplicate ? 2 : 1;
				for (int c = 0; c < copies; c++)
					if (SendOn(link, d, slot) == 1)
					{
						tallies[d].carried.fetch_add(1, std::memory_order_relaxed);
						tallies[d].bytesCarried.fetch_add(s.length, std::memory_order_relaxed);
					}
				pool.Give(slot);
			}
		}
	}
}

int CLinkEmulator::SendOn(CLink &link, int direction, int slot)
{
	const unsigned char *bytes = pool.Bytes(slot);
	const size_t length = pool.Slot(slot).length;
	if (direction == kLinkDown)
		return sendto(listener, bytes, length, 0, reinterpret_cast<const sockaddr *>(&link.client),
		              sizeof(link.client)) >= 0
		           ? 1
		           : -1;
	// A send can report the refusal of an earlier one (the server was not
	// there); this one has not gone yet.
	if (send(link.socket, bytes, length, 0) >= 0)
		return 1;
	return errno == ECONNREFUSED && send(link.socket, bytes, length, 0) >= 0 ? 1 : -1;
}

int64_t CLinkEmulator::NextDueNs() const
{
	int64_t due = INT64_MAX;
	for (int l = 0; l < linkCount; l++)
		if (links[size_t(l)].socket >= 0)
			due = std::min(
			    {due, links[size_t(l)].paths[kLinkDown].NextDueNs(), links[size_t(l)].paths[kLinkUp].NextDueNs()});
	return due;
}

void CLinkEmulator::ReadClients()
{
	const int64_t realToMono = NowNs() - RealNowNs();
	for (int i = 0; i < kReadBatch; i++)
	{
		sockaddr_in from = {};
		int64_t arrivedReal = 0;
		ssize_t n = ReceiveStamped(listener, buffer.data(), buffer.size(), &from, arrivedReal);
		if (n < 0)
			return;
		int64_t arrived = ArrivalNs(arrivedReal, realToMono);
		CLink *link = LinkOf(from, arrived);
		if (link)
			link->paths[kLinkUp].Offer(arrived, buffer.data(), size_t(n), random);
	}
}

void CLinkEmulator::ReadServer(CLink &link)
{
	const int64_t realToMono = NowNs() - RealNowNs();
	for (int i = 0; i < kReadBatch; i++)
	{
		int64_t arrivedReal = 0;
		ssize_t n = ReceiveStamped(link.socket, buffer.data(), buffer.size(), nullptr, arrivedReal);
		if (n < 0)
			return;
		int64_t arrived = ArrivalNs(arrivedReal, realToMono);
		link.lastHeardNs = arrived;
		link.paths[kLinkDown].Offer(arrived, buffer.data(), size_t(n), random);
	}
}

// The link of a client address, made at its first datagram; none when every
// entry is taken or no socket can be had.
CLinkEmulator::CLink *CLinkEmulator::LinkOf(const sockaddr_in &client, int64_t nowNs)
{
	CLink *free = nullptr;
	for (int l = 0; l < kMaxLinks; l++)
	{
		CLink &link = links[size_t(l)];
		if (link.socket >= 0 && SameAddress(link.client, client))
		{
			link.lastHeardNs = nowNs;
			return &link;
		}
		if (link.socket < 0 && !free)
			free = &link;
		if (l >= linkCount && free)
			break;
	}
	if (!free)
		return nullptr;
	int s = OpenStampedSocket(0);
	sockaddr_in server = LoopbackAddress(settings.serverPort);
	if (s < 0 || connect(s, reinterpret_cast<sockaddr *>(&server), sizeof(server)) != 0)
	{
		if (s >= 0)
			close(s);
		return nullptr;
	}
	free->socket = s;
	free->client = client;
	free->lastHeardNs = nowNs;
	free->paths[kLinkDown].Reset(settings.down, &pool, &tallies[kLinkDown]);
	free->paths[kLinkUp].Reset(settings.up, &pool, &tallies[kLinkUp]);
	linkCount = std::max(linkCount, int(free - links.data()) + 1);
	polledStale = true;
	return free;
}

// A link that has carried nothing either way for a minute is closed, so that
// clients that come and go do not use up the entries.
void CLinkEmulator::CloseIdle(int64_t nowNs)
{
	if (nowNs < nextIdleCheckNs)
		return;
	nextIdleCheckNs = nowNs + kIdleCheckNs;
	for (int l = 0; l < linkCount; l++)
	{
		CLink &link = links[size_t(l)];
		if (link.socket < 0 || nowNs - link.lastHeardNs < kIdleNs)
			continue;
		if (!link.paths[kLinkDown].Empty() || !link.paths[kLinkUp].Empty())
			continue;
		close(link.socket);
		link.socket = -1;
		polledStale = true;
	}
}

void CLinkEmulator::RebuildPolled()
{
	polled.assign(kFirstLinkPolled, pollfd{-1, POLLIN, 0});
	polled[0].fd = wake;
	polled[1].fd = listener;
	polledLinks.clear();
	for (int l = 0; l < linkCount; l++)
		if (links[size_t(l)].socket >= 0)
		{
			polled.push_back(pollfd{links[size_t(l)].socket, POLLIN, 0});
			polledLinks.push_back(l);
		}
	polledStale = false;
}
