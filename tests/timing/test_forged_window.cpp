// Forged message numbers from a joined player's own address and port, as an
// off-path party that knows them can send: 1,100 unreliable datagrams with
// numbers 900 apart from a little above the player's own. They open more
// holes than the receive window keeps; the window must still keep the hole
// the player is filling, through the cap and past the 60 s a hole lives, so
// every chat line of the player comes back within 1 s, during the attack
// and 70 s after it.
//
// The datagrams go out through a raw socket (IPPROTO_RAW, the IP header
// written here) with the player's address and port as their source, and a
// raw UDP socket reads the player's own datagrams to learn its port and its
// message numbers. Both need CAP_NET_RAW; without it the test skips, since
// binding the player's port instead is impossible: our sockets do not set
// SO_REUSEADDR or SO_REUSEPORT, so a second bind of that port fails.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "AttackSupport.h"
#include "net/MessageIdentifiers.h"
#include "net/wire/Datagram.h"
#include "support/ServerProcess.h"

namespace
{

const char kBannerEnd[] = "_____________________________________________\n\n\n";
const long long kMaxEchoMs = 1000;
const uint32_t kForged = 1100;
const uint32_t kForgedStep = 900;
const int kAfterMs = 70000;
// How far above the player's highest number the forged ones start. The
// player sends about 20 numbers a second (a chat line every 50 ms); its own
// message at a forged number would count as a duplicate and be lost, as the
// wire has it (tests/net/test_receive_window.cpp walks a player through
// forged numbers), so the forged ones start above what it sends here.
const uint32_t kForgedAbove = 3000;

// The player's datagrams to the server, as a raw UDP socket sees them on
// loopback.
struct CPlayerView
{
	std::set<unsigned short> ports;
	bool any = false;
	uint32_t highest = 0;
	RakNetTime sendTime = 0;
};

class CRawSocket
{
public:
	explicit CRawSocket(int protocol) : fd(socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol)) {}
	~CRawSocket()
	{
		if (fd >= 0)
			close(fd);
	}
	CRawSocket(const CRawSocket &) = delete;
	CRawSocket &operator=(const CRawSocket &) = delete;

	bool IsOpen() const { return fd >= 0; }

	// Reads for ms what 127.0.0.1 sends to the server's port.
	CPlayerView Watch(unsigned short serverPort, int ms)
	{
		CPlayerView view;
		AttackClock::time_point start = AttackClock::now();
		unsigned char buffer[2048];
		for (int i = 0; i < 100000 && MsSince(start) < ms; i++)
		{
			pollfd p = {fd, POLLIN, 0};
			if (poll(&p, 1, 10) <= 0)
				continue;
			ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
			if (n < ssize_t(sizeof(iphdr)))
				continue;
			const iphdr *ip = reinterpret_cast<const iphdr *>(buffer);
			size_t ipBytes = size_t(ip->ihl) * 4;
			if (ip->protocol != IPPROTO_UDP || ip->saddr != htonl(INADDR_LOOPBACK) || size_t(n) < ipBytes + 8)
				continue;
			const udphdr *udp = reinterpret_cast<const udphdr *>(buffer + ipBytes);
			if (ntohs(udp->dest) != serverPort)
				continue;
			Datagram::CDatagramReader reader(buffer + ipBytes + 8, size_t(n) - ipBytes - 8);
			if (!reader.IsReadable() || !reader.HasMessages())
				continue;
			RakNetTime sendTime = reader.SendTime();
			Datagram::CMessageHeader header;
			const unsigned char *payload = nullptr;
			while (reader.NextMessage(header, payload))
			{
				view.ports.insert(ntohs(udp->source));
				if (!view.any || int32_t(header.number - view.highest) > 0)
					view.highest = header.number;
				view.any = true;
				view.sendTime = sendTime;
			}
		}
		return view;
	}

	// One UDP datagram from 127.0.0.1:fromPort to 127.0.0.1:toPort; the
	// kernel fills in the IP header's length, id and checksum.
	bool SendUdp(unsigned short fromPort, unsigned short toPort, const unsigned char *data, size_t length)
	{
		unsigned char packet[sizeof(iphdr) + sizeof(udphdr) + Datagram::kMaxDatagramBytes];
		if (length > Datagram::kMaxDatagramBytes)
			return false;
		iphdr ip = {};
		ip.version = 4;
		ip.ihl = 5;
		ip.ttl = 64;
		ip.protocol = IPPROTO_UDP;
		ip.tot_len = htons(uint16_t(sizeof(iphdr) + sizeof(udphdr) + length));
		ip.saddr = htonl(INADDR_LOOPBACK);
		ip.daddr = htonl(INADDR_LOOPBACK);
		udphdr udp = {};
		udp.source = htons(fromPort);
		udp.dest = htons(toPort);
		udp.len = htons(uint16_t(sizeof(udphdr) + length));
		udp.check = 0; // none, as IPv4 allows
		std::memcpy(packet, &ip, sizeof(ip));
		std::memcpy(packet + sizeof(ip), &udp, sizeof(udp));
		std::memcpy(packet + sizeof(ip) + sizeof(udp), data, length);
		sockaddr_in to = LoopbackServer(toPort);
		size_t total = sizeof(ip) + sizeof(udp) + length;
		return sendto(fd, packet, total, 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to)) == ssize_t(total);
	}

