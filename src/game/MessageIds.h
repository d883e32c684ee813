#ifndef YOX_MESSAGEIDS_H
#define YOX_MESSAGEIDS_H

// The game's own raw messages: the first byte, above the transport's
// identifiers.
enum GameMessageId : unsigned char
{
	ID_ONFOOT_SYNC = 92,
	ID_VEHICLE_SYNC = 93,
	ID_PASSENGER_SYNC = 94,
	ID_SYNC_95 = 95,
	ID_PLAYER_STATS = 96,
	ID_WORLD_TIME = 97,
	ID_SYNC_98 = 98,
	ID_PLAYER_PING = 99,
};

// Payload sizes of the fixed records that clients send.
const unsigned int PASSENGER_SYNC_SIZE = 12;
const unsigned int SYNC_95_SIZE = 17;
const unsigned int SYNC_98_SIZE = 41;
const unsigned int PLAYER_STATS_SIZE = 11;

// What GetPacketIdentifier answers for a message without an identifier.
const unsigned char ID_NONE = 255;

#endif
