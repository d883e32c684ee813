// The link emulator's timing, measured with the kernel's arrival times on
// sockets of our own: the rate a saturating stream gets through the
// bottleneck, and the one-way delay at a low load.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "link/LinkEmulator.h"
#include "link/LinkSockets.h"

namespace
{

const uint64_t kRate = 2500000; // 20 Mbit/s
const double kDelayMs = 10;
const int64_t kNsPerMs = 1000000;

struct CArrival
{
	size_t bytes;
	int64_t sentNs; // the stamp the sender wrote
	int64_t arrivedNs;
	sockaddr_in from;
};

// A socket on 127.0.0.1 whose datagrams carry their send time, and are read
// with the time the kernel received them.
class CStampedSocket
{
public:
	CStampedSocket() : fd(OpenStampedSocket(0)), port(PortOf(fd)) {}
	~CStampedSocket() { close(fd); }

	void Send(const sockaddr_in &to, size_t bytes)
	{
		std::vector<unsigned char> data(std::max(bytes, sizeof(int64_t)));
		int64_t now = RealNowNs();
		std::memcpy(data.data(), &now, sizeof(now));
		sendto(fd, data.data(), bytes, 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to));
	}

	// Everything waiting, at most 256.
	void Drain(std::vector<CArrival> &into)
	{
		for (int i = 0; i < 256; i++)
		{
			unsigned char data[2048];
			CArrival a = {};
			ssize_t n = ReceiveStamped(fd, data, sizeof(data), &a.from, a.arrivedNs);
			if (n < int(sizeof(a.sentNs)))
				return;
			a.bytes = size_t(n);
			std::memcpy(&a.sentNs, data, sizeof(a.sentNs));
			into.push_back(a);
		}
	}

	int fd;
	unsigned short port;
};

// Waits up to waitNs for either socket, then reads both.
void WaitAndDrain(CStampedSocket &a, std::vector<CArrival> &toA, CStampedSocket &b, std::vector<CArrival> &toB,
                  int64_t waitNs)
{
	pollfd p[2] = {{a.fd, POLLIN, 0}, {b.fd, POLLIN, 0}};
	waitNs = std::max<int64_t>(waitNs, 0);
	timespec t = {time_t(waitNs / 1000000000), long(waitNs % 1000000000)};
	ppoll(p, 2, &t, nullptr);
	a.Drain(toA);
	b.Drain(toB);
}

CLinkSettings TwentyMbit(unsigned short serverPort, uint64_t queueBytes)
{
	CLinkSettings settings;
	settings.serverPort = serverPort;
	for (CLinkDirection *d : {&settings.down, &settings.up})
	{
		d->rate = kRate;
		d->delayMs = kDelayMs;
		d->queueBytes = queueBytes;
	}
	return settings;
}

// The client's source as the server sees it, from a first datagram.
bool Introduce(CStampedSocket &client, CStampedSocket &server, const sockaddr_in &link, sockaddr_in &source)
{
	std::vector<CArrival> none, first;
	client.Send(link, 16);
	for (int i = 0; i < 100 && first.empty(); i++)
		WaitAndDrain(server, first, client, none, 10 * kNsPerMs);
	if (first.empty())
		return false;
	source = first[0].from;
	return true;
}

// Every datagram sent reached the link, and all it took was sent on and
// received.
bool AllCame(const CLinkCounters &c, int64_t sent, size_t received)
{
	return c.datagramsIn == uint64_t(sent) && c.carried + c.droppedQueue + c.lost == c.datagramsIn &&
	       c.carried == received;
}

