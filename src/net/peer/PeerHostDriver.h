#ifndef YOX_NET_PEERHOSTDRIVER_H
#define YOX_NET_PEERHOSTDRIVER_H

// A peer host run by hand in the calling thread: no socket is opened and no
// network thread runs. Datagrams go in with their source address and the
// time, what the host would send comes out in a batch, and what the program
// would receive is taken from its inbox. For the fuzz target and the tests
// that need the host's handling of hostile datagrams exact and repeatable:
// built into them alone (yoxnetdriver, fuzz_netdriver), never the server.
//
// The host's settings (password, limits, time-out, bans) are set through its
// own calls before Start.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/NetTypes.h"
#include "net/peer/PeerHost.h"
#include "net/peer/UdpSocket.h"

// A connection slot, as far as checks need it.
struct CDrivenSlot
{
	bool used;
	bool connected;
	uint8_t state; // the host's own state number: to tell that it changed
	SystemAddress address;
	int index;
	RakNetTime lastReceive;
	size_t queuedBytes;
	size_t heldBytes;
	size_t announcedCalls; // call indices the other side announced
};

struct CDrivenIndex
{
	bool taken;
	bool incoming;
	int slot;
	SystemAddress address;
};

// A message (notice 0) or a notice, as Receive would hand it over.
struct CDrivenReceived
{
	unsigned char notice;
	int index;
	SystemAddress address;
	std::vector<unsigned char> data;
	BitSize_t bits;
};

class CPeerHostDriver
{
public:
	// The slots and indices of Startup, without a socket or a thread.
	static void Start(CPeerHost &host, unsigned short maxConnections);
	// One datagram as the network thread reads it: empty and over-long ones
	// are dropped there, and so here. Offline answers go to out.
	static void Datagram(CPeerHost &host, const unsigned char *data, size_t length, const SystemAddress &from,
	                     RakNetTime now, COutgoingBatch &out);
	// The rest of a network cycle: the slots' timers and their layers' output.
	static void Cycle(CPeerHost &host, RakNetTime now, COutgoingBatch &out);
	// The same cycle run by the program's thread with messages to handle,
	// which flushes after them (ProgramFlush).
	static void ProgramCycle(CPeerHost &host, RakNetTime now, COutgoingBatch &out);
	// What the program's handlers queued, as its Receive sends it.
	static void ProgramFlush(CPeerHost &host, COutgoingBatch &out);
	// What the program would receive now, for a program that deallocates
	// each packet at once (the end of a connection frees its index then).
	// Calls are handed over as messages, not run.
	static void TakeReceived(CPeerHost &host, std::vector<CDrivenReceived> &out);

	static void Slots(const CPeerHost &host, std::vector<CDrivenSlot> &out);
	static void Indices(const CPeerHost &host, std::vector<CDrivenIndex> &out);
	// Entries of the host's address lookup: one per used slot.
	static size_t AddressEntries(const CPeerHost &host);

	// Asserts (debug builds) that the connection table, the inbox, the call
	// names and every connection's reliability layer hold together.
	static void CheckInvariants(const CPeerHost &host);
};

#endif
