// The connection handshake before a slot exists, driven in process: a
// request is answered with a challenge and costs nothing; only the
// acknowledgement that returns the challenge's cookie from the same address
// and port takes a slot, counts a wrong password or gets the outcome.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "net/MessageIdentifiers.h"
#include "net/peer/PasswordGuard.h"
#include "net/peer/PeerHost.h"
#include "net/peer/PeerHostDriver.h"
#include "net/peer/SourceCookies.h"
#include "net/wire/ConnectionWire.h"
#include "net/wire/Datagram.h"

namespace
{

SystemAddress Loopback(uint8_t last, uint16_t port)
{
	return SystemAddress{htonl(0x7F000000u | last), port};
}

// A datagram that carries one message, or none; what a host's answer held.
struct CAnswer
{
	bool present = false;
	uint32_t sendTime = 0;
	bool acks = false;
	uint32_t number = 0;
	std::vector<unsigned char> message;
};

std::vector<unsigned char> RequestDatagram(const std::string &password, RakNetTime sendTime)
{
	RakNet::BitStream request;
	ConnectionWire::WriteConnectionRequest(request, reinterpret_cast<const unsigned char *>(password.data()),
	                                       password.size());
	Datagram::CMessageHeader header = Datagram::CMessageHeader();
	header.reliability = RELIABLE;
	header.bits = BitSize_t(request.GetNumberOfBitsUsed());
	Datagram::CDatagramWriter writer;
	writer.Begin(sendTime);
	writer.Add(header, request.GetData());
	size_t length = 0;
	const unsigned char *bytes = writer.Finish(length);
	return std::vector<unsigned char>(bytes, bytes + length);
}

// An acknowledgement of our message 0 (or another) with this echo time, as a
// 3.25 client sends it after a challenge.
std::vector<unsigned char> AckDatagram(uint32_t echo, uint32_t acknowledged = 0)
{
	Datagram::CAckRange range = {acknowledged, acknowledged};
	Datagram::CDatagramWriter writer;
	writer.Begin(5000, echo, &range, 1);
	size_t length = 0;
	const unsigned char *bytes = writer.Finish(length);
	return std::vector<unsigned char>(bytes, bytes + length);
}

// A host of four places on a clock of its own.
struct CHandshakeHost
{
	CPeerHost host{nullptr};
	RakNetTime now = 1000;

	explicit CHandshakeHost(const std::string &password = "")
	{
		host.SetMaximumIncoming(4);
		host.SetPassword(password.data(), int(password.size()));
		CPeerHostDriver::Start(host, 4);
	}

	// The first message of what the host sends to `to` for this datagram.
	CAnswer Feed(const std::vector<unsigned char> &datagram, const SystemAddress &from)
	{
		COutgoingBatch out;
		CPeerHostDriver::Datagram(host, datagram.data(), datagram.size(), from, now, out);
		CPeerHostDriver::Cycle(host, now, out);
		CPeerHostDriver::CheckInvariants(host);
		CAnswer answer;
		size_t offset = 0;
		for (size_t i = 0; i < out.lengths.size() && !answer.present; offset += out.lengths[i], i++)
		{
			if (!(out.to[i] == from))
				continue;
			Datagram::CDatagramReader reader(out.bytes.data() + offset, out.lengths[i]);
			answer.acks = reader.HasAcks();
			Datagram::CMessageHeader header;
			const unsigned char *payload = nullptr;
			if (!reader.HasMessages())
				continue;
			answer.sendTime = reader.SendTime();
			if (!reader.NextMessage(header, payload))
				continue;
			answer.present = true;
			answer.number = header.number;
			answer.message.assign(payload, payload + Datagram::BytesOfBits(header.bits));
		}
		return answer;
	}

	// The request, then the acknowledgement of its challenge; the outcome
	// (or the refusal that came at once).
	CAnswer Connect(const SystemAddress &from, const std::string &password)
	{
		CAnswer challenge = Feed(RequestDatagram(password, now), from);
		if (challenge.message != std::vector<unsigned char>{ID_DETECT_LOST_CONNECTIONS})
			return challenge;
		return Feed(AckDatagram(challenge.sendTime), from);
	}

