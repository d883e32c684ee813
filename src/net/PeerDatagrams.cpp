// What the network thread does with each datagram it reads: offline
// messages, datagrams of connections, and the one datagram from a stranger
// that may open a connection.
#include <cstring>

#include "net/ConnectionWire.h"
#include "net/Datagram.h"
#include "net/GetTime.h"
#include "net/MessageIdentifiers.h"
#include "net/PeerHelpers.h"
#include "net/PeerHost.h"

using namespace PeerHelpers;

namespace
{

// At most this many datagrams are read in one cycle; the rest wait for the
// next one rather than starve the connections' timers.
const unsigned int kMaxBatchesPerCycle = 256;

void SendOffline(COutgoingBatch &out, unsigned char id, const SystemAddress &to)
{
	const unsigned char message[ConnectionWire::kOfflineMessageSize] = {id, 0};
	out.Add(message, sizeof(message), to);
}

// The first datagram of a 3.25 client's connection: no acks yet, one reliable
// message, small even with the longest password. Anything else from an
// address without a slot is not worth a look.
bool MayBeConnectionRequest(const unsigned char *data, size_t length)
{
	const size_t kSmallest = 11;
	const size_t kLargest = 320;
	return length >= kSmallest && length <= kLargest && (data[0] & 0xC0) == 0x40;
}

} // namespace

bool CPeerHost::DrainSocket(RakNetTime now, COutgoingBatch &out)
{
	CReceivedBatch &batch = *received;
	for (unsigned int round = 0; round < kMaxBatchesPerCycle; round++)
	{
		unsigned int count = socket.ReceiveBatch(batch);
		for (unsigned int i = 0; i < count; i++)
			if (!batch.truncated[i] && batch.lengths[i] > 0)
				OnDatagram(batch.data[i], batch.lengths[i], batch.from[i], now, out);
		if (count < CReceivedBatch::kCapacity)
			return false;
	}
	return true;
}

void CPeerHost::OnDatagram(const unsigned char *data, size_t length, const SystemAddress &from, RakNetTime now,
                           COutgoingBatch &out)
{
	int slot = FindSlot(from);
	if (ConnectionWire::Classify(data, length) != ConnectionWire::kDatagramOther)
	{
		OnOffline(data, length, from, slot, now, out);
		return;
	}
	if (slot < 0)
	{
		OnStrangerDatagram(data, length, from, now, out);
		return;
	}
	scratch.clear();
	if (!slots[size_t(slot)].layer->OnDatagram(data, length, now, scratch))
		return;
	for (CDeliveredMessage &m : scratch)
	{
		OnMessage(slot, m, now);
		if (slots[size_t(slot)].state == kSlotFree)
			return;
	}
	MarkDirty(slot);
}

void CPeerHost::OnOffline(const unsigned char *data, size_t length, const SystemAddress &from, int slot,
                          RakNetTime now, COutgoingBatch &out)
{
	using namespace ConnectionWire;
	switch (Classify(data, length))
	{
	case kDatagramPing:
	{
		if (!answerBudget.Take(from.binaryAddress, now))
			return;
		bool openOnly = false;
		RakNetTime time = 0;
		if (!ReadPing(data, length, openOnly, time) || (openOnly && IncomingCount() >= maxIncoming))
			return;
		RakNet::BitStream pong;
		WritePong(pong, time, reinterpret_cast<const unsigned char *>(pingResponse.data()), pingResponse.size());
		out.Add(pong.GetData(), pong.GetNumberOfBytesUsed(), from);
		return;
	}
	case kDatagramOpenRequest:
		if (!answerBudget.Take(from.binaryAddress, now))
			return;
		if (slot < 0)
			OnOpenRequest(from, out);
		else if (slots[size_t(slot)].state == kSlotConnected)
			SendOffline(out, ID_ALREADY_CONNECTED, from);
		return;
	case kDatagramOpenReply:
		if (slot >= 0 && slots[size_t(slot)].state == kSlotOpening)
		{
			Slot &s = slots[size_t(slot)];
			s.state = kSlotRequesting;
			s.since = now;
			RakNet::BitStream request;
			WriteConnectionRequest(request, reinterpret_cast<const unsigned char *>(s.password.data()),
			                       s.password.size());
			SendInternal(slot, request, RELIABLE, now);
		}
		return;
	case kDatagramRefusal:
		// Only our own attempts hear these; an already-connected answer
		// means nothing to them (the other side still has our old slot).
		if (slot >= 0 && slots[size_t(slot)].state == kSlotOpening && data[0] != ID_ALREADY_CONNECTED)
			OnRefused(slot, data[0]);
		return;
	default:
		return;
	}
}

