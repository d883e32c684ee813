// The timers of every connection slot, their reliability layers' output,
// and the slots themselves.
#include <algorithm>
#include <cstdio>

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
// A connection request of ours that gets no answer, or a close that is never
// acknowledged: how long the slot waits.
const RakNetTime kHandshakeLimitMs = 10000;
const RakNetTime kDrainLimitMs = 3000;
// A connection silent this long is asked for an answer (a reliable ping):
// a 3.25 peer sends nothing for up to 5 s when idle, and without the probe a
// vanished one would be noticed only after its own keep-alive period. A
// third of the time-out, at most a second: a vanished peer is lost between
// the time-out and one and a third of it after its last datagram.
const RakNetTime kMaxProbeAfterMs = 1000;
// Log lines kept for TakeLogLines: a program that never takes them (one
// that keeps no log) must not grow them without end.
const size_t kMaxLogLines = 256;

// The bound a connection passed, as the log names it: the layer's, or the
// inbox's (its messages and KiB).
std::string BoundText(CReliabilityLayer::Trouble trouble, size_t inboxMessages, size_t inboxBytes)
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
		std::snprintf(text, sizeof(text), "more than %zu messages or %zu MiB held for their turn",
		              COrderingChannels::kMaxHeldMessages, COrderingChannels::kMaxHeldBytes / (1024 * 1024));
		break;
	default:
		if (inboxBytes % (1024 * 1024) == 0)
			std::snprintf(text, sizeof(text), "more than %zu messages or %zu MiB waiting to be handled", inboxMessages,
			              inboxBytes / (1024 * 1024));
		else
			std::snprintf(text, sizeof(text), "more than %zu messages or %zu KiB waiting to be handled", inboxMessages,
			              inboxBytes / 1024);
		break;
	}
	return text;
}

} // namespace

void CPeerHost::ServiceSlots(RakNetTime now, COutgoingBatch &out)
{
	for (size_t i = 0; i < slots.size(); i++)
	{
		if (slots[i].state == kSlotFree)
			continue;
		ServiceSlot(int(i), now);
		if (slots[i].state != kSlotFree)
			UpdateSlot(int(i), now, out);
		if (slots[i].state == kSlotEnding)
			FreeSlot(int(i)); // its last ack has just gone
	}
	for (int slot : dirtySlots)
		slots[size_t(slot)].dirty = false;
	dirtySlots.clear();
}

// Once per slot until the next update: a relay queues to a slot many times.
void CPeerHost::MarkDirty(int slot)
{
	Slot &s = slots[size_t(slot)];
	if (s.dirty)
		return;
	s.dirty = true;
	dirtySlots.push_back(slot);
}

void CPeerHost::ServiceSlot(int slot, RakNetTime now)
{
	Slot &s = slots[size_t(slot)];
	switch (s.state)
	{
	case kSlotOpening:
		if (!IsLater(now, s.lastAttempt, kOpenRetryMs))
			return;
		if (s.attempts >= kOpenAttempts)
		{
			OnRefused(slot, ID_CONNECTION_ATTEMPT_FAILED);
			return;
		}
		s.attempts++;
		s.lastAttempt = now;
		{
			const unsigned char request[ConnectionWire::kOfflineMessageSize] = {ID_OPEN_CONNECTION_REQUEST, 0};
			socket.SendTo(request, sizeof(request), s.address);
		}
		return;
	case kSlotRequesting:
		if (IsLater(now, s.since, kHandshakeLimitMs) || s.layer->IsDead(now, timeoutMs))
			OnRefused(slot, ID_CONNECTION_ATTEMPT_FAILED);
		return;
	case kSlotConnected:
		if (s.layer->IsDead(now, timeoutMs))
		{
			EndConnection(slot, ID_CONNECTION_LOST);
			FreeSlot(slot);
			return;
		}
		// A peer past the layer's bounds (more held out of order than any
		// sender keeps in flight, a split too large or malformed) or past the
		// inbox's.
		if (s.layer->IsInTrouble() || s.overfull)
		{
			CutOff(slot, now);
			return;
		}
		if (!s.layer->IsAwaitingAcks() && IsLater(now, s.layer->LastReceiveTime(), ProbeAfter()) &&
		    IsLater(now, s.lastProbe, ProbeAfter()))
		{
			s.lastProbe = now;
			SendPing(slot, RELIABLE, now);
		}
		return;
	case kSlotClosing:
		if (!s.layer->HasWork() || IsLater(now, s.since, kDrainLimitMs))
			FreeSlot(slot);
		return;
	default:
		return;
	}
}

