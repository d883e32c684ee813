#ifndef YOX_NET_RELIABILITYLAYER_H
#define YOX_NET_RELIABILITYLAYER_H

// The reliability layer of one connection, as 3.25 peers expect it: message
// numbers, acknowledgements, resends, ordering channels and split messages.
// Pure state: no sockets, no threads, no clock; every call takes the time.
// The host feeds it the peer's datagrams (OnDatagram), queues messages
// (Send) and each cycle sends what Update produces.
//
// Sending keeps 3.25's rules where the peer can see them: one message-number
// counter for every message, numbers and ordering indices given when a
// message first goes into a datagram and kept by resends, sequencing indices
// when it is queued;
// fragments of 1447 bytes (1442 for the types with a channel) with a
// per-connection split id; first resend 1 s after sending until an ack has
// been seen, then 100 ms + 2 x the mean ack round trip (at most 1 s), later
// ones every second. Messages go with the type they were given: 3.25 sends
// unreliable types reliable for a connection's first minute, which makes
// every synchronisation message one that must arrive, in order with the
// calls, and costs an acknowledgement each; nothing at the other end needs it.
// A message is split when it does not fit a datagram alone: above 1453 bytes
// (1448 with a channel). 3.25 splits only above 1457 (1452), which lets its
// largest unsplit messages pass 1464 bytes by up to 4; 3.25 peers reassemble
// fragments of any size, so splitting those few sizes too costs nothing.
//
// The pace is our own (CLinkEstimate): datagrams with data go at the rate the
// path was seen to carry, with about a round trip of them on the way. For
// that a datagram with data carries a message the peer acknowledges when the
// estimate wants a flight (every one, but for a sender with less to say than
// its pace): when it has no reliable one, its first unreliable message goes
// as the reliable type of the same kind (RELIABLE for UNRELIABLE,
// RELIABLE_SEQUENCED for UNRELIABLE_SEQUENCED, which shares its sequencing),
// and is never resent.
// Besides, at most kSendWindowBytes of reliable data are unacknowledged (so
// that a world download cannot overrun a receiver's socket buffer, about 90
// full datagrams by default on Linux) and at most kMaxDatagramsPerUpdate
// datagrams go per Update. When both unreliable and reliable messages wait,
// each kind gets half of what goes, so neither starves the other.
//
// A message sent with a key replaces a queued one of the same key that has
// not gone yet: the newest state of a player goes, not a queue of old ones,
// and what waits toward a slow peer is bounded by the keys in use. Reliable
// data that would pass kMaxQueuedBytes puts the connection in trouble: the
// peer cannot keep up and the host cuts it off.
//
// Receiving keeps every structure bounded (see CReceiveWindow,
// COrderingChannels, CSplitAssembler). A peer that passes a bound no
// well-behaved peer reaches puts the connection "in trouble" for the host to
// cut off; the layer says which bound it was.
//
// The send path allocates nothing per message once warmed up: records and
// payloads live in pools, queues are rings. A delivered message owns its
// bytes in a vector: what arrives is about 1 % of what the relay sends.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/NetTypes.h"
#include "net/reliability/LinkEstimate.h"
#include "net/reliability/OrderingChannels.h"
#include "net/reliability/ReceiveWindow.h"
#include "net/reliability/ReliabilityStorage.h"
#include "net/reliability/SplitAssembler.h"
#include "net/wire/Datagram.h"
#include "net/wire/DatagramBatch.h"

