// Ends of connections: closes by the program, with notice or without, ends
// that the program is to hear of, cut-offs of peers past a bound, and the
// slot's release.
#include <cstdio>

#include "net/MessageIdentifiers.h"
#include "net/peer/PeerHelpers.h"
#include "net/peer/PeerHost.h"

using namespace PeerHelpers;

namespace
{

// Log lines kept for TakeLogLines: a program that never takes them (one
// that keeps no log) must not grow them without end.
const size_t kMaxLogLines = 256;

// The bound of the layer that a connection passed, as the log names it.
std::string LayerBoundText(CReliabilityLayer::Trouble trouble)
{
	char text[96];
	switch (trouble)
	{
	case CReliabilityLayer::kSplitTooLarge:
		std::snprintf(text, sizeof(text), "a split message over %zu KiB", CSplitAssembler::kMaxMessageBytes / 1024);
		break;
	case CReliabilityLayer::kSplitMalformed:
		std::snprintf(text, sizeof(text), "a malformed split message");
		break;
	case CReliabilityLayer::kSendBacklog:
		std::snprintf(text, sizeof(text), "more than %zu MiB to send that it did not acknowledge",
		              CReliabilityLayer::kMaxQueuedBytes / (1024 * 1024));
		break;
	case CReliabilityLayer::kTooMuchHeld:
	default:
		std::snprintf(text, sizeof(text), "more than %zu messages or %zu MiB held for their turn",
		              COrderingChannels::kMaxHeldMessages, COrderingChannels::kMaxHeldBytes / (1024 * 1024));
		break;
	}
	return text;
}

} // namespace

void CPeerHost::Close(const SystemAddress &target, bool notify)
{
	CHostGuard guard(lock);
	int index = table.FindIndex(target);
	if (index < 0)
		return;
	int slot = table.CloseIndex(index);
	if (slot >= 0)
		CloseSlot(slot, notify);
}

// Without notice nothing more goes out: the other side finds out by its
// time-out. With notice the slot stays until the notice is acknowledged.
void CPeerHost::CloseSlot(int slot, bool notify)
{
	CSlot &s = table.Slot(slot);
	s.index = -1;
	if (!notify || s.state != CConnectionTable::kSlotConnected)
	{
		FreeSlot(slot);
		return;
	}
	SendGoodbye(slot, Now());
}

void CPeerHost::SendGoodbye(int slot, RakNetTime now)
{
	CSlot &s = table.Slot(slot);
	const unsigned char bye = ID_DISCONNECTION_NOTIFICATION;
	TakeFanOut(slot, now);
	s.layer->Send(&bye, 8, RELIABLE_ORDERED, 0, now);
	s.state = CConnectionTable::kSlotClosing;
	s.since = now;
	table.MarkDirty(slot);
}

// The program hears of the end; the index stays taken until it is done.
void CPeerHost::EndConnection(int slot, unsigned char notice)
{
	int index = table.EndIndex(slot);
	if (index >= 0)
		Notice(notice, index, table.Slot(slot).address);
}

// The line goes before the notice: a program that takes the log lines when
// it reads the end writes the bound before its own line of the leave. The
// slot then drains as a closing one: it delivers nothing more and holds no
// index.
void CPeerHost::CutOff(int slot, RakNetTime now)
{
	CSlot &s = table.Slot(slot);
	if (s.index >= 0 && logLines.size() < kMaxLogLines)
	{
		char ip[INET_ADDRSTRLEN];
		AddressText(s.address, ip);
		CReliabilityLayer::Trouble trouble = s.layer->GetTrouble();
		std::string bound =
		    trouble != CReliabilityLayer::kNoTrouble ? LayerBoundText(trouble) : inbox.BoundText(s.index);
		char line[200];
		std::snprintf(line, sizeof(line), "Connection %s %s:%u cut off: %s.",
		              table.Index(s.index).incoming ? "from" : "to", ip, unsigned(s.address.port), bound.c_str());
		logLines.emplace_back(line);
	}
	EndConnection(slot, ID_CONNECTION_LOST);
	fanOut.Forget(slot);
	s.layer->DiscardQueued();
	SendGoodbye(slot, now);
}

void CPeerHost::FreeSlot(int slot)
{
	table.FreeSlot(slot);
	calls.Forget(slot);
	fanOut.Forget(slot);
}
