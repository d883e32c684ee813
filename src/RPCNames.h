/*
 * Gathers the remote procedure call names as text constants in one namespace, grouped by the part
 * of the server they belong to: the player pool, the vehicle pool, server settings, joining with
 * the world download, and client reports with their relays. Each constant is a const pointer at
 * namespace scope, so it has internal linkage. Every file that includes the header gets its own
 * copy, and copies may sit at different addresses, so names compare reliably only as text.
 */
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
// The text keeps the underscore that the constant name drops, as do the next name and
// InvalidName_Physical.
const char *const RespawnExplodeVehicle = "Respawn_ExplodeVehicle";
const char *const RespawnRespawnVehicle = "Respawn_RespawnVehicle";
// Server settings.
const char *const ServerSetMaxPlayers = "Server_SetMaxPlayers";
// Join and world download.
const char *const ClientJoin = "ClientJoin";
const char *const InvalidVersion = "InvalidVersion";
const char *const InternalRestartTheGame = "Internal_RestartTheGame";
const char *const InvalidNamePhysical = "InvalidName_Physical";
const char *const InvalidName = "InvalidName";
const char *const InitialConnection = "InitialConnection";
const char *const MarkerData = "MarkerData";
const char *const PickupData = "PickupData";
const char *const AmmunationData = "AmmunationData";
const char *const ObjectData = "ObjectData";
const char *const IconData = "IconData";
const char *const ActorData = "ActorData";
const char *const SpawnData = "SpawnData";
const char *const VehicleData = "VehicleData";
const char *const PlayerData = "PlayerData";
const char *const DownloadComplete = "DownloadComplete";
// Client reports (and their relays).
const char *const CommandSend = "CommandSend";
const char *const PlayerDeath = "PlayerDeath";
const char *const PlayerChat = "PlayerChat";
// Global and local pickups and markers each have their own name, and markers also have a separate
// exit name.
const char *const OnPlayerEnterGlobalPickup = "OnPlayerEnterGlobalPickup";
const char *const OnPlayerEnterLocalPickup = "OnPlayerEnterLocalPickup";
const char *const OnPlayerEnterGlobalMarker = "OnPlayerEnterGlobalMarker";
const char *const OnPlayerExitGlobalMarker = "OnPlayerExitGlobalMarker";
const char *const OnPlayerEnterLocalMarker = "OnPlayerEnterLocalMarker";
const char *const OnPlayerExitLocalMarker = "OnPlayerExitLocalMarker";
const char *const OnPlayerEnterVehicle = "OnPlayerEnterVehicle";
const char *const OnPlayerExitVehicle = "OnPlayerExitVehicle";
const char *const OnPlayerKeyPress = "OnPlayerKeyPress";
const char *const SendVehicleEntry = "SendVehicleEntry";
const char *const VehicleDeath = "VehicleDeath";
} // namespace RPCName

#endif
