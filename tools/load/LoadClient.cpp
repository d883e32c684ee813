#include "load/LoadClient.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "net/MessageIdentifiers.h"
#include "net/wire/ConnectionWire.h"
#include "net/wire/RpcWire.h"

namespace
{

const unsigned char kOnFootId = 92;
const uint32_t kVersion = 0x5B57308B;
// As a 3.25 client connects: an open request every 500 ms, at most 8; a
// connection that is not accepted 10 s after its slot was taken fails; one
// whose reliable data goes unacknowledged for 10 s is lost, and after 5 s
// without a reliable send a reliable ping makes sure there is some.
const RakNetTime kOpenRetryMs = 500;
const unsigned int kOpenAttempts = 8;
const RakNetTime kHandshakeLimitMs = 10000;
const RakNetTime kTimeoutMs = 10000;
const RakNetTime kKeepAliveMs = 5000;
// How long a leaving client waits for its notice to be acknowledged.
const RakNetTime kLeaveLimitMs = 300;
// Datagrams read per Receive: far more than a client gets between two calls.
const unsigned int kMaxBatchesPerReceive = 16;

RakNetTime Ms(uint64_t us)
{
	return RakNetTime(us / 1000);
}

bool IsLater(RakNetTime now, RakNetTime since, RakNetTime period)
{
	return RakNetTime(now - since) > period;
}

size_t BytesOf(const CDeliveredMessage &m)
{
	return (size_t(m.bits) + 7) / 8;
}

template <class T> void Put(unsigned char *record, size_t offset, T value)
{
	std::memcpy(record + offset, &value, sizeof(T));
}

} // namespace

bool CLoadClient::Open(int clientNumber, const SystemAddress &serverAddress, uint64_t phase, uint64_t period)
{
	number = clientNumber;
	server = serverAddress;
	phaseUs = phase;
	periodUs = period;
	// Close together: a grid with 4 units between neighbours.
	x = float(number % 10) * 4.0f - 18.0f;
	y = float(number / 10) * 4.0f - 18.0f; // NOLINT(bugprone-integer-division): the row, a whole number
	if (!socket.Open("127.0.0.1", 0))
	{
		End(ID_CONNECTION_ATTEMPT_FAILED);
		return false;
	}
	state = kOpening;
	since = Ms(NowUs());
	lastAttempt = since - kOpenRetryMs - 1; // the first request goes at once
	return true;
}

void CLoadClient::Receive(CReceivedBatch &batch, std::vector<CRelay> &relays)
{
	if (state == kIdle || state == kGone)
		return;
	for (unsigned int round = 0; round < kMaxBatchesPerReceive; round++)
	{
		unsigned int count = socket.ReceiveBatch(batch);
		uint64_t arrival = NowUs();
		for (unsigned int i = 0; i < count && state != kGone; i++)
			if (!batch.truncated[i] && batch.lengths[i] > 0 && batch.from[i] == server)
				OnDatagram(batch.data[i], batch.lengths[i], arrival, relays);
		if (count < CReceivedBatch::kCapacity)
			return;
	}
}

void CLoadClient::OnDatagram(const unsigned char *data, size_t length, uint64_t arrivalUs, std::vector<CRelay> &relays)
{
	RakNetTime now = Ms(arrivalUs);
	switch (ConnectionWire::Classify(data, length))
	{
	case ConnectionWire::kDatagramOpenReply:
		if (state == kOpening)
			OnOpenReply(now);
		return;
	case ConnectionWire::kDatagramRefusal:
		// An already-connected answer means the server still holds an old
		// slot of ours; the next request will do.
		if (state == kOpening && data[0] != ID_ALREADY_CONNECTED)
			End(data[0]);
		return;
	case ConnectionWire::kDatagramOther:
		break;
	default:
		return;
	}
	if (!layer)
		return;
	delivered.clear();
	layer->OnDatagram(data, length, now, delivered);
	for (const CDeliveredMessage &m : delivered)
		if (m.bits >= 8 && state != kGone)
			OnMessage(m, arrivalUs, relays);
}

void CLoadClient::OnOpenReply(RakNetTime now)
{
	layer.reset(new CReliabilityLayer(now));
	state = kRequesting;
	since = now;
	RakNet::BitStream request;
	ConnectionWire::WriteConnectionRequest(request, nullptr, 0);
	SendMessage(request, RELIABLE, now);
}