	size_t UsedSlots()
	{
		std::vector<CDrivenSlot> slots;
		CPeerHostDriver::Slots(host, slots);
		size_t used = 0;
		for (const CDrivenSlot &s : slots)
			used += s.used;
		return used;
	}

	std::vector<CDrivenReceived> Received()
	{
		std::vector<CDrivenReceived> received;
		CPeerHostDriver::TakeReceived(host, received);
		return received;
	}
};

} // namespace

TEST(SourceCookies, OnlyTheSameSourceWithinTwoEpochsGetsItsFlagBack)
{
	CSourceCookies cookies(1, 2);
	const SystemAddress source = Loopback(9, 40000);
	const RakNetTime made = 100000;
	for (bool flag : {false, true})
	{
		uint32_t cookie = cookies.Make(source, flag, made);
		EXPECT_EQ(cookies.Check(source, cookie, made), flag ? 1 : 0);
		EXPECT_EQ(cookies.Check(source, cookie, made + CSourceCookies::kEpochMs), flag ? 1 : 0);
		EXPECT_EQ(cookies.Check(source, cookie, made + 2 * CSourceCookies::kEpochMs), -1) << "valid too long";
		EXPECT_EQ(cookies.Check(Loopback(9, 40001), cookie, made), -1) << "another port";
		EXPECT_EQ(cookies.Check(Loopback(10, 40000), cookie, made), -1) << "another address";
		EXPECT_EQ(cookies.Check(source, cookie ^ 1, made), -1) << "the other flag";
		EXPECT_EQ(CSourceCookies(1, 3).Check(source, cookie, made), -1) << "another key";
	}
	// The clock's wrap changes nothing.
	const RakNetTime beforeWrap = 0xFFFFFFFFu - 10;
	EXPECT_EQ(cookies.Check(source, cookies.Make(source, true, beforeWrap), beforeWrap + 100), 1);
	// Guesses: about one in two billion passes.
	std::mt19937 random(5);
	int passed = 0;
	for (int i = 0; i < 100000; i++)
		passed += cookies.Check(source, uint32_t(random()), made) >= 0;
	EXPECT_EQ(passed, 0);
}

TEST(StatelessHandshake, ARequestIsAnsweredWithAChallengeAndTakesNothing)
{
	CHandshakeHost h;
	const SystemAddress client = Loopback(5, 40000);
	CAnswer challenge = h.Feed(RequestDatagram("", h.now), client);
	ASSERT_TRUE(challenge.present);
	EXPECT_FALSE(challenge.acks) << "the request was acknowledged: a lost proof would strand the client";
	EXPECT_EQ(challenge.number, 0u);
	EXPECT_EQ(challenge.message, std::vector<unsigned char>{ID_DETECT_LOST_CONNECTIONS});
	EXPECT_EQ(h.UsedSlots(), 0u);
	EXPECT_TRUE(h.Received().empty());

	// Echoes that are not the cookie, or not from its source, or that do
	// not acknowledge the challenge, do nothing.
	EXPECT_FALSE(h.Feed(AckDatagram(challenge.sendTime + 2), client).present);
	EXPECT_FALSE(h.Feed(AckDatagram(challenge.sendTime, 1), client).present);
	EXPECT_FALSE(h.Feed(AckDatagram(challenge.sendTime), Loopback(5, 40001)).present);
	EXPECT_FALSE(h.Feed(AckDatagram(challenge.sendTime), Loopback(6, 40000)).present);
	EXPECT_EQ(h.UsedSlots(), 0u);

	CAnswer accept = h.Feed(AckDatagram(challenge.sendTime), client);
	ASSERT_TRUE(accept.present);
	EXPECT_EQ(accept.number, 1u) << "the challenge's number taken twice";
	ConnectionWire::CAccept fields;
	ASSERT_TRUE(ConnectionWire::ReadAccept(accept.message.data(), accept.message.size(), fields));
	EXPECT_EQ(fields.index, SystemIndex(0));
	EXPECT_FALSE(accept.acks) << "acknowledged with an echo time the client never sent";
	EXPECT_EQ(h.UsedSlots(), 1u);
	std::vector<CDrivenReceived> received = h.Received();
	ASSERT_EQ(received.size(), 1u);
	EXPECT_EQ(received[0].notice, ID_NEW_INCOMING_CONNECTION);
	EXPECT_EQ(h.host.LastPing(client), -1) << "the cookie was read as a time";
}

