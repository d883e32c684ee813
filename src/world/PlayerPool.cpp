/*
 * Tracks up to 100 players by connection index, each with a CPlayer allocated once in the
 * constructor, a present flag and a name. New resets and activates the record, empties the id's
 * markers, local pickups and icons, and tells the other players. Delete reverses this. The
 * distance helpers measure ground-plane distance in whole units cut toward zero.
 */
#include "world/PlayerPool.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "game/CallSend.h"
#include "game/netgame.h"
#include "log.h"
#include "world/IconPools.h"
#include "world/ObjectPools.h"
#include "world/PickupPools.h"

// The texts of the reasons that are announced; the rest leave silently.
static const char *const kLeaveReasonTexts[LEAVE_SILENT] = {"Timed Out", "Quit", "Banned", "Kicked"};

void CPlayer::Reset()
{
	// Zeroing the whole object works because the record holds only plain fields. Team is then set
	// to -1, since 0 would name a team.
	std::memset(static_cast<void *>(this), 0, sizeof(CPlayer));
	team = -1;
}

void CPlayer::Init()
{
	Reset();
	joined = 1;
}

CPlayerPool::CPlayerPool()
{
	std::memset(present, 0, sizeof(present));
	std::memset(names, 0, sizeof(names));
	std::memset(localMarkerUsed, 0, sizeof(localMarkerUsed));
	for (unsigned int i = 0; i < MAX_PLAYERS; i++)
		players[i] = new CPlayer;
}

CPlayerPool::~CPlayerPool()
{
	for (unsigned int i = 0; i < MAX_PLAYERS; i++)
		Delete(uint8_t(i), LEAVE_SILENT);
	for (unsigned int i = 0; i < MAX_PLAYERS; i++)
		delete players[i];
}

void CPlayerPool::New(uint8_t id, const char *name)
{
	// A repeated New for an id that is already active or present changes nothing and sends
	// nothing.
	if (id >= MAX_PLAYERS || players[id]->active || present[id])
		return;
	players[id]->Init();
	present[id] = 1;
	// strncpy copies at most 24 characters and leaves a 24-character name unterminated, so index
	// 24 is zeroed by hand.
	std::strncpy(names[id], name, MAX_PLAYER_NAME);
	names[id][MAX_PLAYER_NAME] = '\0';
	players[id]->active = 1;
	std::memset(localMarkerUsed[id], 0, sizeof(localMarkerUsed[id]));
	if (g_localPickups)
		g_localPickups->ClearPlayer(id);
	if (g_localIcons)
		g_localIcons->ClearPlayer(id);

	uint8_t nameLength = uint8_t(std::strlen(names[id]));
	SendCallToAllBut(Calls::PlayerConnect{id, Wire::SText(names[id], nameLength)}, id);
}

void CPlayerPool::Delete(uint8_t id, uint8_t reason)
{
	if (id >= MAX_PLAYERS || !players[id]->active || !present[id])
		return;
	if (g_localObjects)
		g_localObjects->ClearPlayer(id);
	// Reasons 0 to 3 are logged with their text (3 as Kicked) and sent to the others. From 4 on,
	// the connection is closed and nothing is announced.
	if (reason >= LEAVE_SILENT)
	{
		if (g_netGame)
			g_netGame->rakPeer->CloseConnection(g_netGame->rakPeer->GetSystemAddressFromIndex(id), false, 0);
	}
	else
	{
		LogPrintf(true, "[LEAVE] %s has left the server. [%s]", names[id], kLeaveReasonTexts[reason]);
		SendCallToAllBut(Calls::PlayerDisconnect{id, reason}, id);
	}
	names[id][0] = '\0';
	present[id] = 0;
	players[id]->Reset();
}

void CPlayerPool::SendSpawnInfo(uint8_t about, uint8_t to)
{
	if (!IsPresent(about) || !IsPresent(to))
		return;
	const CPlayer *player = players[about];
	// Only the low byte of the skin is sent, so skin 300 goes out as 44.
	SendCall(Calls::NewSpawn{about, player->x, player->y, player->z, player->angle, uint8_t(player->skin & 0xFF)}, to);
}

bool CPlayerPool::IsNear2D(uint8_t a, uint8_t b, float distance) const
{
	// Absent ids mirror GetDistance2D's -1: the answer is true for any distance above -1.
	if (!IsPresent(a) || !IsPresent(b))
		return -1.0f < distance;
	// As GetDistance2D cuts the differences; their squares are exact in
	// double for any distance that can be near.
	double dx = std::trunc(players[a]->x - players[b]->x);
	double dy = std::trunc(players[a]->y - players[b]->y);
	// Zero, negative and NaN distances give false. Example: with a at x 3.7, b at x 0 and equal y,
	// dx is 3; for distance 3.5, 9 < 12.25 gives true, matching GetDistance2D's 3 < 3.5.
	if (!std::isfinite(dx) || !std::isfinite(dy) || !(distance > 0))
		return false;
	return dx * dx + dy * dy < double(distance) * double(distance);
}

float CPlayerPool::GetDistance2D(uint8_t a, uint8_t b)
{
	if (!IsPresent(a) || !IsPresent(b))
		return -1.0f;
	// Whole units, cut toward zero in floating point: client positions may be
	// anything, and far or broken ones must measure as out of reach.
	float dx = std::trunc(players[a]->x - players[b]->x);
	float dy = std::trunc(players[a]->y - players[b]->y);
	if (!std::isfinite(dx) || !std::isfinite(dy))
		return std::numeric_limits<float>::infinity();
	return std::hypot(dx, dy);
}
