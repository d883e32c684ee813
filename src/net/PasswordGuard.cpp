/*
 * Counts wrong passwords for each IPv4 address and blocks an address once it reaches kLimit within
 * a window. It also queues log lines about refused attempts, limited in rate. OnWrongPassword
 * counts, IsBlocked ends a block or reports it, and Refused decides whether a line is due.
 * TakeLogLines hands the queued lines to the caller. Every call takes the current time from the
 * caller.
 */
#include "net/PasswordGuard.h"

#include <cstdio>

#include "net/PeerHelpers.h"

namespace
{

bool IsPast(RakNetTime now, RakNetTime since, RakNetTime period)
{
	// The signed difference stays correct across the 32-bit wrap of the millisecond clock while
	// the gap is under about 24 days.
	return int32_t(now - since) >= int32_t(period);
}

std::string Text(uint32_t address)
{
	SystemAddress a;
	a.binaryAddress = address;
	char text[INET_ADDRSTRLEN];
	PeerHelpers::AddressText(a, text);
	return text;
}

} // namespace

bool CPasswordGuard::IsBlocked(uint32_t address, RakNetTime now)
{
	auto found = records.find(address);
	if (found == records.end())
		return false;
	CRecord &record = found->second;
	if (!record.blocked)
		return false;
	if (IsPast(now, record.blockedSince, kBlockMs))
	{
		// The burst stays open for the log: a guesser that goes on after the
		// block gets one line a minute, not one per block.
		record.blocked = false;
		record.wrong = 0;
		return false;
	}
	Refused(address, record, now);
	return true;
}

void CPasswordGuard::OnWrongPassword(uint32_t address, RakNetTime now)
{
	// A full table is pruned only for a new address; an address already tracked is always counted.
	if (records.size() >= kMaxTracked && records.find(address) == records.end())
		Prune(now);
	if (records.size() >= kMaxTracked)
		return; // more guessers than kept: the newest go uncounted
	CRecord &record = records[address];
	// Misses after a block has been logged are added to the count of the next summary line.
	if (record.logged)
		record.unlogged++;
	// A first miss, or one after the window has lapsed, starts a new window, so the count begins
	// again at 1.
	if (record.wrong == 0 || IsPast(now, record.windowStart, kWindowMs))
	{
		record.windowStart = now;
		record.wrong = 0;
	}
	if (++record.wrong < kLimit)
		return;
	// blockedSince starts the kBlockMs period that IsBlocked checks; when that period ends, wrong
	// is reset there.
	record.blocked = true;
	record.blockedSince = now;
}

void CPasswordGuard::Refused(uint32_t address, CRecord &record, RakNetTime now)
{
	// The first refusal of a burst logs the block. Later ones are counted in unlogged and reported
	// together as at most one line per log period.
	if (!record.logged || IsPast(now, record.lastLog, kLogPeriodMs))
	{
		char line[160];
		if (!record.logged)
			std::snprintf(line, sizeof(line),
			              "Too many wrong passwords from %s: its connection attempts are refused for %u s.",
			              Text(address).c_str(), unsigned(kBlockMs / 1000));
		else
			std::snprintf(line, sizeof(line), "Wrong passwords from %s: %lu more connection attempts refused.",
			              Text(address).c_str(), record.unlogged + 1);
		// The new line counts this refusal as well, hence unlogged + 1.
		pendingLines.emplace_back(line);
		record.logged = true;
		record.lastLog = now;
		record.unlogged = 0;
		return;
	}
	record.unlogged++;
}

// Addresses whose window, block and log period have all run out.
void CPasswordGuard::Prune(RakNetTime now)
{
	for (auto it = records.begin(); it != records.end();)
	{
		const CRecord &r = it->second;
		bool stale = !r.blocked && IsPast(now, r.windowStart, kWindowMs) &&
		             (!r.logged || IsPast(now, r.lastLog, kLogPeriodMs));
		// erase returns the following iterator, so the loop stays valid while it removes entries.
		it = stale ? records.erase(it) : std::next(it);
	}
}

void CPasswordGuard::TakeLogLines(std::vector<std::string> &lines)
{
	// Appends to what the caller already holds, then empties the queue so that no line is handed
	// out twice.
	lines.insert(lines.end(), pendingLines.begin(), pendingLines.end());
	pendingLines.clear();
}

void CPasswordGuard::Clear()
{
	// Forgets blocks as well as counts, so every blocked address is let in again.
	records.clear();
	pendingLines.clear();
}
