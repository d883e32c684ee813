// What the program is to hear: a connection's messages and the host's
// notices into the inbox, and the connection indices they name.
#include <cstring>

#include "net/GetTime.h"
#include "net/MessageIdentifiers.h"
#include "net/peer/PeerHost.h"

int CPeerHost::TakeIndex(int slot, bool incoming)
{
	int index = table.TakeIndex(slot, incoming);
	if (index >= 0)
		inbox.Open(index, table.Index(index).generation, incoming);
	return index;
}

// A connection past the inbox bounds loses what comes after and is cut off
// at its next service, as a peer past the layer's bounds is.
void CPeerHost::Deliver(int slot, CDeliveredMessage &message)
{
	const CSlot &s = table.Slot(slot);
	CPeerInbox::CEntry in;
	in.data = std::move(message.data);
	in.bits = message.bits;
	in.index = s.index;
	in.generation = table.Index(s.index).generation;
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
	inbox.AddMessage(std::move(in));
}

void CPeerHost::Notice(unsigned char id, int index, const SystemAddress &address)
{
	inbox.AddNotice(id, index, index >= 0 ? table.Index(index).generation : 0, address);
}