void CLoadClient::OnMessage(const CDeliveredMessage &message, uint64_t arrivalUs, std::vector<CRelay> &relays)
{
	RakNetTime now = Ms(arrivalUs);
	unsigned char id = message.data[0];
	switch (id)
	{
	case kOnFootId:
		OnRelay(message, arrivalUs, relays);
		return;
	case ID_CONNECTION_REQUEST_ACCEPTED:
		if (state == kRequesting)
			OnAccept(message, now);
		return;
	case ID_NO_FREE_INCOMING_CONNECTIONS:
	case ID_CONNECTION_BANNED:
	case ID_INVALID_PASSWORD:
		if (state == kRequesting && BytesOf(message) == 1)
		{
			Flush(now); // the acknowledgement lets the server free the slot
			End(id);
		}
		return;
	case ID_INTERNAL_PING:
		OnPing(message, now);
		return;
	case ID_DISCONNECTION_NOTIFICATION:
		// Our acknowledgement of it must still go.
		Flush(now);
		End(id);
		return;
	case ID_RPC:
	case ID_TIMESTAMP:
		OnCall(message, now);
		return;
	default:
		return; // pongs, index mappings, the rest of the game's traffic
	}
}

void CLoadClient::OnAccept(const CDeliveredMessage &message, RakNetTime now)
{
	ConnectionWire::CAccept accept;
	if (!ConnectionWire::ReadAccept(message.data.data(), BytesOf(message), accept))
		return;
	RakNet::BitStream incoming;
	ConnectionWire::WriteNewIncoming(incoming, ConnectionWire::CNewIncoming{server, accept.client});
	SendMessage(incoming, RELIABLE, now);
	RakNet::BitStream ping;
	ConnectionWire::WriteInternalPing(ping, now);
	SendMessage(ping, UNRELIABLE, now);
	SendJoin(now);
	state = kJoining;
	since = now;
}

void CLoadClient::OnPing(const CDeliveredMessage &message, RakNetTime now)
{
	RakNetTime sent = 0;
	if (!ConnectionWire::ReadInternalPing(message.data.data(), BytesOf(message), sent))
		return;
	RakNet::BitStream pong;
	ConnectionWire::WriteConnectedPong(pong, sent, now);
	SendMessage(pong, UNRELIABLE, now);
}

// Only the end of the world download matters here.
void CLoadClient::OnCall(const CDeliveredMessage &message, RakNetTime now)
{
	if (state != kJoining)
		return;
	RakNetTime stamp = 0;
	size_t offset = 0;
	RpcWire::ReadTimestamp(message.data.data(), BytesOf(message), stamp, offset);
	if (offset >= BytesOf(message) || message.data[offset] != ID_RPC)
		return;
	RpcWire::CRpcCall call;
	if (!RpcWire::ReadCall(message.data.data() + offset, message.bits - BitSize_t(offset * 8), call))
		return;
	if (!call.byIndex && std::string(call.name, call.nameLength) == "DownloadComplete")
		Spawn(now);
}

void CLoadClient::OnRelay(const CDeliveredMessage &message, uint64_t arrivalUs, std::vector<CRelay> &relays)
{
	// [92][compressed u8 sender][the sender's record]: the record is not
	// byte-aligned.
	RakNet::BitStream in(const_cast<unsigned char *>(message.data.data()), unsigned(BytesOf(message)), false);
	in.SetNumberOfBitsUsed(message.bits);
	uint8_t id = 0, sender = 0;
	unsigned char record[kOnFootSize];
	in.Read(id);
	in.ReadCompressed(sender);
	if (!in.Read(reinterpret_cast<char *>(record), unsigned(kOnFootSize)))
		return;
	CRelay relay;
	std::memcpy(&relay.stampUs, record + kStampOffset, sizeof(relay.stampUs));
	relay.arrivalUs = arrivalUs;
	relay.reliable = Datagram::IsReliable(message.reliability);
	relays.push_back(relay);
}

void CLoadClient::SendJoin(RakNetTime now)
{
	char name[16];
	std::snprintf(name, sizeof(name), "Load%d", number);
	size_t length = std::strlen(name);
	RakNet::BitStream payload;
	payload.WriteCompressed(uint8_t(length));
	payload.Write(name, unsigned(length));
	payload.WriteCompressed(kVersion);
	SendCall("ClientJoin", payload, now);
}

void CLoadClient::Spawn(RakNetTime now)
{
	RakNet::BitStream payload;
	payload.WriteCompressed(uint16_t(0)); // class
	payload.WriteCompressed(uint16_t(0)); // member
	payload.Write(x);
	payload.Write(y);
	payload.Write(1.0f);                 // z
	payload.Write(0.0f);                 // heading
	payload.WriteCompressed(uint8_t(0)); // skin
	SendCall("NewSpawn", payload, now);
	state = kSpawned;
	since = now;
	// The first slot of the client's own phase that is still ahead.
	uint64_t nowUs = NowUs();
	uint64_t periods = nowUs > phaseUs ? (nowUs - phaseUs) / periodUs + 1 : 0;
	nextSendUs = phaseUs + periods * periodUs;
}

