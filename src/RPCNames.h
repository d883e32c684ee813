#ifndef YOX_RPCNAMES_H
#define YOX_RPCNAMES_H

// Names of the remote procedure calls the server sends and handles.
namespace RPCName
{
// Player pool.
const char *const PlayerConnect = "PlayerConnect";
const char *const PlayerDisconnect = "PlayerDisconnect";
const char *const NewSpawn = "NewSpawn";
// Vehicle pool.
const char *const SpawnVehicle = "SpawnVehicle";
const char *const RespawnExplodeVehicle = "Respawn_ExplodeVehicle";
const char *const RespawnRespawnVehicle = "Respawn_RespawnVehicle";
// Server settings.
const char *const ServerSetMaxPlayers = "Server_SetMaxPlayers";
} // namespace RPCName

#endif
