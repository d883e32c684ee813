// The messages of the connection layer itself inside a connection: its
// request and accept or refusal, pings and pongs, index mappings, the
// goodbye; everything else goes to the program (PeerDelivery.cpp).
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
	CSlot &s = table.Slot(slot);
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
		if (s.state == CConnectionTable::kSlotRequesting)
			OnAccept(slot, message, now);
		return;
	case ID_NO_FREE_INCOMING_CONNECTIONS:
	case ID_CONNECTION_BANNED:
	case ID_INVALID_PASSWORD:
		if (s.state == CConnectionTable::kSlotRequesting && length == 1)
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
		if (s.state == CConnectionTable::kSlotConnected)
		{
			EndConnection(slot, ID_DISCONNECTION_NOTIFICATION);
			s.state = CConnectionTable::kSlotEnding;
			s.since = now;
		}
		return;
	default:
		if (s.state == CConnectionTable::kSlotConnected && IsForProgram(message))
			Deliver(slot, message);
		return;
	}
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
	CSlot &s = table.Slot(slot);
	if (ping < 0 || ping >= 1200 || (s.lowestPing >= 0 && ping > s.lowestPing))
		return;
	s.lowestPing = ping;
	s.clockDifferential = int32_t(remote - (now / 2 + echoed / 2));
}

void CPeerHost::SendInternal(int slot, const RakNet::BitStream &message, PacketReliability reliability, RakNetTime now)
{
	TakeFanOut(slot, now);
	table.Slot(slot).layer->Send(message.GetData(), message.GetNumberOfBitsUsed(), reliability, 0, now);
	table.MarkDirty(slot);
}

void CPeerHost::SendPing(int slot, PacketReliability reliability, RakNetTime now)
{
	RakNet::BitStream ping;
	ConnectionWire::WriteInternalPing(ping, now);
	SendInternal(slot, ping, reliability, now);
}
