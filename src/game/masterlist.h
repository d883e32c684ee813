#ifndef YOX_MASTERLIST_H
#define YOX_MASTERLIST_H

// The master-list announcer: a peer of its own keeps one row ("YOX": the
// address the master list sees, the settings' port) in the master list's
// table. CNetGame::Process pumps it through ProcessMasterList (netgame.h).

#include <string>

#include "net/LightweightDatabaseClient.h"
#include "net/RakPeerInterface.h"

const unsigned short MASTER_LIST_PORT = 3724;

// Where the row goes: YOX_MASTERLIST_HOST (default 127.0.0.1) and the
// password for row updates, YOX_MASTERLIST_PASSWORD (default "vuqa"). The
// password is never logged.
struct MasterListSettings
{
	std::string masterListHost;
	std::string masterListPassword;
};

extern MasterListSettings g_masterListSettings;
// An idle peer until the announcer starts, so that pumping it is harmless.
extern RakPeerInterface *g_masterListPeer;
extern LightweightDatabaseClient g_masterListClient;
extern RowUpdateMode g_masterListUpdateMode;

// Reads the settings from the environment.
void LoadMasterListSettings();
// Reads the settings, starts the announcer's peer and connects it; the
// connection completes in the background.
void StartMasterList();

#endif
