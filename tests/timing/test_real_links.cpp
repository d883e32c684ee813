// Players on thin links, through the link emulator: a download goes at the
// link's rate without overrunning the queue at its narrowest point, and a
// client whose link carries less than the others say receives their newest
// positions, not a queue of old ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "client/HeadlessClient.h"
#include "link/LinkEmulator.h"
#include "support/JoinSteps.h"
#include "support/ServerProcess.h"

namespace
{

using Clock = std::chrono::steady_clock;

const char kBannerEnd[] = "_____________________________________________\n\n\n";
const unsigned char kOnFootSync = 92;
const size_t kOnFootSize = 54;
// Where the senders put their send time, as the load generators do.
const size_t kStampOffset = 40;
const RakNetTime kClientTimeoutMs = 10000;

// Stamps come from the steady clock, so they mean something only inside this process; that is
// enough because the senders and the slow client all run here, and an age is the receive time
// minus the stamp.
int64_t NowMicroseconds()
{
	return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// One direction of the link, with the rate in bytes per second, the one-way delay in milliseconds
// and the queue limit in bytes; 125000 B/s, for instance, is 1,000,000 bit/s, the one megabit of
// the first test.
CLinkDirection Thin(uint64_t bytesPerSecond, double oneWayMs, size_t queueBytes)
{
	CLinkDirection d;
	d.rate = bytesPerSecond;
	d.delayMs = oneWayMs;
	d.queueBytes = queueBytes;
	return d;
}

// The record offsets count from after the identifier byte, hence each 1 +. x, y and z go at record
// bytes 2, 6 and 10, byte 18 is set to 100, and the rest stays zero apart from the 8-byte stamp at
// 40. The stamp is in host byte order, and the slow client reads it back with memcpy on the same
// machine.
std::vector<unsigned char> StampedOnFoot(float x)
{
	std::vector<unsigned char> m(1 + kOnFootSize, 0);
	m[0] = kOnFootSync;
	float y = 0.0f, z = 10.0f;
	std::memcpy(&m[1 + 2], &x, 4);
	std::memcpy(&m[1 + 6], &y, 4);
	std::memcpy(&m[1 + 10], &z, 4);
	m[1 + 18] = 100;
	int64_t stamp = NowMicroseconds();
	std::memcpy(&m[1 + kStampOffset], &stamp, 8);
	return m;
}

// The && chain stops at the first failure: a connect that does not start, no connection event
// within 5 s, or a join that yields no id.
bool Joined(CHeadlessClient &client, unsigned short port, const std::string &name)
{
	client.SetTimeout(kClientTimeoutMs);
	return client.Connect("127.0.0.1", port) && client.WaitFor(CClientEvent::kConnected, 5000) &&
	       JoinedId(client, name) >= 0;
}

} // namespace

TEST(RealLinks, AFullWorldJoinOverOneMegabitGoesAtTheLinksRate)
{
	CServerProcess server(SourceFile("bench/fullworld.lua"));
	ASSERT_TRUE(server.Start());
	ASSERT_NE(server.ReadUntil(kBannerEnd, 20000).find(kBannerEnd), std::string::npos);
	const uint64_t kRate = 125000;
	const double kOneWayMs = 50;
	CLinkSettings settings;
	settings.serverPort = server.Port();
	settings.down = Thin(kRate, kOneWayMs, 32 * 1024);
	settings.up = Thin(kRate, kOneWayMs, 32 * 1024);
	CLinkEmulator link(settings);
	// Start must return 1 for the link to be up; Error() gives the reason otherwise.
	ASSERT_EQ(link.Start(), 1) << link.Error();

	CHeadlessClient client;
	client.SetTimeout(kClientTimeoutMs);
	ASSERT_TRUE(client.Connect("127.0.0.1", link.Port()));
	ASSERT_TRUE(client.WaitFor(CClientEvent::kConnected, 5000));
	// The counters are taken after the connection is made, so the difference covers only the join
	// and its download.
	CLinkCounters before = link.Counters(kLinkDown);
	Clock::time_point start = Clock::now();
	ASSERT_TRUE(client.Join("Thin"));
	ASSERT_TRUE(client.WaitFor("DownloadComplete", 20000));
	double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
	CLinkCounters after = link.Counters(kLinkDown);

	double bytes = double(after.bytesCarried - before.bytesCarried);
	// An example: 150000 bytes at 125000 B/s take 1200 ms, and three round trips of 2 × 50 ms add
	// 300, so 1500 ms; the bound allows half as much again, 2250 ms.
	double bound = 1.5 * (bytes * 1000.0 / double(kRate) + 3 * 2 * kOneWayMs);
	uint64_t sent = after.datagramsIn - before.datagramsIn;
	uint64_t dropped = after.droppedQueue - before.droppedQueue;
	std::printf("[ info ] join of %.0f bytes in %.0f ms (bound %.0f ms); %llu of %llu datagrams dropped\n", bytes, ms,
	            bound, static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(sent));
	EXPECT_GT(bytes, 150000.0) << "the full world";
	EXPECT_LE(ms, bound);
	// dropped × 20 ≤ sent means at most one datagram in twenty is dropped.
	EXPECT_LE(dropped * 20, sent) << "more than 5 % dropped at the queue";
}

TEST(RealLinks, ASlowClientGetsTheNewestPositionsWithoutAQueue)
{
	CServerProcess server("setMaxPlayers(20)\n");
	ASSERT_TRUE(server.Start());
	ASSERT_NE(server.ReadUntil(kBannerEnd).find(kBannerEnd), std::string::npos);
	// Fourteen players at 30 Hz say about 28 KB a second to the slow one;
	// its link carries 20.
	const int kSenders = 14;
	const uint64_t kSlowRate = 20000;
	CLinkSettings settings;
	settings.serverPort = server.Port();
	// Only the slow client's downward direction is narrow; its sends go up at 100000 B/s.
	settings.down = Thin(kSlowRate, 25, 32 * 1024);
	settings.up = Thin(100000, 25, 32 * 1024);
	CLinkEmulator link(settings);
	ASSERT_EQ(link.Start(), 1) << link.Error();

	CHeadlessClient slow;
	// Only the slow client goes through the emulator; the senders connect straight to the server's
	// port.
	ASSERT_TRUE(Joined(slow, link.Port(), "Slow"));
	ASSERT_TRUE(SendSpawn(slow, 0.0f));
	std::vector<std::unique_ptr<CHeadlessClient>> senders;
	for (int i = 0; i < kSenders; i++)
	{
		senders.push_back(std::make_unique<CHeadlessClient>());
		ASSERT_TRUE(Joined(*senders.back(), server.Port(), "Sender" + std::to_string(i)));
		ASSERT_TRUE(SendSpawn(*senders.back(), float(4 * (i + 1))));
	}

	const int kSeconds = 12;
	const int kSettleSeconds = 5;
	std::vector<double> ages;
	size_t relays = 0;
	CLinkCounters settled = {};
	Clock::time_point start = Clock::now();
	// This is 12 s at 30 ticks a second, 360 ticks, and each sender sends one stamped position a
	// tick at the x it spawned at.
	for (int tick = 0; tick < kSeconds * 30; tick++)
	{
		for (int i = 0; i < kSenders; i++)
		{
			senders[size_t(i)]->SendRaw(UNRELIABLE_SEQUENCED, StampedOnFoot(float(4 * (i + 1))));
			senders[size_t(i)]->Poll();
		}
		bool measuring = Clock::now() - start > std::chrono::seconds(kSettleSeconds);
		// datagramsIn of zero marks the snapshot as not yet taken, so on the first measuring tick
		// the down counters become the baseline. If the link had carried nothing by then, it is
		// taken again on the next tick.
		if (measuring && settled.datagramsIn == 0)
			settled = link.Counters(kLinkDown);
		for (const CClientEvent &e : slow.Poll())
		{
			if (e.kind != CClientEvent::kRaw || e.code != kOnFootSync)
				continue;
			// relays counts every on-foot message, including those that fail to parse below; only
			// the parsed ones taken after settling give an age.
			relays++;
			std::vector<unsigned char> bytes = e.bytes;
			RakNet::BitStream in(bytes.data(), unsigned(bytes.size()), false);
			uint8_t id = 0, from = 0;
			std::vector<unsigned char> record(kOnFootSize);
			// A relayed message holds the identifier, the sender's id in compressed form, then the
			// 54-byte record as sent.
			if (!in.Read(id) || !in.ReadCompressed(from) ||
			    !in.Read(reinterpret_cast<char *>(record.data()), unsigned(kOnFootSize)))
				continue;
			int64_t stamp = 0;
			std::memcpy(&stamp, &record[kStampOffset], 8);
			if (measuring)
				ages.push_back(double(NowMicroseconds() - stamp) / 1000.0);
		}
		// The pace is kept against start, not against the last wake, so a late tick does not push
		// the later ones back. Tick 29 wakes at 966 + 33 = 999 ms, and tick 30 at 1033 ms.
		std::this_thread::sleep_until(start + std::chrono::milliseconds(tick * 1000 / 30 + 33));
	}
	CLinkCounters end = link.Counters(kLinkDown);
	ASSERT_GT(ages.size(), 100u) << relays << " relays in all";
	std::sort(ages.begin(), ages.end());
	// For 200 ages, the index is 198.
	double p99 = ages[ages.size() * 99 / 100];
	uint64_t sent = end.datagramsIn - settled.datagramsIn;
	uint64_t dropped = end.droppedQueue - settled.droppedQueue;
	// A rate over the 7 s after settling, from the baseline to the end of the loop.
	double carried = double(end.bytesCarried - settled.bytesCarried) / double(kSeconds - kSettleSeconds);
	std::printf("[ info ] %zu relays measured, age p50 %.0f ms p99 %.0f ms; %llu of %llu datagrams dropped; "
	            "%.0f B/s carried, at most %llu B queued\n",
	            ages.size(), ages[ages.size() / 2], p99, static_cast<unsigned long long>(dropped),
	            static_cast<unsigned long long>(sent), carried, static_cast<unsigned long long>(end.maxQueueBytes));
	EXPECT_LT(p99, 500.0) << "what arrives is to be fresh";
	// At most one datagram in fifty is dropped.
	EXPECT_LE(dropped * 50, sent) << "more than 2 % dropped at the queue";
	EXPECT_GT(carried, 0.8 * double(kSlowRate)) << "the link is to be kept busy";
}