class CReliabilityLayer
{
public:
	static constexpr RakNetTime kResendIntervalMs = 1000;
	static constexpr RakNetTime kMinFirstResendMs = 100;
	// Queued plus unacknowledged bytes: 10 s of what the relay sends a
	// connection on loopback, far past any time-out.
	static constexpr size_t kMaxQueuedBytes = 2 * 1024 * 1024;
	// Keys of replaceable messages are 1 to kKeyCount - 1; 0 is none.
	static constexpr unsigned int kKeyCount = 4096;
	// What our own receivers accept; a 3.25 peer accepts any size.
	static constexpr size_t kMaxMessageBytes = CSplitAssembler::kMaxMessageBytes;
	// About 45 full datagrams: half a default Linux socket buffer.
	static constexpr size_t kSendWindowBytes = 64 * 1024;
	static constexpr unsigned int kMaxDatagramsPerUpdate = 48;
	static constexpr RakNetTime kHousekeepingMs = 100;
	// Fragment sizes on the wire, as 3.25 cuts them.
	static constexpr size_t kFragmentBytes = 1447;
	static constexpr size_t kOrderedFragmentBytes = 1442;

	// now: when the connection's slot was taken.
	explicit CReliabilityLayer(RakNetTime now);
	CReliabilityLayer(const CReliabilityLayer &) = delete;
	CReliabilityLayer &operator=(const CReliabilityLayer &) = delete;

	// Queues one message (data holds bits bits, from bit 0), split when larger
	// than a datagram allows. A key (below kKeyCount) drops the queued
	// message of that key that has not gone yet; a split message takes none.
	// False (and nothing queued) when bits is 0, the message is over
	// kMaxMessageBytes, the channel is not below 32, the key not below
	// kKeyCount, or kMaxQueuedBytes would be passed (for reliable data that
	// is trouble).
	bool Send(const unsigned char *data, BitSize_t bits, PacketReliability reliability, uint8_t channel, RakNetTime now,
	          unsigned int key = 0);
	// Writes messages straight into datagrams, for a sender that has many
	// for one update: while nothing waits (no message queued, no resend
	// due) and the pace allows, each goes into the datagram being built
	// without a record, as it would had it been queued and sent at once.
	// BeginDirect is false when that cannot be; SendDirect is false when the
	// message is not one for it (only unreliable types that fit a datagram)
	// or the pace stops it: that one and the rest then go through Send.
	// superseded: a later message of the same key follows in this update,
	// which would replace this one in the queue. EndDirect closes the last
	// datagram.
	bool BeginDirect(RakNetTime now);
	bool SendDirect(const unsigned char *data, BitSize_t bits, PacketReliability reliability, uint8_t channel,
	                bool superseded, RakNetTime now, CDatagramBatch &out);
	void EndDirect(RakNetTime now, CDatagramBatch &out);
	// Drops every message that has not gone yet (but the rest of a reliable
	// split message already begun): what a connection being cut off was to
	// say no longer matters, and its notice goes next.
	void DiscardQueued();
	// Reads one datagram from the peer: acks clear the resend list and give
	// the round trip; reliable messages are acknowledged (duplicates too),
	// duplicates dropped, ordering, sequencing and reassembly applied. What
	// becomes deliverable is appended to delivered, in order. False when
	// nothing in the datagram could be read.
	bool OnDatagram(const unsigned char *data, size_t length, RakNetTime now,
	                std::vector<CDeliveredMessage> &delivered);
	// For a connection whose handshake ran without state until now: our
	// stateless answers took the numbers below firstNumber and were
	// acknowledged, and the peer's request (requestNumber) was read and is
	// still to be acknowledged.
	void ContinueHandshake(uint32_t requestNumber, uint32_t firstNumber, RakNetTime now);
	// Appends the datagrams due now: acks (alone or in front of data), due
	// resends, then new messages within the pacing; each at most
	// Datagram::kMaxDatagramBytes. Acks with no data to go with them wait
	// until the first of them has waited ackDelay ms: data queued meanwhile
	// takes them along instead of a datagram of their own.
	void Update(RakNetTime now, CDatagramBatch &out, RakNetTime ackDelay = 0);
	// Whether Update has anything to do now: something to send or await,
	// or kHousekeepingMs since the last one (the receive side's and the
	// estimate's expiries). A host with many quiet connections updates
	// those at that pace rather than every cycle.
	bool NeedsUpdate(RakNetTime now) const { return HasWork() || now - lastUpdate >= kHousekeepingMs; }