RakNetTime CPeerHost::ProbeAfter() const
{
	return std::min(kMaxProbeAfterMs, timeoutMs / 3);
}

void CPeerHost::UpdateSlot(int slot, RakNetTime now, COutgoingBatch &out)
{
	Slot &s = slots[size_t(slot)];
	if (!s.layer)
		return;
	// Both threads update under the lock, so one batch serves them.
	datagrams.Clear();
	s.layer->Update(now, datagrams);
	size_t offset = 0;
	for (uint16_t length : datagrams.lengths)
	{
		out.Add(datagrams.bytes.data() + offset, length, s.address);
		offset += length;
	}
}

void CPeerHost::SendInternal(int slot, const RakNet::BitStream &message, PacketReliability reliability, RakNetTime now)
{
	slots[size_t(slot)].layer->Send(message.GetData(), message.GetNumberOfBitsUsed(), reliability, 0, now);
	MarkDirty(slot);
}

int CPeerHost::NewSlot(const SystemAddress &address, SlotState state, RakNetTime now)
{
	for (size_t i = 0; i < slots.size(); i++)
	{
		Slot &s = slots[i];
		if (s.state != kSlotFree)
			continue;
		s = Slot();
		s.state = state;
		s.address = address;
		s.since = now;
		// Not 0: from 24.8 days of uptime on, the signed comparison would take
		// 0 for a later time, and a silent peer would never be probed or lost.
		s.lastProbe = now;
		s.layer.reset(new CReliabilityLayer(now));
		slotByAddress[AddressKey(address)] = int(i);
		return int(i);
	}
	return -1;
}

void CPeerHost::FreeSlot(int slot)
{
	Slot &s = slots[size_t(slot)];
	auto found = slotByAddress.find(AddressKey(s.address));
	if (found != slotByAddress.end() && found->second == slot)
		slotByAddress.erase(found);
	if (s.index >= 0 && indices[size_t(s.index)].slot == slot)
		indices[size_t(s.index)].slot = -1;
	s = Slot();
}

int CPeerHost::FindSlot(const SystemAddress &address) const
{
	auto found = slotByAddress.find(AddressKey(address));
	return found == slotByAddress.end() ? -1 : found->second;
}

// The program hears of the end; the index stays taken until it is done.
void CPeerHost::EndConnection(int slot, unsigned char notice)
{
	Slot &s = slots[size_t(slot)];
	if (s.index < 0)
		return;
	IndexEntry &entry = indices[size_t(s.index)];
	entry.state = kIndexLeaving;
	entry.slot = -1;
	Notice(notice, s.index, s.address);
	s.index = -1;
}

// The line goes before the notice: a program that takes the log lines when
// it reads the end writes the bound before its own line of the leave. The
// slot then drains as a closing one: it delivers nothing more and holds no
// index.
void CPeerHost::CutOff(int slot, RakNetTime now)
{
	Slot &s = slots[size_t(slot)];
	if (s.index >= 0 && logLines.size() < kMaxLogLines)
	{
		char ip[INET_ADDRSTRLEN];
		AddressText(s.address, ip);
		bool incoming = indices[size_t(s.index)].incoming;
		const CInboxBound &inbox = incoming ? kInboxFromClient : kInboxFromServer;
		char line[200];
		std::snprintf(line, sizeof(line), "Connection %s %s:%u cut off: %s.", incoming ? "from" : "to", ip,
		              unsigned(s.address.port), BoundText(s.layer->GetTrouble(), inbox.messages, inbox.bytes).c_str());
		logLines.emplace_back(line);
	}
	EndConnection(slot, ID_CONNECTION_LOST);
	s.layer->DiscardQueued();
	SendGoodbye(slot, now);
}

void CPeerHost::Notice(unsigned char id, int index, const SystemAddress &address)
{
	Inbound in;
	in.bits = 8;
	in.notice = id;
	in.index = index;
	in.generation = index >= 0 ? indices[size_t(index)].generation : 0;
	in.address = address;
	inbox.push_back(std::move(in));
}
