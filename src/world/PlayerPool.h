#ifndef YOX_WORLD_PLAYERPOOL_H
#define YOX_WORLD_PLAYERPOOL_H

#include <cstdint>

// Players are ids 0 to 99: the game peer's connection indices.
const unsigned int MAX_PLAYERS = 100;
const unsigned int MAX_PLAYER_NAME = 24;
const unsigned int MAX_LOCAL_MARKERS = 25;
const unsigned int ONFOOT_SYNC_SIZE = 54;

// Leave reasons of CPlayerPool::Delete; from 4 on the player leaves silently.
enum LeaveReason : uint8_t
{
	LEAVE_TIMEOUT = 0,
	LEAVE_QUIT = 1,
	LEAVE_BANNED = 2,
	LEAVE_KICKED = 3,
	LEAVE_SILENT = 4,
};

// One player's record. Packed: never take a pointer or reference to a field.
#pragma pack(push, 1)
class CPlayer
{
public:
	CPlayer() { Reset(); }
	void Reset();
	void Init();

	uint8_t active;
	float x, y, z;
	uint8_t interior;
	float angle;
	float health;
	float armour;
	int32_t cash;
	uint8_t wantedLevel;
	int32_t vehicleId; // 0 = on foot
	uint8_t seat;
	uint8_t spawned;
	uint32_t skin; // only the low byte goes on the wire
	int8_t team;   // -1 = none
	int32_t score;
	uint8_t joined;
	int16_t area; // 0 = none
	uint8_t cellPhone;
	uint8_t weapon;
	uint8_t lastOnFootSync[ONFOOT_SYNC_SIZE];
	uint16_t classId;
	uint16_t classMember;
	uint8_t muted;
};
#pragma pack(pop)
static_assert(sizeof(CPlayer) == 110, "CPlayer layout");

class CPlayerPool
{
public:
	CPlayerPool();
	~CPlayerPool();
	CPlayerPool(const CPlayerPool &) = delete;
	CPlayerPool &operator=(const CPlayerPool &) = delete;

	void New(uint8_t id, const char *name);
	void Delete(uint8_t id, uint8_t reason);
	// Tells player `to` where player `about` stands ("NewSpawn").
	void SendSpawnInfo(uint8_t about, uint8_t to);
	// Ground-plane distance, -1 when either id is no player.
	float GetDistance2D(uint8_t a, uint8_t b);
	// GetDistance2D(a, b) < distance, without the square root: the relay
	// asks it for every pair of players.
	bool IsNear2D(uint8_t a, uint8_t b, float distance) const;

	// True when the id names a present player.
	bool IsPresent(unsigned int id) const { return id < MAX_PLAYERS && present[id]; }
	CPlayer *Get(unsigned int id) { return id < MAX_PLAYERS ? players[id] : nullptr; }
	const char *GetName(unsigned int id) const { return id < MAX_PLAYERS ? names[id] : ""; }

	uint32_t present[MAX_PLAYERS];
	CPlayer *players[MAX_PLAYERS];
	char names[MAX_PLAYERS][MAX_PLAYER_NAME + 1];
	uint8_t localMarkerUsed[MAX_PLAYERS][MAX_LOCAL_MARKERS];
};

#endif
