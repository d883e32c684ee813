// Each connection slot's timers at every cycle of the network thread:
// retries and time-outs of handshakes, losses, probes of silent peers,
// cut-offs, closes that drain; then its layer's output.
#include <algorithm>

#include "net/MessageIdentifiers.h"
#include "net/peer/PeerHelpers.h"
#include "net/peer/PeerHost.h"

using namespace PeerHelpers;

namespace
{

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
// What the acks of a cycle's datagrams wait for data to go with before they
// go alone: about one cycle. Relays queued by the program's handlers of what
// the cycle read go out at once after it, and take them along; a connection
// that gets no data has them a cycle later. Only toward those who connected
// to us, who send small states: a server we connected to sends the bulk,
// and its window must not wait a cycle a round trip for our acks.
const RakNetTime kLoneAckDelayMs = 5;

} // namespace

// leaveFanOut: the program's flush follows at once (it runs this cycle and
// has messages to handle), and what it listed for a slot goes then, in one
// datagram with what those messages make it send, rather than in one of its
// own now (the world's clock to every player, what a script's timer sent).
void CPeerHost::ServiceSlots(RakNetTime now, COutgoingBatch &out, bool leaveFanOut)
{
	bool leftAny = false;
	heldOnShortPath = false;
	for (size_t i = 0; i < table.SlotCount(); i++)
	{
		const CSlot &s = table.Slot(int(i));
		if (s.state == CConnectionTable::kSlotFree)
			continue;
		ServiceSlot(int(i), now);
		if (s.state == CConnectionTable::kSlotFree)
			continue;
		bool listed = fanOut.HasFor(int(i));
		if (listed && leaveFanOut && s.state != CConnectionTable::kSlotEnding)
		{
			leftAny = true; // dirty: the flush updates it
			continue;
		}
		// Most connections of a busy server get their data from the
		// program's flush; here only those with something due.
		if (listed || s.layer->NeedsUpdate(now))
		{
			bool incoming = s.index >= 0 && table.Index(s.index).incoming;
			UpdateSlot(int(i), now, out, incoming ? kLoneAckDelayMs : 0);
		}
		if (s.state == CConnectionTable::kSlotEnding)
			FreeSlot(int(i)); // its last ack has just gone
		else if (s.layer && !heldOnShortPath)
			heldOnShortPath = s.layer->WaitsOnShortPath();
	}
	if (leftAny)
		return;
	table.ClearDirty();
	fanOut.Clear();
}

void CPeerHost::ServiceSlot(int slot, RakNetTime now)
{
	CSlot &s = table.Slot(slot);
	switch (s.state)
	{
	case CConnectionTable::kSlotOpening:
		RetryOpen(slot, now);
		return;
	case CConnectionTable::kSlotRequesting:
		if (IsLater(now, s.since, kHandshakeLimitMs) || s.layer->IsDead(now, timeoutMs))
			OnRefused(slot, ID_CONNECTION_ATTEMPT_FAILED);
		return;
	case CConnectionTable::kSlotConnected:
		if (s.layer->IsDead(now, timeoutMs))
		{
			EndConnection(slot, ID_CONNECTION_LOST);
			FreeSlot(slot);
			return;
		}
		// A peer past the layer's bounds (more held out of order than any
		// sender keeps in flight, a split too large or malformed) or past the
		// inbox's.
		if (s.layer->IsInTrouble() || inbox.IsOverfull(s.index))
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
	case CConnectionTable::kSlotClosing:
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
