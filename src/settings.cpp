/*
 * Holds the one server settings record and the helpers that fill it: a reset to defaults, an
 * in-place filter for names and a setter that keeps the password as the record's own bounded copy.
 * ResetServerSettings zeroes the whole record before writing its defaults, so any field it does
 * not name, such as bindAddress, starts empty.
 */
#include "settings.h"

#include <cstring>

const char *const DEFAULT_SERVER_NAME = "YOX (Release RC1) Server P1";
const char *const DEFAULT_MODE_NAME = "YOX Default Mode";

static const uint16_t kDefaultPort = 4800;
static const uint16_t kDefaultMaxPlayers = 50;

ServerSettings g_serverSettings;

// Copies at most size-1 bytes and always terminates.
static void CopyText(char *to, size_t size, const char *from)
{
	std::strncpy(to, from, size - 1);
	to[size - 1] = '\0';
}

void ResetServerSettings()
{
	// Zeroing first is what leaves hasPassword false and the password and bind address empty,
	// since none of them is written below.
	std::memset(&g_serverSettings, 0, sizeof(g_serverSettings));
	g_serverSettings.port = kDefaultPort;
	g_serverSettings.maxPlayers = kDefaultMaxPlayers;
	g_serverSettings.announceFlag = 1;
	CopyText(g_serverSettings.serverName, sizeof(g_serverSettings.serverName), DEFAULT_SERVER_NAME);
	CopyText(g_serverSettings.modeName, sizeof(g_serverSettings.modeName), DEFAULT_MODE_NAME);
}

// '@', '#' and ',' separate the fields of the server-browser reply.
static bool IsInvalidChar(unsigned char c)
{
	// For example "Hello, World" becomes "Hello_ World", or "Hello__World" when FilterInvalidChars
	// is asked to replace spaces as well.
	return c == '@' || c == '#' || c == '$' || c == ',' || c < 0x20 || c >= 0x7B;
}

void FilterInvalidChars(char *text, bool replaceSpaces)
{
	if (!text)
		return;
	// Bytes are read as unsigned so those above 0x7F compare as large values and fall under the
	// upper bound rather than turning negative.
	for (unsigned char *c = reinterpret_cast<unsigned char *>(text); *c; c++)
	{
		if (IsInvalidChar(*c) || (replaceSpaces && *c == ' '))
			*c = '_';
	}
}

bool SetSettingsPassword(const char *password)
{
	if (!password || !password[0])
	{
		g_serverSettings.hasPassword = false;
		std::memset(g_serverSettings.password, 0, sizeof(g_serverSettings.password));
		return true;
	}
	// The length is checked before anything is written, so a failed call keeps both the old
	// password and hasPassword; exactly 30 characters fit with the terminator in the last byte.
	if (std::strlen(password) > SETTINGS_PASSWORD_MAX)
		return false;
	CopyText(g_serverSettings.password, sizeof(g_serverSettings.password), password);
	g_serverSettings.hasPassword = true;
	return true;
}
