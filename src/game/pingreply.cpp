#include "game/pingreply.h"

#include <cstdio>
#include <cstring>

#include "game/netgame.h"
#include "settings.h"
#include "world/PlayerPool.h"

// The peer takes a response below 400 bytes, the zero byte included.
static const size_t kMaxReplyText = 398;
static const unsigned int kMinNameLength = 3;
static const unsigned int kMaxNameLength = 14;

// At most size-1 bytes, always terminated.
static void CopyText(char *to, size_t size, const char *from)
{
	size_t length = strnlen(from, size - 1);
	std::memcpy(to, from, length);
	to[length] = '\0';
}

// A name as the reply shows it: the reply's separators and control bytes
// would split or garble the fields a browser reads.
static void CopyPlayerName(char (&to)[MAX_PLAYER_NAME + 1], const char *from)
{
	CopyText(to, sizeof(to), from);
	for (unsigned char *c = reinterpret_cast<unsigned char *>(to); *c; c++)
	{
		if (*c == '@' || *c == '#' || *c == ',' || *c < 0x20 || *c == 0x7F)
			*c = '_';
	}
}

// Server and mode names pass the start-up filter again: scripts may have set
// them since.
static void CopySettingsName(char (&to)[SETTINGS_NAME_SIZE], const char *from)
{
	CopyText(to, sizeof(to), from);
	FilterInvalidChars(to, false);
}

static int CountActivePlayers(CPlayerPool *pool)
{
	uint8_t count = 0;
	for (unsigned int id = 0; id < MAX_PLAYERS; id++)
	{
		if (pool->present[id] && pool->players[id]->active)
			count++;
	}
	return count;
}

// Appends "@name#id" for the present players in id order while the text
// stays within the limit; the first entry that does not fit ends the list.
static size_t AppendPlayerList(char *reply, size_t length, CPlayerPool *pool)
{
	for (unsigned int id = 0; id < MAX_PLAYERS; id++)
	{
		if (!pool->present[id])
			continue;
		char name[MAX_PLAYER_NAME + 1];
		CopyPlayerName(name, pool->names[id]);
		char entry[MAX_PLAYER_NAME + 8];
		int entryLength = std::snprintf(entry, sizeof(entry), "@%s#%u", name, id);
		if (entryLength < 0 || length + size_t(entryLength) > kMaxReplyText)
			break;
		std::memcpy(reply + length, entry, size_t(entryLength) + 1);
		length += size_t(entryLength);
	}
	return length;
}

void UpdateOfflinePingResponse()
{
	if (!g_netGame)
		return;
	char serverName[SETTINGS_NAME_SIZE];
	char modeName[SETTINGS_NAME_SIZE];
	CopySettingsName(serverName, g_serverSettings.serverName);
	CopySettingsName(modeName, g_serverSettings.modeName);
	CPlayerPool *pool = g_netGame->playerPool;

	char reply[1024];
	int header = std::snprintf(reply, sizeof(reply), "%d,%s,%d,%d,%s,", g_serverSettings.hasPassword ? 1 : 0,
	                           serverName, pool ? CountActivePlayers(pool) : 0, g_serverSettings.maxPlayers, modeName);
	if (header < 0)
		return;
	size_t length = size_t(header);
	if (pool)
		length = AppendPlayerList(reply, length, pool);
	// The zero byte is part of the response.
	g_netGame->rakPeer->SetOfflinePingResponse(reply, unsigned(length + 1));
}

int IsValidPlayerName(const char *name)
{
	if (!name)
		return 0;
	size_t length = std::strlen(name);
	if (length < kMinNameLength || length > kMaxNameLength)
		return 0;
	return std::strchr(name, '-') ? 0 : 1;
}

static unsigned char AsciiLower(unsigned char c)
{
	return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// Letters A to Z equal a to z; every other byte only itself, whatever the
// locale a script chose.
static bool SameName(const char *a, const char *b)
{
	for (unsigned int i = 0; i < MAX_PLAYER_NAME; i++)
	{
		unsigned char x = AsciiLower(static_cast<unsigned char>(a[i]));
		if (x != AsciiLower(static_cast<unsigned char>(b[i])))
			return false;
		if (!x)
			return true;
	}
	return true;
}

int IsNameInUse(const char *name)
{
	if (!name || !g_netGame || !g_netGame->playerPool)
		return 0;
	CPlayerPool *pool = g_netGame->playerPool;
	for (unsigned int id = 0; id < MAX_PLAYERS; id++)
	{
		if (!pool->players[id]->active)
			continue;
		if (SameName(name, pool->names[id]))
			return 1;
	}
	return 0;
}
