/*
 * Relays UDP datagrams between clients and the server on a thread that the constructor starts only
 * once its loopback listener is bound. Run polls the listener and one socket per client; each
 * datagram goes through pass, which draws from the seeded generator to drop, duplicate or delay
 * it, and delayed copies are sent once due. The destructor clears running and joins the thread
 * before closing the listener, so the thread never uses a closed socket. The two counters are
 * atomics because the test thread reads them while Run updates them.
 */
#include "support/LossyRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <vector>

#include "link/LinkSockets.h"

namespace
{

using Clock = std::chrono::steady_clock;

const size_t kMaxDatagram = 2048;
const size_t kMaxClients = 64;
// Once this many datagrams wait, further ones chosen for delay go out at once instead.
const size_t kMaxDelayed = 4096;

int LoopbackSocket(unsigned short port)
{
	// Non-blocking, so the receive loops in Run end with n < 0 once a socket is empty.
	int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	sockaddr_in a = LoopbackAddress(port);
	if (s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0)
		return s;
	if (s >= 0)
		close(s);
	return -1;
}

struct SDelayed
{
	Clock::time_point due;
	int socket;
	sockaddr_in to;
	std::vector<unsigned char> bytes;
};

} // namespace

CLossyRelay::CLossyRelay(unsigned short serverPort, const SLossiness &lossiness)
    : serverPort(serverPort), lossiness(lossiness)
{
	// Port 0 lets the kernel pick a free port, read back by getsockname; on failure port stays 0
	// and no thread starts.
	listener = LoopbackSocket(0);
	if (listener < 0)
		return;
	sockaddr_in a = {};
	socklen_t length = sizeof(a);
	getsockname(listener, reinterpret_cast<sockaddr *>(&a), &length);
	port = ntohs(a.sin_port);
	running = true;
	thread = std::thread(&CLossyRelay::Run, this);
}

CLossyRelay::~CLossyRelay()
{
	running = false;
	if (thread.joinable())
		thread.join();
	if (listener >= 0)
		close(listener);
}

void CLossyRelay::Run()
{
	std::mt19937 random(lossiness.seed);
	// True when a draw from 0 to 99 is below percent: 0 never fires, 100 or more always does.
	auto chance = [&](unsigned int percent) { return random() % 100 < percent; };
	// Client address (as a number) to its own socket towards the server.
	std::map<uint64_t, std::pair<int, sockaddr_in>> clients;
	std::vector<SDelayed> delayed;
	const sockaddr_in server = LoopbackAddress(serverPort);

	auto pass = [&](int socket, const sockaddr_in &to, const unsigned char *data, size_t length) {
		if (chance(lossiness.dropPercent))
		{
			dropped++;
			return;
		}
		// Each copy of a duplicate draws its own delay, so the two can arrive apart or out of
		// order.
		int copies = chance(lossiness.duplicatePercent) ? 2 : 1;
		for (int c = 0; c < copies; c++)
		{
			if (chance(lossiness.delayPercent) && delayed.size() < kMaxDelayed)
			{
				// With minDelayMs 0 and maxDelayMs 20 the spread is 20 and the wait 1 to 20 ms;
				// when max is not above min, the spread is 1 and the wait is exactly minDelayMs +
				// 1.
				unsigned int spread =
				    lossiness.maxDelayMs > lossiness.minDelayMs ? lossiness.maxDelayMs - lossiness.minDelayMs : 1;
				auto wait = std::chrono::milliseconds(lossiness.minDelayMs + 1 + random() % spread);
				delayed.push_back({Clock::now() + wait, socket, to, std::vector<unsigned char>(data, data + length)});
				continue;
			}
			sendto(socket, data, length, 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to));
			forwarded++;
		}
	};

	unsigned char buffer[kMaxDatagram];
	while (running)
	{
		std::vector<pollfd> polled = {{listener, POLLIN, 0}};
		for (const auto &c : clients)
			polled.push_back({c.second.first, POLLIN, 0});
		// A 1 ms timeout lets the loop see running change and send due delayed datagrams even when
		// nothing arrives.
		poll(polled.data(), polled.size(), 1);

		sockaddr_in from = {};
		socklen_t fromLength = sizeof(from);
		// At most 256 datagrams per socket per round, so one busy direction cannot starve the
		// other.
		for (int i = 0; i < 256; i++)
		{
			ssize_t n = recvfrom(listener, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
			if (n < 0)
				break;
			uint64_t key = uint64_t(from.sin_addr.s_addr) << 16 | from.sin_port;
			auto found = clients.find(key);
			// Past kMaxClients a new client's datagrams are ignored without counting as dropped.
			if (found == clients.end() && clients.size() < kMaxClients)
			{
				int s = LoopbackSocket(0);
				// If no socket can be made, this datagram is skipped and the next one from that
				// client tries again.
				if (s < 0)
					continue;
				found = clients.emplace(key, std::make_pair(s, from)).first;
			}
			if (found != clients.end())
				pass(found->second.first, server, buffer, size_t(n));
		}
		for (const auto &c : clients)
			for (int i = 0; i < 256; i++)
			{
				ssize_t n = recv(c.second.first, buffer, sizeof(buffer), 0);
				if (n < 0)
					break;
				// Replies leave from the listener, so the client sees the relay's port as their
				// source.
				pass(listener, c.second.second, buffer, size_t(n));
			}
		Clock::time_point now = Clock::now();
		for (size_t i = 0; i < delayed.size();)
		{
			if (delayed[i].due > now)
			{
				i++;
				continue;
			}
			const SDelayed &d = delayed[i];
			sendto(d.socket, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<const sockaddr *>(&d.to),
			       sizeof(d.to));
			forwarded++;
			// The last entry fills the sent one's place; i stays put so that entry is checked too,
			// and order is not kept.
			delayed[i] = std::move(delayed.back());
			delayed.pop_back();
		}
	}
	// Datagrams still waiting in delayed are discarded when the thread ends.
	for (const auto &c : clients)
		close(c.second.first);
}