TEST(LinkAccuracy, SaturatedBottleneckCarriesItsRate)
{
	const size_t kBytes = 1200;
	const double kOfferedRate = 3500000;
	const int64_t kSendNs = 800 * kNsPerMs;
	CStampedSocket client, server;
	// 100 ms of queue at the rate: a sender held up that long still keeps
	// the bottleneck busy.
	CLinkEmulator link(TwentyMbit(server.port, 250000));
	ASSERT_EQ(1, link.Start());
	sockaddr_in source;
	ASSERT_TRUE(Introduce(client, server, LoopbackAddress(link.Port()), source));

	std::vector<CArrival> arrivals, none;
	const int64_t spacingNs = int64_t(1e9 * kBytes / kOfferedRate);
	const int64_t start = CLinkEmulator::NowNs();
	int64_t sent = 0;
	for (int64_t now = start; now - start < kSendNs; now = CLinkEmulator::NowNs())
	{
		for (int burst = 0; burst < 64 && sent * spacingNs <= now - start; burst++, sent++)
			server.Send(source, kBytes);
		WaitAndDrain(client, arrivals, server, none, start + sent * spacingNs - CLinkEmulator::NowNs());
	}
	// The queue drains at the rate too, until all the link took has come.
	for (int i = 0; i < 100 && !AllCame(link.Counters(kLinkDown), sent, arrivals.size()); i++)
		WaitAndDrain(client, arrivals, server, none, 20 * kNsPerMs);
	link.Stop();

	ASSERT_GT(arrivals.size(), 1000u);
	uint64_t bytes = 0;
	int64_t longestGapNs = 0;
	for (size_t i = 1; i < arrivals.size(); i++)
	{
		bytes += arrivals[i].bytes;
		longestGapNs = std::max(longestGapNs, arrivals[i].arrivedNs - arrivals[i - 1].arrivedNs);
	}
	double seconds = double(arrivals.back().arrivedNs - arrivals.front().arrivedNs) / 1e9;
	double rate = double(bytes) / seconds;
	CLinkCounters down = link.Counters(kLinkDown);
	std::printf("link rate: %.0f B/s over %.3f s, %+.3f %% off %llu; longest gap %.3f ms; %llu dropped at the queue, "
	            "at most %llu B queued\n",
	            rate, seconds, 100 * (rate / double(kRate) - 1), (unsigned long long)kRate, double(longestGapNs) / 1e6,
	            (unsigned long long)down.droppedQueue, (unsigned long long)down.maxQueueBytes);
	EXPECT_NEAR(1.0, rate / double(kRate), 0.02);
	EXPECT_GT(down.droppedQueue, 0u);
	EXPECT_LE(down.maxQueueBytes, 250000u);
	EXPECT_EQ(down.carried, arrivals.size());
	EXPECT_EQ(uint64_t(sent), down.datagramsIn);
}

TEST(LinkAccuracy, LowLoadWaitsTheDelayBothWays)
{
	const int kRounds = 40;
	const size_t kBytes = 100;
	CStampedSocket client, server;
	CLinkEmulator link(TwentyMbit(server.port, 65536));
	ASSERT_EQ(1, link.Start());
	const sockaddr_in toLink = LoopbackAddress(link.Port());
	sockaddr_in source;
	ASSERT_TRUE(Introduce(client, server, toLink, source));

	std::vector<CArrival> up, down;
	const int64_t start = CLinkEmulator::NowNs();
	for (int round = 0; round < kRounds; round++)
	{
		client.Send(toLink, kBytes);
		server.Send(source, kBytes);
		int64_t next = start + (round + 1) * 10 * kNsPerMs;
		for (int64_t now = CLinkEmulator::NowNs(); now < next; now = CLinkEmulator::NowNs())
			WaitAndDrain(server, up, client, down, next - now);
	}
	for (int i = 0; i < 10 && (up.size() < size_t(kRounds) || down.size() < size_t(kRounds)); i++)
		WaitAndDrain(server, up, client, down, 20 * kNsPerMs);
	link.Stop();

	for (std::vector<CArrival> *way : {&up, &down})
	{
		SCOPED_TRACE(way == &up ? "up" : "down");
		ASSERT_EQ(size_t(kRounds), way->size());
		std::vector<double> addedMs;
		for (const CArrival &a : *way)
			addedMs.push_back(double(a.arrivedNs - a.sentNs) / 1e6);
		std::sort(addedMs.begin(), addedMs.end());
		double median = addedMs[addedMs.size() / 2];
		double p75 = addedMs[addedMs.size() * 3 / 4];
		double p90 = addedMs[addedMs.size() * 9 / 10];
		std::printf("link delay %s: least %.3f ms, median %.3f ms, 75th percentile %.3f ms, 90th %.3f ms, most %.3f ms "
		            "(set %.1f)\n",
		            way == &up ? "up" : "down", addedMs.front(), median, p75, p90, addedMs.back(), kDelayMs);
		// Never early; three in four within 1 ms of the setting, so that a
		// hiccup of the whole machine for a few rounds does not count.
		EXPECT_GE(addedMs.front(), kDelayMs);
		EXPECT_LT(median - kDelayMs, 1.0);
		EXPECT_LT(p75 - kDelayMs, 1.0);
	}
}

} // namespace