	// Reliable data sent and not yet acknowledged.
	bool IsAwaitingAcks() const { return outstandingLive > 0; }
	// Reliable data waits to go (for acks that open the window, or past
	// kMaxDatagramsPerUpdate) on a path of a short round trip: its acks come
	// well within a host's cycle, and a download waits a cycle less a window
	// when the next cycle comes early.
	bool WaitsOnShortPath();
	// Reliable data outstanding and no ack for more than timeout, counted from
	// the later of the last ack and when the resend list last became non-empty.
	bool IsDead(RakNetTime now, RakNetTime timeout) const;
	// ms of the last acknowledgement round trip; -1 before any.
	int LastAckRoundTrip() const { return lastRoundTrip; }
	RakNetTime LastReceiveTime() const { return lastReceive; }
	RakNetTime LastReliableSendTime() const { return lastReliableSend; }
	// Anything queued, awaiting ack, or an ack still to send; a closing
	// connection waits for this to be false.
	bool HasWork() const;
	// The first bound that the peer passed of those a well-behaved peer never
	// reaches.
	enum Trouble : uint8_t
	{
		kNoTrouble,
		kSplitTooLarge,  // a split message over kMaxMessageBytes
		kSplitMalformed, // a fragment count or index no split message can have
		kTooMuchHeld,    // more held for its turn than COrderingChannels allows
		kSendBacklog,    // reliable data to send past kMaxQueuedBytes
	};
	Trouble GetTrouble() const { return trouble; }
	bool IsInTrouble() const { return trouble != kNoTrouble; }

	size_t QueuedBytes() const { return queuedBytes; }
	size_t BytesInFlight() const { return bytesInFlight; }
	// Received bytes waiting for their turn or for the rest of their message.
	size_t HeldBytes() const { return ordering.HeldBytes() + splits.BufferedBytes(); }

	// Asserts (debug builds) what the layer keeps true of its state: every
	// record in use is queued once or awaits its ack, the byte counts and
	// bounds are those of the records, numbers and ordering indices go up in
	// the order messages go, and the receive side's parts hold together.
	// Allocates nothing.
	void CheckInvariants() const;

private:
	static constexpr uint32_t kNoRecord = 0xFFFFFFFFu;

	// A message (or fragment) from Send until it is sent (unreliable) or
	// acknowledged (reliable).
	struct CSendRecord
	{
		uint32_t number;
		uint32_t orderingIndex;
		uint32_t splitIndex;
		uint32_t splitCount;
		uint32_t payload;
		uint32_t generation; // changes whenever it is resent or freed
		RakNetTime firstSend;
		RakNetTime lastSend;
		uint16_t bits;
		uint16_t splitId;
		uint8_t reliability;
		uint8_t channel;
		bool split;
		bool indexed; // its ordering (or sequencing) index is given
	};
	struct COutstanding
	{
		uint32_t number;
		uint32_t record; // kNoRecord once acknowledged
	};
	// A record as it was when queued or resent: a changed generation means
	// it was sent, replaced or acknowledged since.
	struct CRecordRef
	{
		uint32_t record;
		uint32_t generation;
	};
	enum Source
	{
		kNothing,
		kFirstResend,
		kLaterResend,
		kUnreliable,
		kReliable,
	};

	// Queueing (ReliabilityQueue.cpp).
	uint32_t Queue(const Datagram::CMessageHeader &header, const unsigned char *bytes);
	void Replace(unsigned int key, uint32_t id);
	uint32_t NewRecord();
	void FreeRecord(uint32_t id);
	bool IsCurrent(const CRecordRef &ref) const { return records[ref.record].generation == ref.generation; }
	static bool FrontCurrent(CRing<CRecordRef> &queue, const std::vector<CSendRecord> &records);
	uint32_t PeekOrderingIndex(const CSendRecord &record) const;
	void GiveOrderingIndex(CRing<CRecordRef> &queue);

