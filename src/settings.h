#ifndef YOX_SETTINGS_H
#define YOX_SETTINGS_H

#include <cstdint>

const unsigned int SETTINGS_NAME_SIZE = 100;
const unsigned int SETTINGS_PASSWORD_MAX = 30;
const unsigned int SETTINGS_BIND_SIZE = 20;

extern const char *const DEFAULT_SERVER_NAME; // "YOX (Release RC1) Server P1"
extern const char *const DEFAULT_MODE_NAME;   // "YOX Default Mode"

// What Main.lua configures. The password is the record's own copy, of at
// most 30 characters; while hasPassword is false there is none.
struct ServerSettings
{
	uint16_t port;
	uint16_t maxPlayers;
	uint8_t announceFlag;
	char serverName[SETTINGS_NAME_SIZE];
	char modeName[SETTINGS_NAME_SIZE];
	bool hasPassword;
	char password[SETTINGS_PASSWORD_MAX + 1];
	char bindAddress[SETTINGS_BIND_SIZE];
};

extern ServerSettings g_serverSettings;

// Every field zero, then the defaults: port 4800, 50 players, announcing,
// the default names, no password, every address.
void ResetServerSettings();

// Rewrites text in place: '@', '#', '$', ',', control bytes and every byte
// from '{' up become '_'; with replaceSpaces, blanks too.
void FilterInvalidChars(char *text, bool replaceSpaces);

// Sets or clears the password (null or empty clears it); false, with the
// password unchanged, when it is longer than the record holds.
bool SetSettingsPassword(const char *password);

#endif