uint64_t CLoadClient::SendOnFoot(uint64_t nowUs, uint64_t &lateUs)
{
	unsigned char message[1 + kOnFootSize] = {};
	unsigned char *record = message + 1;
	message[0] = kOnFootId;
	uint64_t stamp = NowUs();
	Put(record, 0, uint16_t(number));
	Put(record, 2, x);
	Put(record, 6, y);
	Put(record, 10, 1.0f);
	Put(record, 14, 0.0f);
	record[18] = 100; // health
	Put(record, kStampOffset, stamp);
	Put(record, kSequenceOffset, sequence++);
	layer->Send(message, BitSize_t(sizeof(message) * 8), UNRELIABLE_SEQUENCED, 0, Ms(stamp));
	lateUs = nowUs - nextSendUs;
	nextSendUs += periodUs;
	// A client that fell a whole period behind skips rather than bursts.
	if (nextSendUs <= nowUs)
		nextSendUs += ((nowUs - nextSendUs) / periodUs + 1) * periodUs;
	return stamp;
}

void CLoadClient::Service(uint64_t nowUs)
{
	RakNetTime now = Ms(nowUs);
	switch (state)
	{
	case kOpening:
		if (!IsLater(now, lastAttempt, kOpenRetryMs))
			return;
		if (attempts >= kOpenAttempts)
		{
			End(ID_CONNECTION_ATTEMPT_FAILED);
			return;
		}
		attempts++;
		lastAttempt = now;
		{
			const unsigned char request[ConnectionWire::kOfflineMessageSize] = {ID_OPEN_CONNECTION_REQUEST, 0};
			socket.SendTo(request, sizeof(request), server);
		}
		return;
	case kRequesting:
		if (IsLater(now, since, kHandshakeLimitMs) || layer->IsDead(now, kTimeoutMs))
		{
			End(ID_CONNECTION_ATTEMPT_FAILED);
			return;
		}
		break;
	case kJoining:
	case kSpawned:
		if (layer->IsDead(now, kTimeoutMs))
		{
			End(ID_CONNECTION_LOST);
			return;
		}
		KeepAlive(now);
		break;
	case kLeaving:
		break;
	default:
		return;
	}
	Flush(now);
	if (state == kLeaving && (!layer->HasWork() || IsLater(now, since, kLeaveLimitMs)))
		End(0);
}

// After the first minute the synchronisation goes unreliable; a reliable
// ping now and then, as a 3.25 client sends, lets a vanished server be
// noticed.
void CLoadClient::KeepAlive(RakNetTime now)
{
	if (layer->IsAwaitingAcks() || !IsLater(now, layer->LastReliableSendTime(), kKeepAliveMs))
		return;
	RakNet::BitStream ping;
	ConnectionWire::WriteInternalPing(ping, now);
	SendMessage(ping, RELIABLE, now);
}

void CLoadClient::Leave(uint64_t nowUs)
{
	if (state == kIdle || state == kOpening)
	{
		End(0);
		return;
	}
	if (state != kRequesting && state != kJoining && state != kSpawned)
		return;
	RakNetTime now = Ms(nowUs);
	const unsigned char bye = ID_DISCONNECTION_NOTIFICATION;
	layer->Send(&bye, 8, RELIABLE_ORDERED, 0, now);
	state = kLeaving;
	since = now;
	Flush(now);
}

void CLoadClient::Flush(RakNetTime now)
{
	layer->Update(now, datagrams);
	size_t offset = 0;
	for (uint16_t length : datagrams.lengths)
	{
		outgoing.Add(datagrams.bytes.data() + offset, length, server);
		offset += length;
	}
	datagrams.Clear();
	socket.SendBatch(outgoing);
}

void CLoadClient::SendMessage(const RakNet::BitStream &message, PacketReliability reliability, RakNetTime now)
{
	layer->Send(message.GetData(), message.GetNumberOfBitsUsed(), reliability, 0, now);
}

void CLoadClient::SendCall(const char *name, const RakNet::BitStream &payload, RakNetTime now)
{
	RakNet::BitStream call;
	if (RpcWire::WriteCallByName(call, name, std::strlen(name), payload.GetData(), payload.GetNumberOfBitsUsed()))
		SendMessage(call, RELIABLE, now);
}

// The socket stays open until the client is destroyed, so that the
// server's late datagrams meet a bound port rather than an ICMP error.
void CLoadClient::End(unsigned char code)
{
	if (state == kGone)
		return;
	endCode = code;
	state = kGone;
	layer.reset();
}
