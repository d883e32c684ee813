/*
 * Keeps address ban texts with an expiry and compares them over at most kMaxText characters. Add
 * replaces an entry with equal text. IsBanned removes expired entries as it scans and matches each
 * text by prefix up to a '*'.
 */
#include "net/peer/BanList.h"

#include <cstring>

static bool SameText(const char *a, const char *b)
{
	return std::strncmp(a, b, CBanList::kMaxText) == 0;
}

void CBanList::Add(const char *text, RakNetTime milliseconds, RakNetTime now)
{
	// Texts longer than kMaxText are refused rather than cut short.
	if (!text || !*text || std::strlen(text) > kMaxText)
		return;
	Entry entry;
	std::strncpy(entry.text, text, kMaxText);
	entry.text[kMaxText] = 0;
	entry.permanent = milliseconds == 0;
	// The expiry wraps with the millisecond clock, which is why IsBanned compares it by signed
	// difference. Permanent entries ignore it.
	entry.expires = now + milliseconds;
	for (Entry &e : entries)
		if (SameText(e.text, entry.text))
		{
			e = entry;
			return;
		}
	entries.push_back(entry);
}

void CBanList::Remove(const char *text)
{
	if (!text)
		return;
	for (size_t i = 0; i < entries.size(); i++)
		if (SameText(entries[i].text, text))
		{
			entries.erase(entries.begin() + i);
			return;
		}
}

bool CBanList::IsBanned(const char *address, RakNetTime now)
{
	if (!address)
		return false;
	for (size_t i = 0; i < entries.size();)
	{
		const Entry &e = entries[i];
		// Signed difference: expired once now has passed the end.
		if (!e.permanent && int32_t(now - e.expires) >= 0)
		{
			entries.erase(entries.begin() + i);
			continue;
		}
		if (Matches(e.text, address))
			return true;
		i++;
	}
	return false;
}

bool CBanList::Matches(const char *ban, const char *address)
{
	for (;; ban++, address++)
	{
		if (*ban == '*')
			return true;
		if (*ban != *address)
			return false;
		if (*ban == 0)
			return true;
	}
}
