// Our own connection attempts: open-connection requests until the other
// side replies, then the connection request until it is accepted or refused.
#include <arpa/inet.h>

#include <cstring>

#include "net/MessageIdentifiers.h"
#include "net/peer/PeerHelpers.h"
#include "net/peer/PeerHost.h"
#include "net/wire/ConnectionWire.h"

using namespace PeerHelpers;

namespace
{

// Open-connection requests of our own attempts: how often, how many.
const RakNetTime kOpenRetryMs = 500;
const unsigned int kOpenAttempts = 8;

// Dotted addresses and "localhost" only: a peer looks up no name.
bool ParseHost(const char *name, uint32_t &address)
{
	if (!name)
		return false;
	if (std::strcmp(name, "localhost") == 0)
		name = "127.0.0.1";
	in_addr a;
	if (inet_pton(AF_INET, name, &a) != 1)
		return false;
	address = a.s_addr;
	return true;
}

} // namespace

bool CPeerHost::Connect(const char *hostName, unsigned short port, const char *passwordData, int passwordLength)
{
	SystemAddress address;
	if (!running || !ParseHost(hostName, address.binaryAddress))
		return false;
	address.port = port;
	CHostGuard guard(lock);
	if (table.FindSlot(address) >= 0)
		return false;
	RakNetTime now = Now();
	int slot = table.NewSlot(address, CConnectionTable::kSlotOpening, now);
	if (slot < 0)
		return false;
	CSlot &s = table.Slot(slot);
	// The first request goes at the next cycle.
	s.lastAttempt = now - 1000;
	if (passwordData && passwordLength > 0)
		s.password.assign(passwordData, size_t(passwordLength));
	return true;
}

// At the network thread's cycles while the other side has not replied.
void CPeerHost::RetryOpen(int slot, RakNetTime now)
{
	CSlot &s = table.Slot(slot);
	if (!IsLater(now, s.lastAttempt, kOpenRetryMs))
		return;
	if (s.attempts >= kOpenAttempts)
	{
		OnRefused(slot, ID_CONNECTION_ATTEMPT_FAILED);
		return;
	}
	s.attempts++;
	s.lastAttempt = now;
	const unsigned char request[ConnectionWire::kOfflineMessageSize] = {ID_OPEN_CONNECTION_REQUEST, 0};
	socket.SendTo(request, sizeof(request), s.address);
}

void CPeerHost::OnOpenReply(int slot, RakNetTime now)
{
	CSlot &s = table.Slot(slot);
	s.state = CConnectionTable::kSlotRequesting;
	s.since = now;
	RakNet::BitStream request;
	ConnectionWire::WriteConnectionRequest(request, reinterpret_cast<const unsigned char *>(s.password.data()),
	                                       s.password.size());
	SendInternal(slot, request, RELIABLE, now);
}

void CPeerHost::OnAccept(int slot, const CDeliveredMessage &message, RakNetTime now)
{
	CSlot &s = table.Slot(slot);
	ConnectionWire::CAccept accept;
	if (!ConnectionWire::ReadAccept(message.data.data(), MessageBytes(message), accept))
		return;
	int index = TakeIndex(slot, false);
	if (index < 0)
	{
		// Every index is taken by connections accepted meanwhile.
		Notice(ID_NO_FREE_INCOMING_CONNECTIONS, -1, s.address);
		s.state = CConnectionTable::kSlotConnected;
		CloseSlot(slot, true);
		return;
	}
	s.state = CConnectionTable::kSlotConnected;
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
	CSlot &s = table.Slot(slot);
	Notice(code, -1, s.address);
	s.state = CConnectionTable::kSlotEnding;
}