private:
	int fd;
};

// One unreliable message numbered `number`: an identifier the server drops
// inside a connection, so the datagram only touches the receive window.
std::vector<unsigned char> ForgedDatagram(uint32_t number, RakNetTime sendTime)
{
	Datagram::CMessageHeader header = {};
	header.number = number;
	header.reliability = UNRELIABLE;
	header.bits = 8;
	const unsigned char message[] = {ID_PING_OPEN_CONNECTIONS};
	Datagram::CDatagramWriter writer;
	writer.Begin(sendTime);
	EXPECT_TRUE(writer.Add(header, message));
	size_t length = 0;
	const unsigned char *bytes = writer.Finish(length);
	return std::vector<unsigned char>(bytes, bytes + length);
}

} // namespace

TEST(ForgedWindow, NumbersFromThePlayersOwnAddressNeverSilenceIt)
{
	CRawSocket sender(IPPROTO_RAW);
	if (!sender.IsOpen())
		GTEST_SKIP() << "no raw socket (needs CAP_NET_RAW): " << std::strerror(errno);

	CServerProcess server("setMaxPlayers(50)\n");
	ASSERT_TRUE(server.Start());
	ASSERT_NE(server.ReadUntil(kBannerEnd).find(kBannerEnd), std::string::npos);
	CChatWatcher watcher;
	ASSERT_TRUE(watcher.Join(server.Port()));
	watcher.Start();

	CPlayerView before;
	{
		CRawSocket sniffer(IPPROTO_UDP);
		ASSERT_TRUE(sniffer.IsOpen()) << std::strerror(errno);
		before = sniffer.Watch(server.Port(), 500);
	}
	ASSERT_TRUE(before.any) << "the player's datagrams were not seen";
	ASSERT_EQ(before.ports.size(), 1u) << "more than one source sends from 127.0.0.1";
	unsigned short playerPort = *before.ports.begin();

	const uint32_t first = before.highest + kForgedAbove;
	unsigned sent = 0;
	for (uint32_t i = 0; i < kForged; i++)
	{
		std::vector<unsigned char> datagram = ForgedDatagram(first + i * kForgedStep, before.sendTime);
		sent += sender.SendUdp(playerPort, server.Port(), datagram.data(), datagram.size());
		if (i % 64 == 63)
			SleepMs(1); // within what the server's socket holds
	}
	EXPECT_EQ(sent, kForged);

	// The player chats on meanwhile; the console is read so the server never
	// waits on its output.
	AttackClock::time_point attacked = AttackClock::now();
	for (int i = 0; i < 1000 && MsSince(attacked) < kAfterMs; i++)
		server.ReadUntil("", 1000);
	CPlayerView after;
	{
		CRawSocket sniffer(IPPROTO_UDP);
		ASSERT_TRUE(sniffer.IsOpen());
		after = sniffer.Watch(server.Port(), 1000);
	}
	watcher.Stop();

	EXPECT_EQ(watcher.Ended(), "") << "the player's connection ended";
	EXPECT_GE(watcher.Sent(), size_t(kAfterMs / CChatWatcher::kChatEveryMs / 2));
	EXPECT_EQ(watcher.Echoed(), watcher.Sent()) << "chat lines were lost";
	EXPECT_LE(watcher.WorstEchoMs(), kMaxEchoMs);
	ASSERT_TRUE(after.any);
	EXPECT_LT(after.highest - before.highest, kForgedAbove) << "the player reached the forged numbers";
	std::printf("forged window: %u datagrams from port %u, numbers %u to %u; %zu lines, slowest echo %lld ms; player's "
	            "numbers %u to %u\n",
	            sent, unsigned(playerPort), first, first + (kForged - 1) * kForgedStep, watcher.Sent(),
	            watcher.WorstEchoMs(), before.highest, after.highest);
	EXPECT_EQ(server.Wait(0), -1) << "the server stopped";
}