// Answered without taking anything: a slot is taken only once the
// connection request follows, so a flood of these costs no slot.
void CPeerHost::OnOpenRequest(const SystemAddress &from, COutgoingBatch &out)
{
	char ip[INET_ADDRSTRLEN];
	AddressText(from, ip);
	if (bans.IsBanned(ip, RakNet::GetTime()))
		SendOffline(out, ID_CONNECTION_BANNED, from);
	else if (IncomingCount() >= maxIncoming)
		SendOffline(out, ID_NO_FREE_INCOMING_CONNECTIONS, from);
	else
		SendOffline(out, ID_OPEN_CONNECTION_REPLY, from);
}

// A datagram from an address without a slot: only a connection request may
// open one, and only one that is accepted takes a slot. Anything else is
// dropped unanswered.
void CPeerHost::OnStrangerDatagram(const unsigned char *data, size_t length, const SystemAddress &from,
                                   RakNetTime now, COutgoingBatch &out)
{
	if (!MayBeConnectionRequest(data, length))
		return;
	CStrangerRequest request;
	if (!FindConnectionRequest(data, length, request))
		return;
	unsigned char refusal = RefusalFor(from, request.password, request.passwordLength, now);
	int slot = refusal ? -1 : NewSlot(from, kSlotAnswering, now);
	if (slot < 0)
	{
		Refuse(from, request, refusal ? refusal : uint8_t(ID_NO_FREE_INCOMING_CONNECTIONS), now, out);
		return;
	}
	// The slot's layer reads the datagram for itself, so that the request is
	// acknowledged and numbered as any message.
	scratch.clear();
	slots[size_t(slot)].layer->OnDatagram(data, length, now, scratch);
	if (!Accept(slot, now))
	{
		FreeSlot(slot);
		Refuse(from, request, ID_NO_FREE_INCOMING_CONNECTIONS, now, out);
	}
}

// A reliable connection request as the datagram's first message, as a 3.25
// client sends it: one message read at most, whatever the datagram holds.
bool CPeerHost::FindConnectionRequest(const unsigned char *data, size_t length, CStrangerRequest &request)
{
	Datagram::CDatagramReader reader(data, length);
	if (!reader.IsReadable() || !reader.HasMessages())
		return false;
	request.sendTime = reader.SendTime();
	Datagram::CMessageHeader header;
	const unsigned char *payload = nullptr;
	if (!reader.NextMessage(header, payload) || header.split || !Datagram::IsReliable(header.reliability) ||
	    !ConnectionWire::ReadConnectionRequest(payload, Datagram::BytesOfBits(header.bits), request.password,
	                                           request.passwordLength))
		return false;
	request.number = header.number;
	return true;
}

// A refusal holds nothing: it acknowledges the request and goes once. A
// client that misses it sends its request again and is answered again; a
// storm of requests or of guesses costs no slot.
void CPeerHost::Refuse(const SystemAddress &to, const CStrangerRequest &request, unsigned char refusal,
                       RakNetTime now, COutgoingBatch &out)
{
	if (!answerBudget.Take(to.binaryAddress, now))
		return;
	Datagram::CAckRange ack = {request.number, request.number};
	Datagram::CMessageHeader reply = Datagram::CMessageHeader();
	reply.number = 0;
	reply.reliability = RELIABLE;
	reply.bits = 8;
	refusalWriter.Begin(now, request.sendTime, &ack, 1);
	refusalWriter.Add(reply, &refusal);
	size_t written = 0;
	const unsigned char *bytes = refusalWriter.Finish(written);
	out.Add(bytes, written, to);
}
