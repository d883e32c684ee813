#include "game/shutdown.h"

#include <cstdio>
#include <cstdlib>

#include "game/masterlist.h"
#include "game/netgame.h"

// Long enough for the disconnection notices to reach loopback clients.
static const unsigned int kShutdownBlockMs = 100;

void ShutdownAndExit(int status)
{
	if (g_netGame && g_netGame->rakPeer)
		g_netGame->rakPeer->Shutdown(kShutdownBlockMs, 0);
	if (g_masterListPeer)
		g_masterListPeer->Shutdown(0, 0);
	std::fflush(stdout);
	std::exit(status);
}
