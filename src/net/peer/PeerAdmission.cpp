// Who may connect: the stateless exchange with an address that has no slot
// (its connection request, our challenge, its proof), the refusals, and the
// accept that makes a slot a connection.
#include <netinet/in.h>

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
		// A proof acknowledges our challenge, our first number: anything
		// else is none, and is dropped before the cookie's hash (a flood of
		// junk has the acks bit in half its datagrams).
		Datagram::CDatagramReader reader(data, length);
		Datagram::CAckRange first = {};
		if (!reader.IsReadable() || !reader.NextRange(first) || first.min != kFirstAnswerNumber)
			return;
		int passwordRight = cookies.Check(from, reader.EchoTime(), now);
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

// What refuses a request, and its proof, before the password: a banned
// client learns only that it is banned, a blocked guesser nothing about its
// guess. The password, then a full server, are decided at the proof.
unsigned char CPeerHost::RefusalAtOnce(const SystemAddress &address, RakNetTime now)
{
	char ip[INET_ADDRSTRLEN];
	if (!bans.Empty() && (AddressText(address, ip), bans.IsBanned(ip, RakNet::GetTime())))
		return ID_CONNECTION_BANNED;
	if (passwordGuard.IsBlocked(address.binaryAddress, now))
		return ID_INVALID_PASSWORD;
	return 0;
}

bool CPeerHost::PasswordMatches(const unsigned char *offered, size_t length) const
{
	return length == password.size() && (length == 0 || std::memcmp(offered, password.data(), length) == 0);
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
	if (!refusal && table.IncomingCount() >= maxIncoming)
		refusal = ID_NO_FREE_INCOMING_CONNECTIONS;
	int slot = refusal ? -1 : table.NewSlot(from, CConnectionTable::kSlotAnswering, now);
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
	CSlot &s = table.Slot(slot);
	s.layer->ContinueHandshake(kClientRequestNumber, kAnswerAfterChallenge, now);
	scratch.clear();
	s.layer->OnDatagram(data, length, now, scratch);
	if (!Accept(slot, now))
	{
		FreeSlot(slot);
		Refuse(from, ID_NO_FREE_INCOMING_CONNECTIONS, kClientRequestNumber, kAnswerAfterChallenge, 0, now, out);
	}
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

void CPeerHost::SendAnswer(const SystemAddress &to, RakNetTime now, COutgoingBatch &out)
{
	size_t written = 0;
	const unsigned char *bytes = answerWriter.Finish(written);
	if (answerBudget.Take(to.binaryAddress, written, CAnswerBudget::kConnection, now))
		out.Add(bytes, written, to);
}

// The request has passed every check: the slot becomes a connection.
bool CPeerHost::Accept(int slot, RakNetTime now)
{
	CSlot &s = table.Slot(slot);
	int index = TakeIndex(slot, true);
	if (index < 0)
		return false;
	ConnectionWire::CAccept accept = {s.address, SystemIndex(index), ServerAddressFor(s.address)};
	RakNet::BitStream answer;
	ConnectionWire::WriteAccept(answer, accept);
	SendInternal(slot, answer, RELIABLE, now);
	s.state = CConnectionTable::kSlotConnected;
	s.since = now;
	Notice(ID_NEW_INCOMING_CONNECTION, index, s.address);
	SendPing(slot, UNRELIABLE, now);
	return true;
}

// Our own address in an accept: the bound one; bound to every address, the
// loopback address for a loopback client, else the first other local address
// (what 3.25 peers put there; they do not read it back).
SystemAddress CPeerHost::ServerAddressFor(const SystemAddress &client) const
{
	SystemAddress local = socket.LocalAddress();
	const uint32_t kAny = 0;
	const uint32_t kLoopbackNet = 127;
	if (local.binaryAddress != kAny)
		return local;
	bool loopbackClient = (ntohl(client.binaryAddress) >> 24) == kLoopbackNet;
	local.binaryAddress = loopbackClient ? htonl(INADDR_LOOPBACK) : firstLocalAddress;
	return local;
}
