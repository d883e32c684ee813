// A download of three windows between two of our peers on loopback, each
// with the usual 5 ms cycle: while the sender's data waits for acks on so
// short a path its next cycle comes within a millisecond, so each window goes
// as the acks of the one before come, and the last arrives at the
// receiver's third cycle. A sender whose cycle came just before the acks
// waited a cycle more for them, one download in two.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "net/PeerFixture.h"

namespace
{

using Clock = std::chrono::steady_clock;

const int kDownloads = 12;
// About 150 KB, as a full world: three windows. A datagram each, so that
// reading them costs little even on a slow machine.
const int kMessages = 110;
const int kMessageBytes = 1400;
const int kCycleMs = 5;

// From the send of the whole download to its last message at the client; a
// negative time when it did not all arrive.
double TimeOneDownload(RakPeerInterface *server, RakPeerInterface *client, const SystemAddress &to)
{
	std::vector<char> message(kMessageBytes, 'w');
	message[0] = char(ID_USER_PACKET_ENUM);
	Clock::time_point start = Clock::now();
	for (int i = 0; i < kMessages; i++)
		server->Send(message.data(), int(message.size()), HIGH_PRIORITY, RELIABLE_ORDERED, 0, to, false);
	EXPECT_EQ(server->Receive(), nullptr); // its flush sends the first window
	int received = 0;
	Clock::time_point end = start + std::chrono::seconds(5);
	while (received < kMessages && Clock::now() < end)
	{
		client->WaitForMessage(1);
		for (Packet *p = client->Receive(); p; p = client->Receive())
		{
			received += p->length == unsigned(kMessageBytes) && p->data[0] == ID_USER_PACKET_ENUM;
			client->DeallocatePacket(p);
		}
	}
	return received == kMessages ? std::chrono::duration<double, std::milli>(Clock::now() - start).count() : -1;
}

} // namespace

TEST(DownloadCycles, EachWindowGoesAsTheAcksOfTheOneBeforeCome)
{
	std::vector<double> times;
	for (int i = 0; i < kDownloads; i++)
	{
		PeerPtr server = StartServer(2);
		PeerPtr client = StartClient();
		ASSERT_TRUE(server && client);
		Msg incoming;
		client->Connect("127.0.0.1", PortOf(server), nullptr, 0);
		ASSERT_TRUE(WaitFor(client.get(), ID_CONNECTION_REQUEST_ACCEPTED));
		ASSERT_TRUE(WaitFor(server.get(), ID_NEW_INCOMING_CONNECTION, &incoming));
		double ms = TimeOneDownload(server.get(), client.get(), incoming.address);
		ASSERT_GE(ms, 0) << "the download did not all arrive";
		times.push_back(ms);
	}
	std::printf("[ info ] downloads of %d KB in (ms):", kMessages * kMessageBytes / 1024);
	for (double t : times)
		std::printf(" %.1f", t);
	std::printf("\n");
	// The first window at the receiver's next cycle, the others a cycle
	// apart: 15 ms at most, and a few for a slow machine.
	int late = int(std::count_if(times.begin(), times.end(), [](double t) { return t > 3 * kCycleMs + 3; }));
	EXPECT_LE(late, 2) << "downloads that waited a cycle more than their windows";
}