	// Sending (ReliabilitySend.cpp).
	static Datagram::CDatagramWriter &SharedWriter();
	static PacketReliability ProbeReliability(PacketReliability reliability);
	RakNetTime FirstResendDelay() const;
	Source PickResend(RakNetTime now, uint32_t &record);
	Source PickNext(RakNetTime now, uint32_t &record);
	void Commit(Source source, uint32_t record, RakNetTime now);
	Datagram::CMessageHeader HeaderOf(const CSendRecord &record) const;
	bool BuildDatagram(RakNetTime now, bool mayCarryData, RakNetTime ackDelay, CDatagramBatch &out);
	bool OnAcks(Datagram::CDatagramReader &reader, RakNetTime now);
	void AckRange(uint32_t min, uint32_t max);
	void AckDistances(uint32_t from, uint32_t to);
	void Acknowledged(size_t position);
	void DropAcknowledgedHead();
	void CompactOutstanding();

	// Writing straight into datagrams (ReliabilityDirect.cpp).
	bool OpenDirectDatagram(RakNetTime now);
	void CloseDirectDatagram(RakNetTime now, CDatagramBatch &out);

	// Invariants (ReliabilityInvariants.cpp).
	void CheckQueue(const CRing<CRecordRef> &queue, bool reliable, size_t &live, size_t &bytes) const;
	void CheckOutstanding(size_t &live, size_t &bytes) const;

	// Receive side (ReliabilityLayer.cpp).
	void OnMessage(const Datagram::CMessageHeader &header, const unsigned char *payload, RakNetTime now,
	               std::vector<CDeliveredMessage> &delivered);
	void Accept(const Datagram::CMessageHeader &header, RakNetTime now);
	void Deliver(const Datagram::CMessageHeader &header, CDeliveredMessage &message,
	             std::vector<CDeliveredMessage> &delivered);
	void MarkTrouble(Trouble what);
	void AckLater(uint32_t number, RakNetTime now);

	RakNetTime created;

	// The datagram that SendDirect writes, between BeginDirect and EndDirect.
	struct CDirect
	{
		bool active = false;
		bool open = false;
		bool wantsFlight = false;
		bool tracked = false;
		uint32_t ackNumber = 0;
		unsigned int datagrams = 0;
	};
	CDirect direct;

	std::vector<CSendRecord> records;
	std::vector<uint32_t> freeRecords;
	CPayloadPool payloads;
	CRing<CRecordRef> reliableQueue;
	CRing<CRecordRef> unreliableQueue;
	// Bytes sent from the unreliable queue less those from the reliable one,
	// while both have messages waiting.
	int64_t unreliableLead;
	// By key, the queued message that a newer one of its key replaces; empty
	// until a key is used.
	std::vector<CRecordRef> keyed;
	CLinkEstimate link;
	CRing<COutstanding> outstanding; // by number, which is first-send order
	size_t outstandingLive;
	size_t firstResendCursor;       // entries before it were resent at least once or acknowledged
	CRing<CRecordRef> laterResends; // by time of the last send

	uint32_t nextNumber;
	uint16_t nextSplitId;
	uint32_t orderedIndex[COrderingChannels::kChannelCount];
	uint32_t sequencedIndex[COrderingChannels::kChannelCount];
	size_t queuedBytes;
	size_t bytesInFlight;

	bool everAcked;
	int lastRoundTrip;
	int meanRoundTrip;
	RakNetTime lastAck;
	RakNetTime resendListStart;
	RakNetTime lastReliableSend;
	RakNetTime lastReceive;
	RakNetTime lastUpdate;

	CReceiveWindow window;
	CAckList pendingAcks;
	RakNetTime acksSince; // when the first of pendingAcks came
	// Acks wait for data only on a link that carries data both ways: a peer
	// that only listens acks at once, or a sender's window would stall.
	RakNetTime lastDataSend;
	RakNetTime peerSendTime;
	// Acks wait for a send time to echo: a wrong echo time would spoil the
	// peer's round trip.
	bool peerSendTimeKnown;
	COrderingChannels ordering;
	CSplitAssembler splits;
	Trouble trouble;
};

#endif
