#ifndef YOX_TESTS_RELIABILITYLINK_H
#define YOX_TESTS_RELIABILITYLINK_H

// Two reliability layers joined by an in-memory network on a simulated
// clock, for the reliability tests. Each side has a cycle period: at each of
// its cycles it reads every datagram that has arrived (its socket buffer) and
// then sends what Update produces. The network can lose, duplicate and delay
// datagrams, from a seeded generator so every run is the same.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "net/reliability/ReliabilityLayer.h"
#include "net/wire/Datagram.h"

typedef std::vector<unsigned char> Bytes;

// xorshift32: the same sequence on every platform.
class CTestRandom
{
public:
	explicit CTestRandom(uint32_t seed) : state(seed ? seed : 1) {}
	uint32_t Next()
	{
		state ^= state << 13;
		state ^= state >> 17;
		state ^= state << 5;
		return state;
	}
	uint32_t Below(uint32_t n) { return n ? Next() % n : 0; }

private:
	uint32_t state;
};

struct CImpairment
{
	unsigned int lossPercent = 0;
	unsigned int duplicatePercent = 0;
	RakNetTime latency = 0;
	RakNetTime jitter = 0; // extra delay of 0..jitter ms, which reorders
};

struct CArrival
{
	RakNetTime at;
	Bytes bytes;
};

struct CEndpoint
{
	CEndpoint(RakNetTime created, RakNetTime start, RakNetTime cycle) : layer(created), period(cycle), nextCycle(start)
	{
	}

	CReliabilityLayer layer;
	RakNetTime period;
	RakNetTime nextCycle;
	std::vector<CArrival> inbox; // datagrams on their way here
	std::vector<CDeliveredMessage> received;
	std::vector<Bytes> sent; // every datagram this side sent
	size_t cycles = 0;
	size_t peakUnreadBytes = 0; // most bytes waiting at one read
};

// The datagrams of a batch, one by one.
inline std::vector<Bytes> SplitBatch(const CDatagramBatch &batch)
{
	std::vector<Bytes> out;
	size_t offset = 0;
	for (uint16_t length : batch.lengths)
	{
		out.push_back(Bytes(batch.bytes.begin() + offset, batch.bytes.begin() + offset + length));
		offset += length;
	}
	return out;
}

inline std::vector<Datagram::CMessageHeader> HeadersIn(const Bytes &datagram)
{
	std::vector<Datagram::CMessageHeader> out;
	Datagram::CDatagramReader reader(datagram.data(), datagram.size());
	Datagram::CMessageHeader header;
	const unsigned char *payload = nullptr;
	while (reader.NextMessage(header, payload))
		out.push_back(header);
	return out;
}

inline std::vector<Datagram::CAckRange> AcksIn(const Bytes &datagram)
{
	std::vector<Datagram::CAckRange> out;
	Datagram::CDatagramReader reader(datagram.data(), datagram.size());
	Datagram::CAckRange range;
	while (reader.NextRange(range))
		out.push_back(range);
	return out;
}

class CLink
{
public:
	// Layers made at created; the clock starts at start.
	CLink(RakNetTime created, RakNetTime start, RakNetTime periodA, RakNetTime periodB, uint32_t seed = 1)
	    : a(created, start, periodA), b(created, start, periodB), now(start), random(seed)
	{
	}

	// One millisecond: each side whose cycle is due reads and updates.
	void Step()
	{
		Cycle(a, b, toB);
		Cycle(b, a, toA);
		++now;
	}
	void RunFor(RakNetTime ms)
	{
		for (RakNetTime i = 0; i < ms; ++i)
			Step();
	}
	// Steps until done() holds, at most limit ms; false if it never did.
	bool RunUntil(const std::function<bool()> &done, RakNetTime limit)
	{
		for (RakNetTime i = 0; i < limit; ++i)
		{
			if (done())
				return true;
			Step();
		}
		return done();
	}
	bool Idle() const { return !a.layer.HasWork() && !b.layer.HasWork() && a.inbox.empty() && b.inbox.empty(); }

	CEndpoint a;
	CEndpoint b;
	CImpairment toA;
	CImpairment toB;
	RakNetTime now;

private:
	void Cycle(CEndpoint &self, CEndpoint &peer, const CImpairment &impairment)
	{
		if (now != self.nextCycle)
			return;
		self.nextCycle = now + self.period;
		++self.cycles;
		Read(self);
		CDatagramBatch batch;
		self.layer.Update(now, batch);
		self.layer.CheckInvariants();
		for (Bytes &datagram : SplitBatch(batch))
		{
			self.sent.push_back(datagram);
			if (random.Below(100) < impairment.lossPercent)
				continue;
			unsigned int copies = random.Below(100) < impairment.duplicatePercent ? 2 : 1;
			for (unsigned int i = 0; i < copies; ++i)
				peer.inbox.push_back(
				    CArrival{now + impairment.latency + random.Below(impairment.jitter + 1), datagram});
		}
	}

