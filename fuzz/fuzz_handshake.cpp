// The peer host's handling of datagrams from several source addresses, in
// process through CPeerHostDriver (no socket, no network thread): offline
// messages, connection requests with and without the password, the
// connection layer's own messages inside connections, floods from new ports
// and datagrams of one address replayed from another, while time passes.
//
// Eight sources play clients, each with a reliability layer of its own from
// its first connection request on; the layer acknowledges the host's
// challenge, and an answering one sends its new-incoming on an accept and
// answers pings, as a 3.25 client does. They are
// 127.0.0.1-2 (three ports each), 127.0.0.3 and 127.0.0.4; floods come from
// new ports of 127.0.0.5 and 127.0.0.6.
//
// Input: [u8 setup][u32 start time] then steps, each [u8 control][operands].
// setup: bits 0-1 the connection limit less 1; bits 2-3 how many fewer
// incoming connections are allowed (at least one); bit 4 a password; bit 5
// 127.0.0.4 banned; bits 6-7 the ping response (0, 1, 100 or 399 bytes).
// Control bits 3-7 advance the clock, the host cycling at least every
// 500 ms meanwhile (0-15: 10 ms each, 16-23: 1 s each, 24-31: 6 s each);
// bits 0-2 pick the step (s is a source, 0-7):
// 0 an offline datagram [u8 s | kind << 3][u8 x], see Offline;
// 1 a connection request [u8 s | mode << 3], see Request;
// 2 a message inside the connection [u8 s | form << 3][u8 id][u8 body], see
//   Inside;
// 3 an exchange: the host cycles, every source hears it and answers
//   [u8 host's drops][u8 sources' drops] (bit i: the i-th datagram mod 8);
// 4 raw bytes [u8 s][u8 length][bytes];
// 5 one of the source's last datagrams again from another source, or from
//   another port of its own IP [u8 s | other << 3][u8 back];
// 6 a flood of up to 32 datagrams from new ports [u8 kind | count << 3];
// 7 a burst of up to 64 messages inside the connection [u8 s | kind << 3]
//   [u8 count], see Burst.
//
// Checked: a datagram changes no slot but its sender's and tells the
// program nothing about another address; the host sends only to addresses
// it heard from, datagrams within size, and only the offline answers it has;
// the program hears of a connection only from an address that offered the
// password, hears no notice that only a connecting client may hear, and
// gets no message of the connection layer, time-stamped or not; slots,
// indices and the address lookup agree (and the host's invariants hold,
// those of its connections' layers too), the incoming limit holds, every
// connection's queues and its announced call indices stay within their
// bounds; no slot outlives 12 s of its address's silence; and the right
// password is refused only once its IP has had its limit of wrong ones
// refused, so forged guesses (floods that never answer) lock nobody out.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz/support/FuzzInput.h"
#include "net/MessageIdentifiers.h"
#include "net/peer/PasswordGuard.h"
#include "net/peer/PeerHost.h"
#include "net/peer/PeerHostDriver.h"
#include "net/reliability/ReliabilityLayer.h"
#include "net/wire/ConnectionWire.h"
#include "net/wire/Datagram.h"
#include "net/wire/RpcWire.h"

