// What the network thread does with each datagram it reads: offline
// messages, datagrams of connections, and datagrams from strangers (see
// PeerAdmission.cpp).
#include "net/GetTime.h"
#include "net/MessageIdentifiers.h"
#include "net/peer/PeerHelpers.h"
#include "net/peer/PeerHost.h"
#include "net/wire/ConnectionWire.h"

using namespace PeerHelpers;

namespace
{

void SendOffline(COutgoingBatch &out, unsigned char id, const SystemAddress &to)
{
	const unsigned char message[ConnectionWire::kOfflineMessageSize] = {id, 0};
	out.Add(message, sizeof(message), to);
}

} // namespace

void CPeerHost::OnDatagram(const unsigned char *data, size_t length, const SystemAddress &from, RakNetTime now,
                           COutgoingBatch &out)
{
	int slot = table.FindSlot(from);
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
	if (!table.Slot(slot).layer->OnDatagram(data, length, now, scratch))
		return;
	for (CDeliveredMessage &m : scratch)
	{
		OnMessage(slot, m, now);
		if (table.Slot(slot).state == CConnectionTable::kSlotFree)
			return;
	}
	table.MarkDirty(slot);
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
		if (!ReadPing(data, length, openOnly, time) || (openOnly && table.IncomingCount() >= maxIncoming))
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
		else if (table.Slot(slot).state == CConnectionTable::kSlotConnected)
			SendOffline(out, ID_ALREADY_CONNECTED, from);
		return;
	case kDatagramOpenReply:
		if (slot >= 0 && table.Slot(slot).state == CConnectionTable::kSlotOpening)
			OnOpenReply(slot, now);
		return;
	case kDatagramRefusal:
		// Only our own attempts hear these; an already-connected answer
		// means nothing to them (the other side still has our old slot).
		if (slot >= 0 && table.Slot(slot).state == CConnectionTable::kSlotOpening && data[0] != ID_ALREADY_CONNECTED)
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
	else if (table.IncomingCount() >= maxIncoming)
		SendOffline(out, ID_NO_FREE_INCOMING_CONNECTIONS, from);
	else
		SendOffline(out, ID_OPEN_CONNECTION_REPLY, from);
}
