#ifndef YOX_NET_PEERINBOX_H
#define YOX_NET_PEERINBOX_H

// What waits for the program of a peer host: the connections' messages and
// the host's notices, in the order they came, and what each connection has
// of them, within its bounds. A connection past them loses what comes after
// and is to be cut off. Guarded by the host's lock (CHostLock): every call
// is made holding it, which debug builds assert.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "net/NetTypes.h"
#include "net/peer/HostLock.h"

class CPeerInbox
{
public:
	// What one connection may have waiting for the program. From a client:
	// more than it sends at 30 Hz while the program spends half a minute in
	// one handler, and little enough that another connection's message
	// behind them waits at most that many handler runs. From a server we
	// connected to: its whole world download at once, many times over.
	struct CBound
	{
		size_t messages;
		size_t bytes;
	};
	static constexpr CBound kFromClient = {1024, 256 * 1024};
	static constexpr CBound kFromServer = {65536, 16 * 1024 * 1024};

	// A received message or a notice, waiting for Receive.
	struct CEntry
	{
		std::vector<unsigned char> data; // empty for a notice
		BitSize_t bits = 0;
		unsigned char notice = 0;
		int index = -1;
		uint32_t generation = 0;
		SystemAddress address = UNASSIGNED_SYSTEM_ADDRESS;
	};

	explicit CPeerInbox(const CHostLock &lock) : lock(lock) {}

	// Empty, with an account for each of this many connection indices.
	void Prepare(unsigned short indices);
	void Clear();
	// A new connection on index, the generation-th: its account starts
	// empty, bounded as a client's (incoming) or a server's.
	void Open(int index, uint32_t generation, bool incoming);

	// A message of the connection of entry.index, taken when it stays within
	// the connection's bounds. False otherwise: the connection is then past
	// them for good, and every later message is refused too.
	bool AddMessage(CEntry &&entry);
	void AddNotice(unsigned char id, int index, uint32_t generation, const SystemAddress &address);
	bool IsOverfull(int index) const;
	// The bound of the connection of index, as the log line of its cut-off
	// names it.
	std::string BoundText(int index) const;

	bool IsEmpty() const { return entries.empty(); }
	size_t Size() const { return entries.size(); }
	// The oldest entry, off the inbox and its connection's account; false
	// when none waits.
	bool Take(CEntry &entry);

	// Asserts (debug builds) that every account holds what the inbox has of
	// its connection, within its bounds.
	void CheckInvariants() const;

private:
	struct CAccount
	{
		uint32_t generation = 0;
		bool incoming = false;
		bool overfull = false;
		size_t messages = 0;
		size_t bytes = 0;
	};

	const CBound &BoundOf(const CAccount &account) const { return account.incoming ? kFromClient : kFromServer; }

	const CHostLock &lock;
	std::deque<CEntry> entries;
	std::vector<CAccount> accounts; // by connection index
};

#endif
