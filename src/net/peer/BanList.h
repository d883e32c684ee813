#ifndef YOX_NET_BANLIST_H
#define YOX_NET_BANLIST_H

#include <vector>

#include "net/NetTypes.h"

// Banned address texts. Not locked: the peer holds its lock around every use.
class CBanList
{
public:
	static constexpr unsigned int kMaxText = 15;

	// Replaces the expiry of an existing entry. milliseconds 0 is permanent.
	void Add(const char *text, RakNetTime milliseconds, RakNetTime now);
	void Remove(const char *text);
	void Clear() { entries.clear(); }
	bool Empty() const { return entries.empty(); }
	// Drops expired entries on the way.
	bool IsBanned(const char *address, RakNetTime now);

	// A '*' in the ban text matches the rest of the address from there on.
	static bool Matches(const char *ban, const char *address);

private:
	struct Entry
	{
		char text[kMaxText + 1];
		bool permanent;
		RakNetTime expires;
	};
	std::vector<Entry> entries;
};

#endif
