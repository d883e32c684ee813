// The messages of the connection layer itself inside a connection: the
// request and its accept or refusal, pings and pongs, the goodbye; and the
// program's messages handed on to the inbox.
#include <netinet/in.h>

#include <cstring>

#include "net/GetTime.h"
#include "net/MessageIdentifiers.h"
#include "net/peer/PeerHelpers.h"
#include "net/peer/PeerHost.h"
#include "net/wire/ConnectionWire.h"

using namespace PeerHelpers;

namespace
{

// Only the connection layer produces the others; from a peer they would be
// forgeries of the program's notices or of the layer's own messages, behind
// a time stamp too.
bool IsProgramId(unsigned char id)
{
	const unsigned char kLastLayerId = 27;
	return id == ID_RPC || id == ID_DOWNLOAD_PROGRESS || id > kLastLayerId;
}

bool IsForProgram(const CDeliveredMessage &message)
{
	const unsigned char id = message.data[0];
	if (id != ID_TIMESTAMP)
		return IsProgramId(id);
	return MessageBytes(message) > RpcWire::kTimestampSize && IsProgramId(message.data[RpcWire::kTimestampSize]);
}

} // namespace

void CPeerHost::OnMessage(int slot, CDeliveredMessage &message, RakNetTime now)
{
	Slot &s = slots[size_t(slot)];
	if (message.bits < 8)
		return;
	const unsigned char id = message.data[0];
	size_t length = MessageBytes(message);
	switch (id)
	{
	case ID_CONNECTION_REQUEST:
		// Taken once, from a stranger, before the slot was: a later one is
		// a forgery or a confused peer, and the connection stands as it is.
		return;
	case ID_CONNECTION_REQUEST_ACCEPTED:
		if (s.state == kSlotRequesting)
			OnAccept(slot, message, now);
		return;
	case ID_NO_FREE_INCOMING_CONNECTIONS:
	case ID_CONNECTION_BANNED:
	case ID_INVALID_PASSWORD:
		if (s.state == kSlotRequesting && length == 1)
			OnRefused(slot, id);
		return;
	case ID_INTERNAL_PING:
		OnPing(slot, message, now);
		return;
	case ID_CONNECTED_PONG:
		OnPong(slot, message, now);
		return;
	case ID_RPC_MAPPING:
		OnRpcMapping(slot, message);
		return;
	case ID_DISCONNECTION_NOTIFICATION:
		if (s.state == kSlotConnected)
		{
			EndConnection(slot, ID_DISCONNECTION_NOTIFICATION);
			s.state = kSlotEnding;
			s.since = now;
		}
		return;
	default:
		if (s.state == kSlotConnected && IsForProgram(message))
			Deliver(slot, message);
		return;
	}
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

// The request has passed every check: the slot becomes a connection.
bool CPeerHost::Accept(int slot, RakNetTime now)
{
	Slot &s = slots[size_t(slot)];
	int index = TakeIndex(slot, true);
	if (index < 0)
		return false;
	ConnectionWire::CAccept accept = {s.address, SystemIndex(index), ServerAddressFor(s.address)};
	RakNet::BitStream answer;
	ConnectionWire::WriteAccept(answer, accept);
	SendInternal(slot, answer, RELIABLE, now);
	s.state = kSlotConnected;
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

void CPeerHost::SendPing(int slot, PacketReliability reliability, RakNetTime now)
{
	RakNet::BitStream ping;
	ConnectionWire::WriteInternalPing(ping, now);
	SendInternal(slot, ping, reliability, now);
}

void CPeerHost::OnAccept(int slot, const CDeliveredMessage &message, RakNetTime now)
{
	Slot &s = slots[size_t(slot)];
	ConnectionWire::CAccept accept;
	if (!ConnectionWire::ReadAccept(message.data.data(), MessageBytes(message), accept))
		return;
	int index = TakeIndex(slot, false);
	if (index < 0)
	{
		// Every index is taken by connections accepted meanwhile.
		Notice(ID_NO_FREE_INCOMING_CONNECTIONS, -1, s.address);
		s.state = kSlotConnected;
		CloseSlot(slot, true);
		return;
	}
	s.state = kSlotConnected;
	s.since = now;
	RakNet::BitStream incoming;
	ConnectionWire::WriteNewIncoming(incoming, ConnectionWire::CNewIncoming{s.address, accept.client});
	SendInternal(slot, incoming, RELIABLE, now);
	SendPing(slot, UNRELIABLE, now);
	Notice(ID_CONNECTION_REQUEST_ACCEPTED, index, s.address);
}

// The slot goes once the refusal's acknowledgement has left.
void CPeerHost::OnRefused(int slot, unsigned char code)
{
	Notice(code, -1, slots[size_t(slot)].address);
	slots[size_t(slot)].state = kSlotEnding;
}

void CPeerHost::OnPing(int slot, const CDeliveredMessage &message, RakNetTime now)
{
	RakNetTime sent = 0;
	if (!ConnectionWire::ReadInternalPing(message.data.data(), MessageBytes(message), sent))
		return;
	RakNet::BitStream pong;
	ConnectionWire::WriteConnectedPong(pong, sent, now);
	SendInternal(slot, pong, UNRELIABLE, now);
}

// The lowest of the pings sets the clock differential, which shifts the
// time stamps of incoming messages to our clock.
void CPeerHost::OnPong(int slot, const CDeliveredMessage &message, RakNetTime now)
{
	RakNetTime echoed = 0, remote = 0;
	if (!ConnectionWire::ReadConnectedPong(message.data.data(), MessageBytes(message), echoed, remote))
		return;
	int ping = int(RakNetTime(now - echoed));
	Slot &s = slots[size_t(slot)];
	if (ping < 0 || ping >= 1200 || (s.lowestPing >= 0 && ping > s.lowestPing))
		return;
	s.lowestPing = ping;
	s.clockDifferential = int32_t(remote - (now / 2 + echoed / 2));
}

// A connection past the inbox bounds loses what comes after and is cut off
// at its next service, as a peer past the layer's bounds is.
void CPeerHost::Deliver(int slot, CDeliveredMessage &message)
{
	Slot &s = slots[size_t(slot)];
	IndexEntry &entry = indices[size_t(s.index)];
	if (s.overfull)
		return;
	const CInboxBound &bound = entry.incoming ? kInboxFromClient : kInboxFromServer;
	if (entry.queuedMessages >= bound.messages || entry.queuedBytes + message.data.size() > bound.bytes)
	{
		s.overfull = true;
		return;
	}
	entry.queuedMessages++;
	entry.queuedBytes += message.data.size();
	Inbound in;
	in.data = std::move(message.data);
	in.bits = message.bits;
	in.notice = 0;
	in.index = s.index;
	in.generation = entry.generation;
	in.address = s.address;
	if (in.data[0] == ID_TIMESTAMP && in.data.size() >= 5)
	{
		// The differential is measured on the layer's clock; the program reads
		// its own.
		uint32_t stamp;
		std::memcpy(&stamp, in.data.data() + 1, 4);
		stamp = stamp - uint32_t(s.clockDifferential) + (RakNet::GetTime() - Now());
		std::memcpy(in.data.data() + 1, &stamp, 4);
	}
	inbox.push_back(std::move(in));
}