// The outcome waits for the proof, in the order banned, wrong password,
// full; a wrong password counts only then, so forged guesses block nobody.
TEST(StatelessHandshake, OutcomesAndCountsWaitForTheProof)
{
	CHandshakeHost h("secret");
	const SystemAddress guesser = Loopback(7, 1000);
	for (uint16_t port = 2000; port < 2000 + 3 * CPasswordGuard::kLimit; port++)
	{
		CAnswer challenge = h.Feed(RequestDatagram("wrong", h.now), Loopback(7, port));
		ASSERT_TRUE(challenge.present);
		EXPECT_EQ(challenge.message[0], ID_DETECT_LOST_CONNECTIONS) << "a guess answered before its proof";
	}
	EXPECT_EQ(h.Connect(guesser, "secret").message[0], ID_CONNECTION_REQUEST_ACCEPTED) << "locked out by guesses";

	for (unsigned i = 0; i < CPasswordGuard::kLimit; i++)
		EXPECT_EQ(h.Connect(Loopback(8, uint16_t(3000 + i)), "wrong").message,
		          std::vector<unsigned char>{ID_INVALID_PASSWORD});
	// Refused unchecked, also at once without a challenge.
	EXPECT_EQ(h.Connect(Loopback(8, 4000), "secret").message, std::vector<unsigned char>{ID_INVALID_PASSWORD});
	CAnswer atOnce = h.Feed(RequestDatagram("secret", h.now), Loopback(8, 4001));
	EXPECT_EQ(atOnce.message, std::vector<unsigned char>{ID_INVALID_PASSWORD});
	EXPECT_TRUE(atOnce.acks);

	// A ban made between the challenge and its proof holds.
	CAnswer challenge = h.Feed(RequestDatagram("secret", h.now), Loopback(9, 5000));
	h.host.Ban("127.0.0.9", 0);
	CAnswer banned = h.Feed(AckDatagram(challenge.sendTime), Loopback(9, 5000));
	EXPECT_EQ(banned.message, std::vector<unsigned char>{ID_CONNECTION_BANNED});
	EXPECT_EQ(banned.number, 1u);
	EXPECT_EQ(h.UsedSlots(), 1u);
}

// Proofs that arrive together for more than the free places: the first get
// in, the rest are told the server is full, each with its own index.
TEST(StatelessHandshake, ProofsBeyondTheFreePlacesAreRefusedFull)
{
	CHandshakeHost h;
	std::vector<CAnswer> challenges;
	for (uint16_t port = 0; port < 6; port++)
		challenges.push_back(h.Feed(RequestDatagram("", h.now), Loopback(20, uint16_t(6000 + port))));
	std::vector<int> indices;
	int full = 0;
	for (uint16_t port = 0; port < 6; port++)
	{
		CAnswer outcome = h.Feed(AckDatagram(challenges[port].sendTime), Loopback(20, uint16_t(6000 + port)));
		ASSERT_TRUE(outcome.present);
		ConnectionWire::CAccept fields;
		if (ConnectionWire::ReadAccept(outcome.message.data(), outcome.message.size(), fields))
			indices.push_back(fields.index);
		full += outcome.message == std::vector<unsigned char>{ID_NO_FREE_INCOMING_CONNECTIONS};
	}
	EXPECT_EQ(indices, (std::vector<int>{0, 1, 2, 3}));
	EXPECT_EQ(full, 2);
	// A proof that comes again finds the connection it made.
	EXPECT_FALSE(h.Feed(AckDatagram(challenges[0].sendTime), Loopback(20, 6000)).present);
	EXPECT_EQ(h.UsedSlots(), 4u);
}
