/*
 * Keeps one deque of entries in arrival order, plus an account per connection index that counts
 * the messages and bytes the deque holds for that connection's current generation. Open starts a
 * fresh account, AddMessage counts an entry in against its bound, and Take uncounts it on the way
 * out. Notices bypass both the accounts and the bounds. Entries left over from an earlier
 * generation stay in the deque but are never uncounted against the new account.
 */
#include "net/peer/PeerInbox.h"

#include <cassert>
#include <cstdio>
#include <utility>

void CPeerInbox::Prepare(unsigned short indices)
{
	assert(lock.IsHeld());
	// Prepare discards every waiting entry along with the old accounts.
	entries.clear();
	accounts.assign(indices, CAccount());
}

void CPeerInbox::Clear()
{
	assert(lock.IsHeld());
	entries.clear();
	accounts.clear();
}

void CPeerInbox::Open(int index, uint32_t generation, bool incoming)
{
	assert(lock.IsHeld());
	CAccount &account = accounts[size_t(index)];
	// Resetting the account also clears overfull, so a reused index starts within its bounds
	// again.
	account = CAccount();
	account.generation = generation;
	account.incoming = incoming;
}

bool CPeerInbox::AddMessage(CEntry &&entry)
{
	assert(lock.IsHeld());
	CAccount &account = accounts[size_t(entry.index)];
	assert(account.generation == entry.generation);
	// Once overfull is set it stays set until the next Open of that index, whatever Take frees in
	// the meantime.
	if (account.overfull)
		return false;
	const CBound &bound = BoundOf(account);
	// With the client bound of 1024 messages and 262144 bytes: holding 1023 messages and 262000
	// bytes, a 200-byte entry makes 262200 bytes, which is too many, so it is refused and the
	// account is marked overfull.
	if (account.messages >= bound.messages || account.bytes + entry.data.size() > bound.bytes)
	{
		account.overfull = true;
		return false;
	}
	account.messages++;
	account.bytes += entry.data.size();
	entries.push_back(std::move(entry));
	return true;
}

void CPeerInbox::AddNotice(unsigned char id, int index, uint32_t generation, const SystemAddress &address)
{
	assert(lock.IsHeld());
	CEntry entry;
	entry.bits = 8;
	entry.notice = id;
	entry.index = index;
	entry.generation = generation;
	entry.address = address;
	// A notice is added with no bound check and no account change, so it always joins the queue.
	entries.push_back(std::move(entry));
}

bool CPeerInbox::IsOverfull(int index) const
{
	assert(lock.IsHeld());
	return accounts[size_t(index)].overfull;
}

std::string CPeerInbox::BoundText(int index) const
{
	const CBound &bound = BoundOf(accounts[size_t(index)]);
	char text[96];
	// A whole number of MiB is written in MiB, anything else in KiB: the server bound reads "16
	// MiB" and the client bound "256 KiB".
	if (bound.bytes % (1024 * 1024) == 0)
		std::snprintf(text, sizeof(text), "more than %zu messages or %zu MiB waiting to be handled", bound.messages,
		              bound.bytes / (1024 * 1024));
	else
		std::snprintf(text, sizeof(text), "more than %zu messages or %zu KiB waiting to be handled", bound.messages,
		              bound.bytes / 1024);
	return text;
}

bool CPeerInbox::Take(CEntry &entry)
{
	assert(lock.IsHeld());
	if (entries.empty())
		return false;
	entry = std::move(entries.front());
	entries.pop_front();
	// Notices and entries without an index were never counted, so they are handed back with no
	// account change.
	if (entry.notice || entry.index < 0)
		return true;
	CAccount &account = accounts[size_t(entry.index)];
	if (account.generation != entry.generation)
		return true; // counted for a connection that has gone
	account.messages--;
	account.bytes -= entry.data.size();
	return true;
}

void CPeerInbox::CheckInvariants() const
{
#ifndef NDEBUG
	assert(lock.IsHeld());
	// Only entries of each index's current generation are recounted, mirroring the rule Take
	// follows.
	std::vector<CAccount> counted(accounts.size());
	for (const CEntry &entry : entries)
	{
		assert(entry.index < int(accounts.size()) && "an entry of an index past the limit");
		if (entry.notice)
		{
			assert(entry.data.empty() && entry.bits == 8 && "a notice with bytes");
			continue;
		}
		assert(entry.index >= 0 && !entry.data.empty() && "a message without its bytes or its connection");
		if (accounts[size_t(entry.index)].generation != entry.generation)
			continue;
		counted[size_t(entry.index)].messages++;
		counted[size_t(entry.index)].bytes += entry.data.size();
	}
	for (size_t i = 0; i < accounts.size(); i++)
	{
		const CAccount &account = accounts[i];
		assert(account.messages == counted[i].messages && account.bytes == counted[i].bytes &&
		       "an account is not what the inbox holds of its connection");
		assert(account.messages <= BoundOf(account).messages && account.bytes <= BoundOf(account).bytes &&
		       "a connection has more waiting than its bounds");
	}
#endif
}
