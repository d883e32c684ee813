#ifndef YOX_NET_CONNECTIONTABLE_H
#define YOX_NET_CONNECTIONTABLE_H

// The connections of a peer host: its slots (one per address it is
// connecting, connected or closing with, each with its reliability layer),
// the connection indices the program sees, and the lookup of a slot by
// address and port. Guarded by the host's lock (CHostLock): every call is
// made holding it, which debug builds assert.
//
// A slot lives from the datagram or the call that takes it to the end of its
// connection's last exchange; an index from the accept until the program is
// done with the connection, which may be after its slot has gone.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/NetTypes.h"
#include "net/peer/HostLock.h"
#include "net/peer/SlotLookup.h"
#include "net/reliability/ReliabilityLayer.h"

class CConnectionTable
{
public:
	// What a connection slot is doing.
	enum SlotState : uint8_t
	{
		kSlotFree,
		kSlotOpening,    // outgoing: open-connection requests sent
		kSlotRequesting, // outgoing: connection request sent
		kSlotAnswering,  // incoming: its request is read and accepted (within one call)
		kSlotConnected,  // accepted (incoming: from our accept on); the only state with an index
		kSlotClosing,    // closed with notice by us: until it is acknowledged
		kSlotEnding,     // the other side said goodbye: until our ack leaves
	};
	struct CSlot
	{
		SlotState state = kSlotFree;
		SystemAddress address = UNASSIGNED_SYSTEM_ADDRESS;
		int index = -1;
		RakNetTime since = 0;
		RakNetTime lastAttempt = 0;
		unsigned int attempts = 0;
		RakNetTime lastProbe = 0;
		bool dirty = false;   // queued to since the last update
		std::string password; // outgoing: what to present
		std::unique_ptr<CReliabilityLayer> layer;
		// Latency samples from pongs, for rewriting time stamps.
		int lowestPing = -1;
		int32_t clockDifferential = 0;
	};

	// A connection index as the program sees it. It stays taken until the
	// program is done with the connection: past the delivery of its end
	// (until that message is deallocated or the next Receive), so that
	// neither a queued message nor a call from a disconnect handler reaches a
	// newer connection.
	enum IndexState : uint8_t
	{
		kIndexFree,
		kIndexActive,
		kIndexLeaving,
	};
	struct CIndex
	{
		IndexState state = kIndexFree;
		bool incoming = false;
		int slot = -1; // while active
		SystemAddress address = UNASSIGNED_SYSTEM_ADDRESS;
		uint32_t generation = 0; // counts the connections the index has had
	};

	explicit CConnectionTable(const CHostLock &lock) : lock(lock) {}

	// Empty, with this many indices and that many slots more for handshakes,
	// refusals and closes in progress.
	void Prepare(unsigned short maxConnections, size_t spareSlots);
	void Clear();

	size_t SlotCount() const { return slots.size(); }
	CSlot &Slot(int slot) { return slots[size_t(slot)]; }
	const CSlot &Slot(int slot) const { return slots[size_t(slot)]; }
	// A free slot taken for address, with a new layer; -1 when none is free.
	int NewSlot(const SystemAddress &address, SlotState state, RakNetTime now);
	void FreeSlot(int slot);
	int FindSlot(const SystemAddress &address) const;
	bool HasNoSlots() const;
	size_t AddressEntries() const { return slotByAddress.Size(); }
	bool IsAnyClosing() const;

	// Slots queued to since their last update, each once.
	void MarkDirty(int slot);
	const std::vector<int> &DirtySlots() const { return dirty; }
	void ClearDirty();

	size_t IndexCount() const { return indices.size(); }
	bool IsIndex(int index) const { return index >= 0 && size_t(index) < indices.size(); }
	const CIndex &Index(int index) const { return indices[size_t(index)]; }
	// The first free index, now the slot's; -1 when every one is taken.
	int TakeIndex(int slot, bool incoming);
	// The end of the slot's connection, which the program is to hear of: its
	// index leaves the slot and waits for the program. The index, or -1.
	int EndIndex(int slot);
	// The program closed the connection of index: free at once. Its slot, or
	// -1.
	int CloseIndex(int index);
	// The program is done with an index that was leaving.
	void ReleaseIndex(int index, uint32_t generation);
	// Ends delivered to the program, released at its next Receive.
	void NoteEndDelivered(int index, uint32_t generation);
	void ReleaseEndsDelivered();
	// A taken index of address; the lowest when a leaving one and a new one
	// share it.
	int FindIndex(const SystemAddress &address) const;
	unsigned short IncomingCount() const;
	unsigned short ActiveCount() const;

	// Asserts (debug builds) that slots, indices and the lookup agree.
	void CheckInvariants() const;

private:
	const CHostLock &lock;
	std::vector<CIndex> indices;
	std::vector<CSlot> slots;
	CSlotLookup slotByAddress; // address and port -> slot
	std::vector<int> dirty;
	std::vector<std::pair<int, uint32_t>> endsDelivered;
};

#endif
