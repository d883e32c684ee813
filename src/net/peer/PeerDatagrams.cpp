// What the network thread does with each datagram it reads: offline
// messages, datagrams of connections, and the one datagram from a stranger
// that may open a connection.
#include <cstring>

#include "net/GetTime.h"
#include "net/MessageIdentifiers.h"
#include "net/peer/PeerHelpers.h"
#include "net/peer/PeerHost.h"
#include "net/wire/ConnectionWire.h"
#include "net/wire/Datagram.h"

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

// A challenge or a refusal, with its datagram's fields.
const size_t kSmallestAnswerBytes = 11;

bool HasAcks(const unsigned char *data, size_t length)
{
	return length > 0 && (data[0] & 0x80) != 0;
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

void CPeerHost::OnOffline(const unsigned char *data, size_t length, const SystemAddress &from, int slot, RakNetTime now,
                          COutgoingBatch &out)
{
	using namespace ConnectionWire;
	switch (Classify(data, length))
	{
	case kDatagramPing:
	{
		bool openOnly = false;
		RakNetTime time = 0;
		if (!ReadPing(data, length, openOnly, time) || (openOnly && IncomingCount() >= maxIncoming))
			return;
		RakNet::BitStream pong;
		WritePong(pong, time, reinterpret_cast<const unsigned char *>(pingResponse.data()), pingResponse.size());
		if (answerBudget.Take(from.binaryAddress, pong.GetNumberOfBytesUsed(), CAnswerBudget::kPong, now))
			out.Add(pong.GetData(), pong.GetNumberOfBytesUsed(), from);
		return;
	}
	case kDatagramOpenRequest:
		if (!answerBudget.Take(from.binaryAddress, kOfflineMessageSize, CAnswerBudget::kConnection, now))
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

// A datagram from an address without a slot. A connection request is
// refused at once or answered with a challenge; the challenge's
// acknowledgement, returning its cookie, is the source's proof, and only
// then is the request's outcome sent and a slot taken. Anything else is
// dropped unanswered.
void CPeerHost::OnStrangerDatagram(const unsigned char *data, size_t length, const SystemAddress &from, RakNetTime now,
                                   COutgoingBatch &out)
{
	if (HasAcks(data, length))
	{
		Datagram::CDatagramReader reader(data, length);
		int passwordRight = reader.IsReadable() ? cookies.Check(from, reader.EchoTime(), now) : -1;
		if (passwordRight >= 0)
			OnProof(from, passwordRight == 1, data, length, now, out);
		return;
	}
	if (!MayBeConnectionRequest(data, length) ||
	    !answerBudget.HasRoom(kSmallestAnswerBytes, CAnswerBudget::kConnection, now))
		return;
	CStrangerRequest request;
	if (!FindConnectionRequest(data, length, request))
		return;
	if (unsigned char refusal = RefusalAtOnce(from, now))
	{
		Refuse(from, refusal, request.number, kFirstAnswerNumber, request.sendTime, now, out);
		return;
	}
	Challenge(from, PasswordMatches(request.password, request.passwordLength), now, out);
}

// The outcome that the challenge carried in its cookie, now that the source
// has shown it reads our answers: a wrong password counts against its IP
// only here.
void CPeerHost::OnProof(const SystemAddress &from, bool passwordRight, const unsigned char *data, size_t length,
                        RakNetTime now, COutgoingBatch &out)
{
	unsigned char refusal = RefusalAtOnce(from, now);
	if (!refusal && !passwordRight)
	{
		passwordGuard.OnWrongPassword(from.binaryAddress, now);
		refusal = ID_INVALID_PASSWORD;
	}
	if (!refusal && IncomingCount() >= maxIncoming)
		refusal = ID_NO_FREE_INCOMING_CONNECTIONS;
	int slot = refusal ? -1 : NewSlot(from, kSlotAnswering, now);
	if (slot < 0)
	{
		// Its echo time: the refused client's round trip matters no more.
		Refuse(from, refusal ? refusal : uint8_t(ID_NO_FREE_INCOMING_CONNECTIONS), kClientRequestNumber,
		       kAnswerAfterChallenge, 0, now, out);
		return;
	}
	// The slot's layer takes over where the stateless exchange stands, then
	// reads the proof for itself (the acknowledgement, and whatever came
	// with it).
	Slot &s = slots[size_t(slot)];
	s.layer->ContinueHandshake(kClientRequestNumber, kAnswerAfterChallenge, now);
	scratch.clear();
	s.layer->OnDatagram(data, length, now, scratch);
	if (!Accept(slot, now))
	{
		FreeSlot(slot);
		Refuse(from, ID_NO_FREE_INCOMING_CONNECTIONS, kClientRequestNumber, kAnswerAfterChallenge, 0, now, out);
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
void CPeerHost::Refuse(const SystemAddress &to, unsigned char refusal, uint32_t requestNumber, uint32_t number,
                       uint32_t echoTime, RakNetTime now, COutgoingBatch &out)
{
	Datagram::CAckRange ack = {requestNumber, requestNumber};
	Datagram::CMessageHeader reply = Datagram::CMessageHeader();
	reply.number = number;
	reply.reliability = RELIABLE;
	reply.bits = 8;
	answerWriter.Begin(now, echoTime, &ack, 1);
	answerWriter.Add(reply, &refusal);
	SendAnswer(to, now, out);
}

// A reliable message that a 3.25 peer acknowledges and otherwise ignores in
// every state, in a datagram whose send time is the cookie. The request is
// not acknowledged: a client whose challenge or proof is lost sends it
// again and is challenged again.
void CPeerHost::Challenge(const SystemAddress &to, bool passwordRight, RakNetTime now, COutgoingBatch &out)
{
	const unsigned char challenge = ID_DETECT_LOST_CONNECTIONS;
	Datagram::CMessageHeader message = Datagram::CMessageHeader();
	message.number = kFirstAnswerNumber;
	message.reliability = RELIABLE;
	message.bits = 8;
	answerWriter.Begin(cookies.Make(to, passwordRight, now));
	answerWriter.Add(message, &challenge);
	SendAnswer(to, now, out);
}

void CPeerHost::SendAnswer(const SystemAddress &to, RakNetTime now, COutgoingBatch &out)
{
	size_t written = 0;
	const unsigned char *bytes = answerWriter.Finish(written);
	if (answerBudget.Take(to.binaryAddress, written, CAnswerBudget::kConnection, now))
		out.Add(bytes, written, to);
}