namespace
{

typedef std::vector<unsigned char> CBytes;

void Fail(const char *what)
{
	std::fprintf(stderr, "handshake: %s\n", what);
	std::abort();
}

const unsigned int kSources = 8;
const RakNetTime kTimeoutMs = 3000;
const RakNetTime kCycleMs = 500;
const RakNetTime kSilenceLimitMs = 12000;
const char kPassword[] = "secret";

SystemAddress Address(unsigned int ip, uint16_t port)
{
	SystemAddress a;
	a.binaryAddress = htonl(0x7F000000u | ip);
	a.port = port;
	return a;
}

SystemAddress SourceAddress(unsigned int source)
{
	const unsigned int kIps[kSources] = {1, 1, 1, 2, 2, 2, 3, 4};
	return Address(kIps[source], uint16_t(40000 + source % 3));
}

uint64_t Key(const SystemAddress &a)
{
	return uint64_t(a.binaryAddress) << 16 | a.port;
}

// What the host may pass on to the program: calls, time stamps, the master
// list's reply and the program's own identifiers.
bool IsForProgram(unsigned char id)
{
	const unsigned char kLastLayerId = 27;
	return id == ID_RPC || id == ID_TIMESTAMP || id == ID_DOWNLOAD_PROGRESS || id > kLastLayerId;
}

CBytes Bytes(const RakNet::BitStream &stream)
{
	return CBytes(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
}

// The one datagram of a client's connection request: message number 0,
// reliable, as a 3.25 client's first datagram.
CBytes RequestDatagram(const std::string &password, RakNetTime now)
{
	RakNet::BitStream request;
	ConnectionWire::WriteConnectionRequest(request, reinterpret_cast<const unsigned char *>(password.data()),
	                                       password.size());
	Datagram::CMessageHeader header = Datagram::CMessageHeader();
	header.reliability = RELIABLE;
	header.bits = request.GetNumberOfBitsUsed();
	Datagram::CDatagramWriter writer;
	writer.Begin(now);
	writer.Add(header, request.GetData());
	size_t length = 0;
	const unsigned char *bytes = writer.Finish(length);
	return CBytes(bytes, bytes + length);
}

struct CSource
{
	SystemAddress address;
	std::unique_ptr<CReliabilityLayer> layer;
	bool answers = true;
	// Whether its layer has sent a request without the password since it
	// began (a message of its own or a fragment): an answer to that may
	// still be on its way.
	bool offeredWrong = false;
	SystemAddress server = Address(1, 7777);
	std::deque<CBytes> sent; // the last few datagrams, for replays
};

class CSession
{
public:
	CSession(uint8_t setup, RakNetTime start);
	void Step(CFuzzInput &in);

private:
	void AdvanceBy(RakNetTime ms);
	void Cycle(uint8_t drops);
	void NoteOffer(const SystemAddress &from, const CBytes &datagram);
	void Feed(const SystemAddress &from, const CBytes &datagram);
	void Route(uint8_t drops);
	void Hear(CSource &source, const unsigned char *data, size_t length);
	void Answer(CSource &source, const CDeliveredMessage &m);
	void Flush(CSource &source, uint8_t drops);
	CReliabilityLayer &Layer(CSource &source);
	void Send(CSource &source, const CBytes &message, PacketReliability reliability);
	void CheckReceived(const SystemAddress *only);
	void CheckRefusal(const SystemAddress &to, const unsigned char *data, size_t length);
	void CheckState();

	void Offline(CFuzzInput &in);
	void Request(CFuzzInput &in);
	void Inside(CFuzzInput &in);
	CBytes Body(CSource &source, unsigned char id, unsigned int kind, uint8_t body);
	void Replay(CFuzzInput &in);
	void Flood(CFuzzInput &in);
	CBytes Forged(unsigned int i, SystemAddress &from);
	void Burst(CFuzzInput &in);

	RakNetTime now;
	CPeerHost host{nullptr};
	unsigned short limit;
	unsigned short incoming;
	std::string password;
	CSource sources[kSources];
	std::map<uint64_t, RakNetTime> heard;
	std::set<uint64_t> offeredPassword;
	// When the host refused a wrong password, per IP: only these may block
	// an IP; forged guesses never can.
	std::map<uint32_t, std::deque<RakNetTime>> refusedWrong;
	// Addresses that another source's datagram was replayed from: their
	// layer acknowledges whatever challenge comes, so a replayed wrong
	// request is proven in their name (as on the wire, where whoever knows a
	// connecting client's address and port can do the same).
	std::set<uint64_t> replayedTo;
	uint16_t floodPort = 20000;
	uint32_t serial = 0;

	COutgoingBatch out;
	std::vector<CDrivenSlot> before;
	std::vector<CDrivenSlot> after;
	std::vector<CDrivenIndex> indices;
	std::vector<uint64_t> addresses;
	std::vector<CDrivenReceived> received;
	std::vector<CDeliveredMessage> delivered;
};

CSession::CSession(uint8_t setup, RakNetTime start) : now(start)
{
	limit = (setup & 3) + 1;
	unsigned int fewer = (setup >> 2) & 3;
	incoming = fewer < limit ? limit - fewer : 1;
	if (setup & 0x10)
		password = kPassword;
	host.SetPassword(password.data(), int(password.size()));
	host.SetMaximumIncoming(incoming);
	host.SetTimeout(kTimeoutMs);
	const unsigned int kResponses[4] = {0, 1, 100, 399};
	std::string response(kResponses[setup >> 6], 'r');
	host.SetPingResponse(response.data(), unsigned(response.size()));
	if (setup & 0x20)
		host.Ban("127.0.0.4", 0);
	CPeerHostDriver::Start(host, limit);
	for (unsigned int i = 0; i < kSources; ++i)
		sources[i].address = SourceAddress(i);
}

// The host cycles as its thread would, at least every kCycleMs.
void CSession::AdvanceBy(RakNetTime ms)
{
	if (ms == 0)
		return;
	RakNetTime cycles = (ms + kCycleMs - 1) / kCycleMs;
	for (RakNetTime i = 0; i < cycles; ++i)
	{
		now += i + 1 < cycles ? ms / cycles : ms - (cycles - 1) * (ms / cycles);
		Cycle(0);
	}
}

void CSession::Cycle(uint8_t drops)
{
	out.Clear();
	CPeerHostDriver::Cycle(host, now, out);
	CheckReceived(nullptr);
	Route(drops);
	CPeerHostDriver::Slots(host, after);
	CheckState();
	for (const CDrivenSlot &s : after)
	{
		if (!s.used)
			continue;
		auto last = heard.find(Key(s.address));
		if (last == heard.end())
			Fail("a slot for an address never heard from");
		if (now - last->second > kSilenceLimitMs)
			Fail("a slot outlived its address's silence");
	}
}

bool SameSlot(const CDrivenSlot &a, const CDrivenSlot &b)
{
	return a.used == b.used && a.state == b.state && a.address == b.address && a.index == b.index &&
	       a.lastReceive == b.lastReceive && a.queuedBytes == b.queuedBytes && a.heldBytes == b.heldBytes &&
	       a.announcedCalls == b.announcedCalls;
}

// A datagram that carries a connection request with the password, whoever
// made it, lets its source be accepted. A first fragment that starts like a
// request counts too: what it completes is not followed here.
void CSession::NoteOffer(const SystemAddress &from, const CBytes &datagram)
{
	Datagram::CDatagramReader reader(datagram.data(), datagram.size());
	Datagram::CMessageHeader header;
	const unsigned char *payload = nullptr;
	while (reader.NextMessage(header, payload))
	{
		const unsigned char *offered = nullptr;
		size_t offeredLength = 0;
		size_t length = Datagram::BytesOfBits(header.bits);
		bool offers = header.split
		                  ? header.splitIndex == 0 && payload[0] == ID_CONNECTION_REQUEST
		                  : ConnectionWire::ReadConnectionRequest(payload, length, offered, offeredLength) &&
		                        std::string(reinterpret_cast<const char *>(offered), offeredLength) == password;
		if (offers)
			offeredPassword.insert(Key(from));
		bool request = header.split ? header.splitIndex == 0 && payload[0] == ID_CONNECTION_REQUEST
		                            : length > 0 && payload[0] == ID_CONNECTION_REQUEST;
		for (CSource &source : sources)
			if (source.address == from && request && (header.split || !offers))
				source.offeredWrong = true;
	}
}

void CSession::Feed(const SystemAddress &from, const CBytes &datagram)
{
	heard[Key(from)] = now;
	NoteOffer(from, datagram);
	CPeerHostDriver::Slots(host, before);
	out.Clear();
	CPeerHostDriver::Datagram(host, datagram.data(), datagram.size(), from, now, out);
	CPeerHostDriver::Slots(host, after);
	for (size_t i = 0; i < after.size(); ++i)
	{
		if (before[i].used && before[i].address != from && !SameSlot(before[i], after[i]))
			Fail("a datagram changed another address's connection");
		if (!before[i].used && after[i].used && after[i].address != from)
			Fail("a datagram took a slot for another address");
	}
	CheckReceived(&from);
	Route(0);
	CheckState();
}

// The host's datagrams reach the sources they are for, but those the drop
// mask names; floods' addresses hear nothing.
void CSession::Route(uint8_t drops)
{
	COutgoingBatch batch;
	std::swap(batch, out);
	size_t offset = 0;
	for (size_t i = 0; i < batch.lengths.size(); ++i)
	{
		const unsigned char *data = batch.bytes.data() + offset;
		size_t length = batch.lengths[i];
		offset += length;
		if (length == 0 || length > Datagram::kMaxDatagramBytes)
			Fail("the host sent a datagram of no size or over the largest");
		if (!heard.count(Key(batch.to[i])))
			Fail("the host sent to an address that never sent to it");
		CheckRefusal(batch.to[i], data, length);
		if ((drops >> (i & 7)) & 1)
			continue;
		for (CSource &source : sources)
			if (source.address == batch.to[i])
				Hear(source, data, length);
	}
}

void CSession::Hear(CSource &source, const unsigned char *data, size_t length)
{
	if (ConnectionWire::Classify(data, length) != ConnectionWire::kDatagramOther)
	{
		const unsigned char id = data[0];
		bool answer = id == ID_OPEN_CONNECTION_REPLY || id == ID_ALREADY_CONNECTED ||
		              id == ID_NO_FREE_INCOMING_CONNECTIONS || id == ID_CONNECTION_BANNED || id == ID_PONG;
		if (!answer)
			Fail("the host sent an offline datagram that is no answer of a server");
		return;
	}
	if (!source.layer)
		return;
	delivered.clear();
	source.layer->OnDatagram(data, length, now, delivered);
	for (const CDeliveredMessage &m : delivered)
		Answer(source, m);
}

// What a 3.25 client does with the server's messages; an accept must
// answer a request that offered the password.
void CSession::Answer(CSource &source, const CDeliveredMessage &m)
{
	size_t length = Datagram::BytesOfBits(m.bits);
	ConnectionWire::CAccept accept;
	RakNetTime time = 0;
	if (ConnectionWire::ReadAccept(m.data.data(), length, accept))
	{
		if (!offeredPassword.count(Key(source.address)))
			Fail("an accept for a connection that never offered the password");
		if (accept.client != source.address || accept.index >= limit)
			Fail("an accept names another client or an index past the limit");
		source.server = accept.server;
		if (!source.answers)
			return;
		RakNet::BitStream incomingMessage;
		ConnectionWire::WriteNewIncoming(incomingMessage, ConnectionWire::CNewIncoming{source.server, source.address});
		Send(source, Bytes(incomingMessage), RELIABLE);
		RakNet::BitStream ping;
		ConnectionWire::WriteInternalPing(ping, now);
		Send(source, Bytes(ping), UNRELIABLE);
	}
	else if (source.answers && ConnectionWire::ReadInternalPing(m.data.data(), length, time))
	{
		RakNet::BitStream pong;
		ConnectionWire::WriteConnectedPong(pong, time, now);
		Send(source, Bytes(pong), UNRELIABLE);
	}
}

CReliabilityLayer &CSession::Layer(CSource &source)
{
	if (!source.layer)
		source.layer.reset(new CReliabilityLayer(now));
	return *source.layer;
}

void CSession::Send(CSource &source, const CBytes &message, PacketReliability reliability)
{
	if (!message.empty())
		Layer(source).Send(message.data(), BitSize_t(message.size() * 8), reliability, 0, now);
}

// What the source's layer sends now. Past the first 8 datagrams the rest
// are lost on the way (and resent by the layer), and a layer that has had
// no acknowledgement for 10 s gives up, as a client times out: a source
// that is never answered would otherwise resend more every step.
void CSession::Flush(CSource &source, uint8_t drops)
{
	const size_t kMaxDatagrams = 8;
	const RakNetTime kClientTimeoutMs = 10000;
	if (source.layer && source.layer->IsDead(now, kClientTimeoutMs))
		source.layer.reset();
	if (!source.layer)
		return;
	CDatagramBatch batch;
	source.layer->Update(now, batch);
	size_t offset = 0;
	for (size_t i = 0; i < batch.lengths.size() && i < kMaxDatagrams; ++i)
	{
		CBytes datagram(batch.bytes.begin() + offset, batch.bytes.begin() + offset + batch.lengths[i]);
		offset += batch.lengths[i];
		source.sent.push_back(datagram);
		if (source.sent.size() > 4)
			source.sent.pop_front();
		if (!((drops >> (i & 7)) & 1))
			Feed(source.address, datagram);
	}
}

// A wrong password refused counts against its IP; the right one may be
// refused only once the IP has had its limit of refused wrong ones (within
// the window and the block), never for guesses that nobody acknowledged.
void CSession::CheckRefusal(const SystemAddress &to, const unsigned char *data, size_t length)
{
	Datagram::CDatagramReader reader(data, length);
	Datagram::CMessageHeader header;
	const unsigned char *payload = nullptr;
	if (!reader.HasMessages() || !reader.NextMessage(header, payload) || header.bits != 8 ||
	    payload[0] != ID_INVALID_PASSWORD)
		return;
	for (CSource &source : sources)
	{
		if (source.address != to)
			continue;
		std::deque<RakNetTime> &times = refusedWrong[to.binaryAddress];
		while (!times.empty() && now - times.front() > CPasswordGuard::kWindowMs + CPasswordGuard::kBlockMs)
			times.pop_front();
		if (source.offeredWrong || replayedTo.count(Key(to)))
			times.push_back(now);
		else if (offeredPassword.count(Key(to)) && times.size() < CPasswordGuard::kLimit)
			Fail("the right password refused without enough refused wrong ones from its IP");
	}
}

// only: the address every message and notice must be about.
void CSession::CheckReceived(const SystemAddress *only)
{
	received.clear();
	CPeerHostDriver::TakeReceived(host, received);
	for (const CDrivenReceived &r : received)
	{
		if (only && r.address != *only)
			Fail("a datagram told the program about another address");
		if (r.index >= int(limit))
			Fail("the program heard of an index past the limit");
		if (r.notice == ID_NEW_INCOMING_CONNECTION)
		{
			if (r.index < 0 || !offeredPassword.count(Key(r.address)))
				Fail("a connection accepted that never offered the password");
			continue;
		}
		if (r.notice == ID_DISCONNECTION_NOTIFICATION || r.notice == ID_CONNECTION_LOST)
			continue;
		if (r.notice)
			Fail("the program of a server heard a notice only a connecting client hears");
		if (r.data.empty() || Datagram::BytesOfBits(r.bits) != r.data.size() || r.index < 0)
			Fail("a message reached the program without its bytes or its connection");
		if (!IsForProgram(r.data[0]))
			Fail("a message of the connection layer reached the program");
		if (r.data[0] == ID_TIMESTAMP && r.data.size() > RpcWire::kTimestampSize &&
		    !IsForProgram(r.data[RpcWire::kTimestampSize]))
			Fail("a time-stamped message of the connection layer reached the program");
	}
}

// Over the slots as after holds them, and the host's own invariants.
void CSession::CheckState()
{
	CPeerHostDriver::CheckInvariants(host);
	CPeerHostDriver::Indices(host, indices);
	addresses.clear();
	for (size_t i = 0; i < after.size(); ++i)
	{
		const CDrivenSlot &s = after[i];
		if (!s.used)
			continue;
		addresses.push_back(Key(s.address));
		if (s.queuedBytes > CReliabilityLayer::kMaxQueuedBytes ||
		    s.heldBytes > COrderingChannels::kMaxHeldBytes + CSplitAssembler::kMaxBufferedBytes)
			Fail("a connection's queues passed their bounds");
		// A peer has at most this many handlers to announce.
		if (s.announcedCalls > RpcWire::kNoIndex)
			Fail("a connection keeps more call indices than there are");
		if (s.index >= 0 && (size_t(s.index) >= indices.size() || !indices[size_t(s.index)].taken ||
		                     indices[size_t(s.index)].slot != int(i) || indices[size_t(s.index)].address != s.address))
			Fail("a slot and its index disagree");
	}
	std::sort(addresses.begin(), addresses.end());
	if (std::adjacent_find(addresses.begin(), addresses.end()) != addresses.end())
		Fail("two slots for one address");
	if (CPeerHostDriver::AddressEntries(host) != addresses.size())
		Fail("the address lookup and the slots disagree");
	unsigned int incomingTaken = 0;
	for (size_t i = 0; i < indices.size(); ++i)
	{
		const CDrivenIndex &e = indices[i];
		incomingTaken += e.taken && e.incoming;
		if (e.taken && e.slot >= 0 && (size_t(e.slot) >= after.size() || after[size_t(e.slot)].index != int(i)))
			Fail("an index and its slot disagree");
	}
	if (incomingTaken > incoming)
		Fail("more incoming connections than allowed");
}

// kind: 0-1 a server-browser ping (1, 2), 2 the open request, 3 an open
// request with a second byte other than 0, 4 an open reply, 5 a refusal
// (x picks which), 6 one byte x, 7 an out-of-band message, 8 an
// advertisement, 9 a pong, 10-11 a ping a byte short or long, 12 [0][0],
// else [x][0].
void CSession::Offline(CFuzzInput &in)
{
	uint8_t v = in.U8();
	uint8_t x = in.U8();
	CSource &source = sources[v & 7];
	unsigned int kind = v >> 3;
	const unsigned char *magic = ConnectionWire::kOfflineMagic;
	RakNet::BitStream ping;
	ConnectionWire::WritePing(ping, kind == 1, RakNetTime(x) * 1000);
	CBytes datagram;
	switch (kind)
	{
	case 0:
	case 1:
		datagram = Bytes(ping);
		break;
	case 2:
	case 3:
		datagram = {ID_OPEN_CONNECTION_REQUEST, static_cast<unsigned char>(kind == 2 ? 0 : x | 1)};
		break;
	case 4:
		datagram = {ID_OPEN_CONNECTION_REPLY, 0};
		break;
	case 5:
	{
		const unsigned char kRefusals[4] = {ID_CONNECTION_ATTEMPT_FAILED, ID_ALREADY_CONNECTED,
		                                    ID_NO_FREE_INCOMING_CONNECTIONS, ID_CONNECTION_BANNED};
		datagram = {kRefusals[x & 3], 0};
		break;
	}
	case 6:
		datagram = {x};
		break;
	case 7:
	case 8:
		datagram = {kind == 7 ? ConnectionWire::kOutOfBandId : ConnectionWire::kAdvertiseSystemId};
		datagram.insert(datagram.end(), magic, magic + ConnectionWire::kMagicSize);
		datagram.resize(datagram.size() + x % 32, x);
		break;
	case 9:
		datagram = Bytes(ping);
		datagram[0] = ID_PONG;
		datagram.resize(datagram.size() + x, 'p');
		break;
	case 10:
	case 11:
		datagram = Bytes(ping);
		datagram.resize(kind == 10 ? datagram.size() - 1 : datagram.size() + 1, x);
		break;
	case 12:
		datagram = {ID_INTERNAL_PING, 0};
		break;
	default:
		datagram = {x, 0};
		break;
	}
	Feed(source.address, datagram);
}

// mode bits 0-1 the password offered: the right one, a wrong one, none, the
// right one and a byte more; bit 2 on the layer it has (else a new one, as a
// client starting over); bit 3 a client that never answers; bit 4 ordered
// instead of reliable.
void CSession::Request(CFuzzInput &in)
{
	uint8_t v = in.U8();
	CSource &source = sources[v & 7];
	unsigned int mode = v >> 3;
	std::string offered;
	switch (mode & 3)
	{
	case 0:
		offered = password;
		break;
	case 1:
		offered = "wrong";
		break;
	case 2:
		break;
	default:
		offered = password + "x";
		break;
	}
	if (!(mode & 4))
	{
		source.layer.reset();
		source.offeredWrong = false;
	}
	source.answers = !(mode & 8);
	RakNet::BitStream request;
	ConnectionWire::WriteConnectionRequest(request, reinterpret_cast<const unsigned char *>(offered.data()),
	                                       offered.size());
	Send(source, Bytes(request), (mode & 16) ? RELIABLE_ORDERED : RELIABLE);
	Flush(source, 0);
}

// The identifiers of the connection layer and a few of the program's.
const unsigned char kIds[] = {ID_NEW_INCOMING_CONNECTION,
                              ID_DISCONNECTION_NOTIFICATION,
                              13,
                              ID_CONNECTION_ATTEMPT_FAILED,
                              ID_CONNECTION_LOST,
                              21,
                              ID_MODIFIED_PACKET,
                              ID_CONNECTION_REQUEST_ACCEPTED,
                              ID_ALREADY_CONNECTED,
                              ID_NO_FREE_INCOMING_CONNECTIONS,
                              ID_CONNECTION_BANNED,
                              ID_INVALID_PASSWORD,
                              ID_INTERNAL_PING,
                              ID_CONNECTED_PONG,
                              ID_CONNECTION_REQUEST,
                              ID_RPC_MAPPING,
                              ID_DETECT_LOST_CONNECTIONS,
                              ID_RPC,
                              12,
                              ID_TIMESTAMP,
                              ID_PONG,
                              ID_DOWNLOAD_PROGRESS,
                              ID_USER_PACKET_ENUM,
                              200,
                              ID_PING,
                              ID_PING_OPEN_CONNECTIONS,
                              ID_OPEN_CONNECTION_REQUEST,
                              ID_OPEN_CONNECTION_REPLY,
                              ConnectionWire::kAdvertiseSystemId,
                              5,
                              6,
                              ID_DATABASE_UPDATE_ROW};

// kind 0 the message as its sender would make it, 1 the identifier alone, 2
// the identifier and body % 32 bytes, 3 the well-made message and a byte
// more.
CBytes CSession::Body(CSource &source, unsigned char id, unsigned int kind, uint8_t body)
{
	CBytes message = {id};
	if (kind == 1)
		return message;
	if (kind == 2)
	{
		message.resize(1 + body % 32, body);
		return message;
	}
	RakNet::BitStream made;
	switch (id)
	{
	case ID_NEW_INCOMING_CONNECTION:
		ConnectionWire::WriteNewIncoming(made, ConnectionWire::CNewIncoming{source.server, source.address});
		break;
	case ID_CONNECTION_REQUEST_ACCEPTED:
		ConnectionWire::WriteAccept(made,
		                            ConnectionWire::CAccept{source.server, SystemIndex(body % 4), source.address});
		break;
	case ID_INTERNAL_PING:
		ConnectionWire::WriteInternalPing(made, now);
		break;
	case ID_CONNECTED_PONG:
		ConnectionWire::WriteConnectedPong(made, now - body, now);
		break;
	case ID_CONNECTION_REQUEST:
		ConnectionWire::WriteConnectionRequest(made, reinterpret_cast<const unsigned char *>(password.data()),
		                                       password.size());
		break;
	case ID_RPC_MAPPING:
		RpcWire::WriteMapping(made, "Echo", 4, uint8_t(body % RpcWire::kNoIndex));
		break;
	case ID_RPC:
		RpcWire::WriteCallByName(made, "Echo", 4, &body, 8);
		break;
	default:
		made.Write(id);
		break;
	}
	message = Bytes(made);
	if (kind == 3)
		message.push_back(body);
	return message;
}

// form bits 0-1 reliable, ordered, unreliable or sequenced; bit 2 behind a
// time stamp; bits 3-4 the body's kind (see Body).
void CSession::Inside(CFuzzInput &in)
{
	uint8_t v = in.U8();
	uint8_t idByte = in.U8();
	uint8_t body = in.U8();
	CSource &source = sources[v & 7];
	unsigned int form = v >> 3;
	unsigned char id = idByte < 0x80 ? kIds[idByte % sizeof(kIds)] : idByte;
	const PacketReliability kReliabilities[4] = {RELIABLE, RELIABLE_ORDERED, UNRELIABLE, RELIABLE_SEQUENCED};
	CBytes message = Body(source, id, (form >> 3) & 3, body);
	if (form & 4)
	{
		RakNet::BitStream stamp;
		RpcWire::WriteTimestamp(stamp, now);
		CBytes stamped = Bytes(stamp);
		message.insert(message.begin(), stamped.begin(), stamped.end());
	}
	Send(source, message, kReliabilities[form & 3]);
	Flush(source, 0);
}

void CSession::Replay(CFuzzInput &in)
{
	uint8_t v = in.U8();
	uint8_t back = in.U8();
	CSource &source = sources[v & 7];
	unsigned int other = (v >> 3) & 7;
	if (source.sent.empty())
		return;
	SystemAddress from = sources[other].address;
	if (other == (v & 7u))
		from.port = 50000; // another port of the same IP
	replayedTo.insert(Key(from));
	Feed(from, source.sent[source.sent.size() - 1 - back % source.sent.size()]);
}

// kind: 0 open requests, 1 connection requests with the password, 2 with a
// wrong one, 3 server-browser pings, 4 in turn what looks like a request but
// holds none, an acknowledgement that guesses a cookie, and an unreliable
// message "from" a source with a number far ahead of its own (900 apart),
// 5 requests with no password, 6 as 1 from the second flood IP, 7 wrong
// passwords "from" new ports of the sources' first IP.
CBytes CSession::Forged(unsigned int i, SystemAddress &from)
{
	Datagram::CDatagramWriter writer;
	size_t length = 0;
	const unsigned char *bytes = nullptr;
	switch (i % 3)
	{
	case 0:
		return CBytes(11, 0x40);
	case 1:
	{
		Datagram::CAckRange range = {0, 0};
		writer.Begin(now, now * 2654435761u + i, &range, 1);
		bytes = writer.Finish(length);
		return CBytes(bytes, bytes + length);
	}
	default:
	{
		from = sources[i % kSources].address;
		Datagram::CMessageHeader header = Datagram::CMessageHeader();
		header.number = 1000 + (serial++ % 1100) * 900;
		header.reliability = UNRELIABLE;
		header.bits = 16;
		const unsigned char message[2] = {ID_USER_PACKET_ENUM, uint8_t(i)};
		writer.Begin(now);
		writer.Add(header, message);
		bytes = writer.Finish(length);
		return CBytes(bytes, bytes + length);
	}
	}
}

void CSession::Flood(CFuzzInput &in)
{
	uint8_t v = in.U8();
	unsigned int kind = v & 7;
	unsigned int count = (v >> 3) + 1;
	for (unsigned int i = 0; i < count; ++i)
	{
		SystemAddress from = Address(kind == 6 ? 6 : kind == 7 ? 1 : 5, floodPort++);
		if (floodPort < 20000)
			floodPort = 20000;
		CBytes datagram;
		switch (kind)
		{
		case 0:
			datagram = {ID_OPEN_CONNECTION_REQUEST, 0};
			break;
		case 3:
		{
			RakNet::BitStream ping;
			ConnectionWire::WritePing(ping, i % 2 == 1, now);
			datagram = Bytes(ping);
			break;
		}
		case 4:
			datagram = Forged(i, from);
			break;
		default:
		{
			bool right = kind == 1 || kind == 6;
			std::string offered = kind == 5 ? "" : right ? password : "wrong";
			datagram = RequestDatagram(offered, now);
			break;
		}
		}
		Feed(from, datagram);
	}
}

// kind: 0 index mappings of new names, 1 program messages, 2 a large
// message (count * 400 bytes, split), 3 goodbyes, 4 internal pings, 5
// connection requests, 6 time-stamped notices, 7 calls of new names.
void CSession::Burst(CFuzzInput &in)
{
	uint8_t v = in.U8();
	unsigned int count = (in.U8() & 63) + 1u;
	CSource &source = sources[v & 7];
	unsigned int kind = (v >> 3) & 7;
	if (kind == 2)
	{
		CBytes large(count * 400, 0x53);
		large[0] = ID_USER_PACKET_ENUM;
		Send(source, large, RELIABLE_ORDERED);
		count = 0;
	}
	for (unsigned int i = 0; i < count; ++i)
	{
		RakNet::BitStream made;
		std::string name = "call" + std::to_string(serial++);
		switch (kind)
		{
		case 0:
			RpcWire::WriteMapping(made, name.data(), name.size(), uint8_t(serial % RpcWire::kNoIndex));
			break;
		case 1:
			made.Write(uint8_t(ID_USER_PACKET_ENUM + i % 100));
			made.Write(serial);
			break;
		case 3:
			made.Write(uint8_t(ID_DISCONNECTION_NOTIFICATION));
			break;
		case 4:
			ConnectionWire::WriteInternalPing(made, now);
			break;
		case 5:
			ConnectionWire::WriteConnectionRequest(made, reinterpret_cast<const unsigned char *>(password.data()),
			                                       password.size());
			break;
		case 6:
			RpcWire::WriteTimestamp(made, now);
			made.Write(uint8_t(ID_CONNECTION_REQUEST_ACCEPTED + i % 11));
			break;
		default:
			RpcWire::WriteCallByName(made, name.data(), name.size(), nullptr, 0);
			break;
		}
		Send(source, Bytes(made), kind == 1 ? UNRELIABLE : RELIABLE_ORDERED);
	}
	Flush(source, 0);
}

void CSession::Step(CFuzzInput &in)
{
	uint8_t control = in.U8();
	AdvanceBy(Advance(control >> 3));
	switch (control & 7)
	{
	case 0:
		Offline(in);
		break;
	case 1:
		Request(in);
		break;
	case 2:
		Inside(in);
		break;
	case 3:
	{
		uint8_t hostDrops = in.U8();
		uint8_t sourceDrops = in.U8();
		Cycle(hostDrops);
		for (CSource &source : sources)
			Flush(source, sourceDrops);
		break;
	}
	case 4:
	{
		CSource &source = sources[in.U8() & 7];
		CBytes datagram = in.Bytes(in.U8());
		source.sent.push_back(datagram);
		if (source.sent.size() > 4)
			source.sent.pop_front();
		Feed(source.address, datagram);
		break;
	}
	case 5:
		Replay(in);
		break;
	case 6:
		Flood(in);
		break;
	default:
		Burst(in);
		break;
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	CFuzzInput in(data, size);
	uint8_t setup = in.U8();
	CSession session(setup, in.U32());
	const int kMaxSteps = 1024;
	for (int i = 0; i < kMaxSteps && !in.Done(); ++i)
		session.Step(in);
	return 0;
}
