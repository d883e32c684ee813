// Attacks on the real server, one per case, each against a fresh server with
// a joined player who chats all along: during the attack and after it every
// chat line comes back within 1 s, and the server's memory stays bounded.
// Every attacker has a loopback address of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AttackSupport.h"
#include "net/MessageIdentifiers.h"
#include "net/wire/Datagram.h"
#include "net/wire/RpcWire.h"
#include "support/RawWirePeer.h"
#include "support/ServerProcess.h"

#if defined(__SANITIZE_ADDRESS__)
#define YOX_ATTACKS_SANITIZED 1
#endif

namespace
{

const int kAttackMs = 2000;
// One sender on loopback sends junk faster than a sanitized server can read
// it (about 700,000 a second here, of up to 1,600 bytes): the kernel then
// drops what the socket cannot hold, a player's datagrams among them, and
// the echo measures the sanitizer, not the server. Sanitized, the junk goes
// at this rate, still past 200 MB a second; without sanitizers, unpaced.
// So with the open-connection requests from 64 ports (about 750,000 a second
// unpaced): a chat line and its resend were both dropped now and then.
#ifdef YOX_ATTACKS_SANITIZED
const unsigned long kJunkPerSecond = 300000;
const unsigned long kOpenRequestsPerSecond = 300000;
#else
const unsigned long kJunkPerSecond = 0;
const unsigned long kOpenRequestsPerSecond = 0;
#endif
// Of the optimised server; a sanitized one needs far more.
const long kMaxResidentKb = 64 * 1024;
const char kPassword[] = "rightword";

// A connected peer that sends what make builds, datagram after datagram, for
// kAttackMs; it reads what the server sends now and then, as a live client
// would.
void Blast(CRawWirePeer &peer, const std::function<std::vector<CRawMessage>(CRawWirePeer &, unsigned)> &make,
           const std::vector<Datagram::CAckRange> &acks = {})
{
	AttackClock::time_point start = AttackClock::now();
	const unsigned kMaxDatagrams = 5000000;
	for (unsigned i = 0; i < kMaxDatagrams && MsSince(start) < kAttackMs; i++)
	{
		peer.SendDatagram(make(peer, i), acks);
		if (i % 256 == 0)
			peer.Pump(0);
	}
}

std::vector<unsigned char> ChatCall()
{
	const char text[] = "\x00\x05hello";
	RakNet::BitStream call;
	RpcWire::WriteCallByName(call, "PlayerChat", std::strlen("PlayerChat"),
	                         reinterpret_cast<const unsigned char *>(text), BitSize_t(7 * 8));
	return CRawWirePeer::BytesOf(call);
}

// Raw messages and calls in turn, reliable and not, as fast as one sender
// goes, from a connection that never joins.
void UnjoinedRawMessagesAndCalls(CAttackRun &run)
{
	CRawWirePeer peer("127.0.0.21", run.port);
	ASSERT_TRUE(peer.Connect(2000));
	const std::vector<unsigned char> raw = {ID_USER_PACKET_ENUM + 100, 1, 2, 3, 4, 5, 6, 7, 8};
	const std::vector<unsigned char> call = ChatCall();
	Blast(peer, [&](CRawWirePeer &p, unsigned i) {
		PacketReliability reliability = i % 2 ? RELIABLE : UNRELIABLE;
		std::vector<CRawMessage> messages;
		for (int m = 0; m < 8; m++)
			messages.push_back(p.Next(m % 2 ? call : raw, reliability));
		return messages;
	});
}

// Against a limit of 50 with one player in: 49 are accepted, the rest
// refused, and each hears its answer within 1 s.
void ThreeHundredJoinAtOnce(CAttackRun &run)
{
	const int kJoiners = 300;
	const long long kMaxAnswerMs = 1000;
	std::vector<std::unique_ptr<CRawWirePeer>> peers;
	for (int i = 0; i < kJoiners; i++)
		peers.push_back(std::make_unique<CRawWirePeer>("127.0.0.22", run.port));
	AttackClock::time_point asked = AttackClock::now();
	for (auto &p : peers)
		p->SendOffline(ID_OPEN_CONNECTION_REQUEST);
	std::vector<uint8_t> offline(kJoiners, 0);
	for (int i = 0; i < kJoiners; i++)
	{
		peers[size_t(i)]->Pump(int(std::max(0LL, kMaxAnswerMs - MsSince(asked))), CRawWirePeer::kAnyOffline);
		offline[size_t(i)] = peers[size_t(i)]->OfflineAnswer();
	}
	EXPECT_LE(MsSince(asked), kMaxAnswerMs);

	AttackClock::time_point requested = AttackClock::now();
	for (int i = 0; i < kJoiners; i++)
		if (offline[size_t(i)] == ID_OPEN_CONNECTION_REPLY)
			peers[size_t(i)]->SendRequest("");
	// Every joiner reads (and acknowledges) what comes in turn, as clients
	// that run side by side.
	std::vector<uint8_t> answers(kJoiners, 0);
	bool waiting = true;
	for (int round = 0; round < 100000 && waiting && MsSince(requested) <= kMaxAnswerMs; round++)
	{
		waiting = false;
		for (int i = 0; i < kJoiners; i++)
		{
			if (offline[size_t(i)] != ID_OPEN_CONNECTION_REPLY || answers[size_t(i)] != 0)
				continue;
			answers[size_t(i)] = peers[size_t(i)]->AwaitAnswer(0);
			waiting = waiting || answers[size_t(i)] == 0;
		}
		if (waiting)
			SleepMs(1);
	}
	int accepted = 0, refused = 0, unanswered = 0;
	for (int i = 0; i < kJoiners; i++)
	{
		uint8_t answer = offline[size_t(i)] == ID_OPEN_CONNECTION_REPLY ? answers[size_t(i)] : offline[size_t(i)];
		accepted += answer == ID_CONNECTION_REQUEST_ACCEPTED;
		refused += answer == ID_NO_FREE_INCOMING_CONNECTIONS;
		unanswered += answer == 0;
	}
	EXPECT_FALSE(waiting) << "not every joiner was answered within " << kMaxAnswerMs << " ms";
	EXPECT_EQ(unanswered, 0);
	EXPECT_EQ(accepted, 49);
	EXPECT_EQ(refused, kJoiners - 49);
}

// Accepted connections that stay alive and never join fill a server of 6;
// 10 s after their accept they are closed and a newcomer gets in.
void IdleConnectionsFillTheServer(CAttackRun &run)
{
	const int kIdle = 5;
	std::vector<std::unique_ptr<CRawWirePeer>> idle;
	for (int i = 0; i < kIdle; i++)
	{
		idle.push_back(std::make_unique<CRawWirePeer>("127.0.0.23", run.port));
		ASSERT_TRUE(idle.back()->Connect(2000));
	}
	AttackClock::time_point accepted = AttackClock::now();
	CHeadlessClient late;
	late.SetBindAddress("127.0.0.24");
	ASSERT_TRUE(late.Connect("127.0.0.1", run.port));
	std::optional<CClientEvent> first = late.WaitFor(
	    [](const CClientEvent &e) { return e.kind != CClientEvent::kRpc && e.kind != CClientEvent::kRaw; }, 2000);
	ASSERT_TRUE(first.has_value());
	EXPECT_EQ(first->kind, CClientEvent::kRefused) << "the server was not full";

	std::vector<bool> closed(kIdle, false);
	bool in = false;
	const int kMaxWaitMs = 13000;
	for (int round = 0; round < 1000 && !in && MsSince(accepted) < kMaxWaitMs; round++)
	{
		for (int i = 0; i < kIdle; i++)
			if (!closed[size_t(i)])
				closed[size_t(i)] = idle[size_t(i)]->Pump(20, ID_DISCONNECTION_NOTIFICATION);
		if (MsSince(accepted) < 9500)
			continue;
		ASSERT_TRUE(late.Connect("127.0.0.1", run.port));
		std::optional<CClientEvent> answer = late.WaitFor(
		    [](const CClientEvent &e) { return e.kind != CClientEvent::kRpc && e.kind != CClientEvent::kRaw; }, 500);
		in = answer && answer->kind == CClientEvent::kConnected;
	}
	ASSERT_TRUE(in) << "no way in " << MsSince(accepted) << " ms after the idle connections' accept";
	EXPECT_GE(MsSince(accepted), 9800) << "closed before their 10 s";
	EXPECT_GE(JoinedId(late, "Latecomer"), 0);
	for (int i = 0; i < kIdle; i++)
		if (!closed[size_t(i)])
			closed[size_t(i)] = idle[size_t(i)]->Pump(500, ID_DISCONNECTION_NOTIFICATION);
	EXPECT_EQ(std::count(closed.begin(), closed.end(), true), kIdle) << "closed without notice";
}

void EmptyDatagrams(CAttackRun &run)
{
	CFloodSocket flood("127.0.0.25", run.port);
	ASSERT_TRUE(flood.IsOpen());
	unsigned long sent = flood.Flood({{}}, kAttackMs);
	std::printf("empty: %lu datagrams in %d ms\n", sent, kAttackMs);
	EXPECT_GT(sent, 10000u);
}

// Random bytes of every length up to past what the server reads, some shaped
// like a client's first datagram.
void JunkAtTheFastestRate(CAttackRun &run)
{
	std::mt19937 random(17);
	std::vector<std::vector<unsigned char>> junk(512);
	for (size_t i = 0; i < junk.size(); i++)
	{
		junk[i].resize(random() % 1600);
		for (unsigned char &b : junk[i])
			b = uint8_t(random());
		if (i % 4 == 0 && !junk[i].empty())
			junk[i][0] = uint8_t(0x40 | (junk[i][0] & 0x3F));
	}
	CFloodSocket flood("127.0.0.26", run.port);
	ASSERT_TRUE(flood.IsOpen());
	unsigned long sent = flood.Flood(junk, kAttackMs, kJunkPerSecond);
	std::printf("junk: %lu datagrams in %d ms\n", sent, kAttackMs);
	EXPECT_GT(sent, 10000u);
}

// Open-connection requests from 64 ports all along; a newcomer from another
// address is accepted meanwhile, since player slots are free.
void OpenConnectionFlood(CAttackRun &run)
{
	std::atomic<bool> stop{false};
	std::atomic<unsigned long> sent{0};
	std::thread flooding([&] {
		std::vector<std::unique_ptr<CFloodSocket>> sockets;
		for (int i = 0; i < 64; i++)
			sockets.push_back(std::make_unique<CFloodSocket>("127.0.0.27", run.port));
		const std::vector<std::vector<unsigned char>> request = {{ID_OPEN_CONNECTION_REQUEST, 0}};
		AttackClock::time_point start = AttackClock::now();
		for (unsigned i = 0; i < 10000000 && !stop && MsSince(start) < 3 * kAttackMs; i++)
		{
			sent += sockets[i % sockets.size()]->SendBatch(request, 0);
			HoldToRate(sent, kOpenRequestsPerSecond, start);
		}
	});
	SleepMs(500);
	CHeadlessClient late;
	late.SetBindAddress("127.0.0.28");
	bool connected = late.Connect("127.0.0.1", run.port) && late.WaitFor(CClientEvent::kConnected, 2000);
	int id = connected ? JoinedId(late, "Latecomer") : -1;
	stop = true;
	flooding.join();
	std::printf("open-connection requests: %lu\n", sent.load());
	EXPECT_TRUE(connected);
	EXPECT_GE(id, 0);
}

// Guesses from 32 ports of one address: after ten, that address is refused
// unchecked, the right password too; another address gets in; one log line.
void WrongPasswordFlood(CAttackRun &run)
{
	std::vector<std::unique_ptr<CRawWirePeer>> guessers;
	for (int i = 0; i < 32; i++)
		guessers.push_back(std::make_unique<CRawWirePeer>("127.0.0.29", run.port));
	AttackClock::time_point start = AttackClock::now();
	unsigned guesses = 0;
	for (unsigned i = 0; i < 5000000 && MsSince(start) < kAttackMs; i++, guesses++)
	{
		CRawWirePeer &g = *guessers[i % guessers.size()];
		g.SendRequest("guess" + std::to_string(i));
		if (i % 64 == 0)
			g.Pump(0);
	}
	EXPECT_GT(guesses, 1000u);

	CHeadlessClient blocked;
	blocked.SetBindAddress("127.0.0.29");
	ASSERT_TRUE(blocked.Connect("127.0.0.1", run.port, kPassword));
	std::optional<CClientEvent> refusal = blocked.WaitFor(CClientEvent::kRefused, 2000);
	ASSERT_TRUE(refusal.has_value()) << "the guessing address got in";
	EXPECT_EQ(refusal->code, ID_INVALID_PASSWORD);

	CHeadlessClient other;
	other.SetBindAddress("127.0.0.30");
	ASSERT_TRUE(other.Connect("127.0.0.1", run.port, kPassword));
	EXPECT_TRUE(other.WaitFor(CClientEvent::kConnected, 2000).has_value()) << "another address was refused";

	std::string console = run.server.ReadUntil("", 300);
	size_t first = console.find("Too many wrong passwords from 127.0.0.29");
	EXPECT_NE(first, std::string::npos) << console;
	EXPECT_EQ(console.find("Too many wrong passwords", first + 1), std::string::npos) << "logged more than once";
	EXPECT_EQ(console.find("guess"), std::string::npos) << "a guess was logged";
}

// What only the connection layer may say, from a connected peer: 15 that
// stops the library's thread, the other notices and the layer's own
// messages, time-stamped forgeries of 19 and 20, a second request. None ends
// the connection; then its own 19 does.
void ForgedNoticesFromAConnectedPeer(CAttackRun &run)
{
	CRawWirePeer peer("127.0.0.31", run.port);
	ASSERT_TRUE(peer.Connect(2000));
	const unsigned char stamp[] = {ID_TIMESTAMP, 1, 2, 3, 4};
	std::vector<std::vector<unsigned char>> forgeries;
	const unsigned char kLayerIds[] = {ID_CONNECTION_ATTEMPT_FAILED,
	                                   ID_CONNECTION_LOST,
	                                   21,
	                                   ID_MODIFIED_PACKET,
	                                   ID_CONNECTION_REQUEST_ACCEPTED,
	                                   ID_ALREADY_CONNECTED,
	                                   ID_NEW_INCOMING_CONNECTION,
	                                   ID_NO_FREE_INCOMING_CONNECTIONS,
	                                   ID_CONNECTION_BANNED,
	                                   ID_INVALID_PASSWORD,
	                                   ID_CONNECTION_REQUEST};
	for (unsigned char id : kLayerIds)
		forgeries.push_back({id});
	const unsigned char kEnds[] = {ID_DISCONNECTION_NOTIFICATION, ID_CONNECTION_LOST};
	for (unsigned char id : kEnds)
	{
		std::vector<unsigned char> stamped(stamp, stamp + sizeof(stamp));
		stamped.push_back(id);
		forgeries.push_back(stamped);
	}
	Blast(peer, [&](CRawWirePeer &p, unsigned i) {
		return std::vector<CRawMessage>{p.Next(forgeries[i % forgeries.size()], RELIABLE_ORDERED)};
	});
	uint32_t probe = peer.SendMessage({ID_USER_PACKET_ENUM + 1}, RELIABLE);
	EXPECT_TRUE(peer.AwaitAck(probe, 2000)) << "a forgery ended the connection";
	peer.SendMessage({ID_DISCONNECTION_NOTIFICATION}, RELIABLE_ORDERED);
	SleepMs(200);
	uint32_t after = peer.SendMessage({ID_USER_PACKET_ENUM + 1}, RELIABLE);
	EXPECT_FALSE(peer.AwaitAck(after, 500)) << "its own goodbye did not end it";
}

// One range that acknowledges every message number there is.
void AckRangeOfEverything(CAttackRun &run)
{
	CRawWirePeer peer("127.0.0.32", run.port);
	ASSERT_TRUE(peer.Connect(2000));
	const std::vector<unsigned char> raw = {ID_USER_PACKET_ENUM + 1};
	Blast(peer, [&](CRawWirePeer &p, unsigned) { return std::vector<CRawMessage>{p.Next(raw, UNRELIABLE)}; },
	      {{0, 0xFFFFFFFFu}});
}

// Fragments that claim 2^31 of them, each with its own split id.
void SplitCountOfTwoToTheThirtyOne(CAttackRun &run)
{
	CRawWirePeer peer("127.0.0.33", run.port);
	ASSERT_TRUE(peer.Connect(2000));
	const std::vector<unsigned char> fragment(1000, 0xAB);
	Blast(peer, [&](CRawWirePeer &p, unsigned i) {
		CRawMessage m = p.Next(fragment, RELIABLE);
		m.header.split = true;
		m.header.splitId = uint16_t(i);
		m.header.splitCount = 0x80000000u;
		m.header.splitIndex = i * 7919u;
		return std::vector<CRawMessage>{m};
	});
}

// Split messages of 180 fragments with the last one never sent, one id after
// another: past the bounds of reassembly per connection.
void SplitsThatNeverComplete(CAttackRun &run)
{
	CRawWirePeer peer("127.0.0.34", run.port);
	ASSERT_TRUE(peer.Connect(2000));
	const uint32_t kCount = 180;
	const std::vector<unsigned char> fragment(1400, 0xCD);
	Blast(peer, [&](CRawWirePeer &p, unsigned i) {
		CRawMessage m = p.Next(fragment, RELIABLE);
		m.header.split = true;
		m.header.splitId = uint16_t(i / (kCount - 1));
		m.header.splitCount = kCount;
		m.header.splitIndex = i % (kCount - 1);
		return std::vector<CRawMessage>{m};
	});
}

// Ordered messages on one channel after a hole that is never filled.
void HolesInAnOrderingChannel(CAttackRun &run)
{
	CRawWirePeer peer("127.0.0.35", run.port);
	ASSERT_TRUE(peer.Connect(2000));
	const std::vector<unsigned char> raw(200, ID_USER_PACKET_ENUM + 2);
	Blast(peer, [&](CRawWirePeer &p, unsigned i) {
		CRawMessage m = p.Next(raw, RELIABLE_ORDERED);
		m.header.channel = 7;
		m.header.orderingIndex = 1 + i * 2;
		return std::vector<CRawMessage>{m};
	});
}

const CAttack kAttacks[] = {
    {"UnjoinedRawMessagesAndCalls", 50, false, UnjoinedRawMessagesAndCalls},
    {"ThreeHundredJoinAtOnceAgainstFifty", 50, false, ThreeHundredJoinAtOnce},
    {"IdleConnectionsThatWouldFillTheServer", 6, false, IdleConnectionsFillTheServer},
    {"EmptyDatagrams", 50, false, EmptyDatagrams},
    {"JunkAtTheFastestRate", 50, false, JunkAtTheFastestRate},
    {"OpenConnectionFloodFromManyPorts", 50, false, OpenConnectionFlood},
    {"WrongPasswordFlood", 50, true, WrongPasswordFlood},
    {"ForgedNoticesFromAConnectedPeer", 50, false, ForgedNoticesFromAConnectedPeer},
    {"AckRangeOfEverything", 50, false, AckRangeOfEverything},
    {"SplitCountOfTwoToTheThirtyOne", 50, false, SplitCountOfTwoToTheThirtyOne},
    {"SplitsThatNeverComplete", 50, false, SplitsThatNeverComplete},
    {"HolesInAnOrderingChannel", 50, false, HolesInAnOrderingChannel},
};

class Attack : public ::testing::TestWithParam<CAttack>
{
};

} // namespace

TEST_P(Attack, ChatEchoesWithinASecondAndMemoryStaysBounded)
{
	long peakKb = RunAgainstAChattingPlayer(GetParam(), kPassword);
#ifndef YOX_ATTACKS_SANITIZED
	EXPECT_LT(peakKb, kMaxResidentKb);
#else
	(void)peakKb;
#endif
}

INSTANTIATE_TEST_SUITE_P(OnTheWire, Attack, ::testing::ValuesIn(kAttacks), AttackName);