	void Read(CEndpoint &self)
	{
		std::stable_sort(self.inbox.begin(), self.inbox.end(),
		                 [](const CArrival &x, const CArrival &y) { return x.at < y.at; });
		size_t due = 0;
		size_t bytes = 0;
		while (due < self.inbox.size() && self.inbox[due].at <= now)
			bytes += self.inbox[due++].bytes.size();
		self.peakUnreadBytes = std::max(self.peakUnreadBytes, bytes);
		for (size_t i = 0; i < due; ++i)
			self.layer.OnDatagram(self.inbox[i].bytes.data(), self.inbox[i].bytes.size(), now, self.received);
		self.inbox.erase(self.inbox.begin(), self.inbox.begin() + due);
	}

	CTestRandom random;
};

// A payload that says which message it is: a u32 id, then bytes derived
// from it.
// The type a message sent as `sent` may arrive with: its own, or for an
// unreliable type the reliable twin that carries a datagram's acknowledgement
// when the datagram has no reliable message.
inline bool ArrivesAs(PacketReliability got, PacketReliability sent)
{
	if (got == sent)
		return true;
	return (sent == UNRELIABLE && got == RELIABLE) || (sent == UNRELIABLE_SEQUENCED && got == RELIABLE_SEQUENCED);
}

inline Bytes NumberedPayload(uint32_t id, size_t bytes)
{
	Bytes out(std::max<size_t>(bytes, 4));
	for (size_t i = 0; i < out.size(); ++i)
		out[i] = static_cast<unsigned char>(id * 31 + i * 7);
	for (size_t i = 0; i < 4; ++i)
		out[i] = static_cast<unsigned char>(id >> (8 * i));
	return out;
}

// A fresh peer's first reliable message, read by each of the layers at now,
// so that an ack waits in each; the messages they delivered.
inline std::vector<CDeliveredMessage> ReadPeersHello(std::initializer_list<CReliabilityLayer *> readers, RakNetTime now)
{
	CReliabilityLayer peer(0);
	Bytes hello = NumberedPayload(1, 12);
	peer.Send(hello.data(), BitSize_t(hello.size() * 8), RELIABLE_ORDERED, 0, now);
	CDatagramBatch batch;
	peer.Update(now, batch);
	std::vector<CDeliveredMessage> delivered;
	for (const Bytes &datagram : SplitBatch(batch))
		for (CReliabilityLayer *reader : readers)
			reader->OnDatagram(datagram.data(), datagram.size(), now, delivered);
	return delivered;
}

inline uint32_t PayloadId(const CDeliveredMessage &message)
{
	uint32_t id = 0;
	for (size_t i = 0; i < 4 && i < message.data.size(); ++i)
		id |= uint32_t(message.data[i]) << (8 * i);
	return id;
}

// The relay's load on 100 connections: each 5-ms cycle every connection
// gets 15 messages of 58 bytes and one Update, and a peer layer per
// connection reads them and acknowledges.
class CRelayLoad
{
public:
	static constexpr int kConnections = 100;

	explicit CRelayLoad(RakNetTime start) : payload(NumberedPayload(5, 58)), now(start)
	{
		for (int i = 0; i < kConnections; ++i)
		{
			servers.emplace_back(new CReliabilityLayer(0));
			clients.emplace_back(new CReliabilityLayer(0));
		}
	}

	// Runs cycles. The server side (sends, updates, reading acks) is timed,
	// and *serverSide, when given, is true while it runs.
	void Run(int cycles, bool *serverSide = nullptr)
	{
		for (int cycle = 0; cycle < cycles; ++cycle, now += 5)
			for (int c = 0; c < kConnections; ++c)
			{
				ServerSide(serverSide, [&] {
					batch.Clear();
					for (int m = 0; m < 15; ++m, ++messages)
						servers[c]->Send(payload.data(), 58 * 8, UNRELIABLE_SEQUENCED, 0, now);
					servers[c]->Update(now, batch);
				});
				Deliver(batch, *clients[c]);
				arrived += delivered.size();
				acks.Clear();
				clients[c]->Update(now, acks);
				ServerSide(serverSide, [&] { Deliver(acks, *servers[c]); });
			}
	}

	std::vector<std::unique_ptr<CReliabilityLayer>> servers, clients;
	Bytes payload;
	CDatagramBatch batch, acks;
	std::vector<CDeliveredMessage> delivered;
	RakNetTime now;
	double seconds = 0;
	size_t messages = 0;
	size_t arrived = 0;

private:
	template <class F> void ServerSide(bool *flag, F work)
	{
		auto begin = std::chrono::steady_clock::now();
		if (flag)
			*flag = true;
		work();
		if (flag)
			*flag = false;
		seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
	}
	void Deliver(const CDatagramBatch &from, CReliabilityLayer &to)
	{
		delivered.clear();
		size_t offset = 0;
		for (uint16_t length : from.lengths)
		{
			to.OnDatagram(&from.bytes[offset], length, now, delivered);
			offset += length;
		}
	}
};

#endif
