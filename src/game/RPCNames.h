/*
 * Gives each remote procedure call the server sends or handles one constant holding its name text,
 * grouped by the part of the game it touches. Every constant is a const pointer at namespace scope
 * and so has internal linkage: each file that includes the header gets its own copy and no
 * definition file is needed. Compare two of these pointers by their text, as strcmp does, never by
 * address.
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
// The value keeps an underscore after "Respawn" that the constant's name drops, as
// Server_SetMaxPlayers, Internal_RestartTheGame and InvalidName_Physical do too. The value is the
// name that counts, so a search for the text as it travels finds these calls only with the
// underscore.
const char *const RespawnExplodeVehicle = "Respawn_ExplodeVehicle";
// The doubled "Respawn" is the prefix followed by the call's own verb; dropping either word
// changes the name.
const char *const RespawnRespawnVehicle = "Respawn_RespawnVehicle";
// Server settings.
const char *const ServerSetMaxPlayers = "Server_SetMaxPlayers";
// Join and world download.
const char *const ClientJoin = "ClientJoin";
const char *const InvalidVersion = "InvalidVersion";
const char *const InternalRestartTheGame = "Internal_RestartTheGame";
// InvalidName_Physical and InvalidName are two separate names. A comparison of whole strings such
// as strcmp tells them apart, while one limited to the shorter length would take them for the
// same.
const char *const InvalidNamePhysical = "InvalidName_Physical";
const char *const InvalidName = "InvalidName";
const char *const InitialConnection = "InitialConnection";
// MarkerData through PlayerData each name one kind of record, with DownloadComplete after them.
// The order of these lines is only the order of declaration.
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
// Global and Local forms of a name, here and for markers, icons, pickups, objects, checkpoints and
// coronas below, differ in that word alone. A slip between them still names a real call instead of
// failing to match any.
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
// Player state.
const char *const SetPlayerPos = "SetPlayerPos";
const char *const SetPlayerHealth = "SetPlayerHealth";
const char *const SetPlayerArmour = "SetPlayerArmour";
const char *const SetPlayerAngle = "SetPlayerAngle";
const char *const SetPlayerInterior = "SetPlayerInterior";
const char *const SetPlayerTeam = "SetPlayerTeam";
const char *const SetPlayerScore = "SetPlayerScore";
const char *const SetPlayerCash = "SetPlayerCash";
const char *const GivePlayerCash = "GivePlayerCash";
const char *const GivePlayerWeapon = "GivePlayerWeapon";
const char *const ClearPlayerWeapons = "ClearPlayerWeapons";
const char *const SetPlayerWantedLevel = "SetPlayerWantedLevel";
// SetPlayerWantedLevel, SetPlayerFixedWantedLevel and SetPlayerStaticWantedLevel are three
// distinct names, none an alias of another.
const char *const SetPlayerFixedWantedLevel = "SetPlayerFixedWantedLevel";
const char *const SetPlayerStaticWantedLevel = "SetPlayerStaticWantedLevel";
const char *const SetPlayerAnimation = "SetPlayerAnimation";
const char *const SetPlayerColor = "SetPlayerColor";
const char *const SetPlayerCellPhoneStatus = "SetPlayerCellPhoneStatus";
const char *const SetPlayerBoundaries = "SetPlayerBoundaries";
// SetGravity and DriveOnWater carry no Player or Toggle word, though they sit among the player
// calls; their values are spelled exactly as the constants.
const char *const SetGravity = "SetGravity";
const char *const TogglePlayerClock = "TogglePlayerClock";
const char *const TogglePlayerDrunk = "TogglePlayerDrunk";
const char *const TogglePlayerControllable = "TogglePlayerControllable";
const char *const ToggleFlyingCar = "ToggleFlyingCar";
const char *const DriveOnWater = "DriveOnWater";
const char *const ForceToClassSelection = "ForceToClassSelection";
const char *const RemovePlayerFromVehicle = "RemovePlayerFromVehicle";
const char *const PutPlayerInVehicle = "PutPlayerInVehicle";
const char *const CreatePlayerExplosion = "CreatePlayerExplosion";
// Camera and screen effects.
const char *const TogglePlayerCamInterface = "TogglePlayerCamInterface";
const char *const TogglePlayerBlackLines = "TogglePlayerBlackLines";
const char *const TogglePlayerScanLines = "TogglePlayerScanLines";
const char *const ShakePlayerCamera = "ShakePlayerCamera";
const char *const FadePlayerCamera = "FadePlayerCamera";
const char *const SetPlayerCameraPos = "SetPlayerCameraPos";
const char *const SetPlayerCameraLookAt = "SetPlayerCameraLookAt";
const char *const SetCameraBehindPlayer = "SetCameraBehindPlayer";
const char *const RestorePlayerCamera = "RestorePlayerCamera";
// Player administration.
const char *const SetPlayerSkin = "SetPlayerSkin";
const char *const SetPlayerName = "SetPlayerName";
const char *const KickPlayer = "KickPlayer";
const char *const BanPlayer = "BanPlayer";
// Vehicles.
const char *const DestroyVehicle = "DestroyVehicle";
const char *const SetVehiclePos = "SetVehiclePos";
const char *const SetVehicleAngle = "SetVehicleAngle";
const char *const SetVehicleColor = "SetVehicleColor";
const char *const SetVehicleHealth = "SetVehicleHealth";
const char *const SetVehicleSpeed = "SetVehicleSpeed";
const char *const RepairVehicle = "RepairVehicle";
// ExplodeVehicle differs from Respawn_ExplodeVehicle above by the prefix alone, as
// SetVehicleToRespawn does from Respawn_RespawnVehicle; each pair is two separate names.
const char *const ExplodeVehicle = "ExplodeVehicle";
const char *const SetVehicleToRespawn = "SetVehicleToRespawn";
const char *const SetVehicleSpawnInfo = "SetVehicleSpawnInfo";
const char *const ToggleVehicleLocked = "ToggleVehicleLocked";
const char *const ToggleVehicleLights = "ToggleVehicleLights";
const char *const SetVehicleTireState = "SetVehicleTireState";
// Text, sound and chat.
const char *const GameTextForPlayer = "GameTextForPlayer";
const char *const ClearGameText = "ClearGameText";
const char *const PlaySoundForPlayer = "PlaySoundForPlayer";
// PlayWaveForPlayer and PlayWaveForPlayerAtPos are separate names, not one call with two
// spellings.
const char *const PlayWaveForPlayer = "PlayWaveForPlayer";
const char *const PlayWaveForPlayerAtPos = "PlayWaveForPlayerAtPos";
const char *const OutputChatBox = "OutputChatBox";
// Static actors, weapon shops, weather and explosions.
const char *const CreateStaticActor = "CreateStaticActor";
const char *const DestroyStaticActor = "DestroyStaticActor";
const char *const SetStaticActorPos = "SetStaticActorPos";
const char *const SetStaticActorAngle = "SetStaticActorAngle";
const char *const SetStaticActorSkin = "SetStaticActorSkin";
const char *const SetStaticActorAnimation = "SetStaticActorAnimation";
const char *const SetStaticActorName = "SetStaticActorName";
const char *const ToggleStaticActorBlip = "ToggleStaticActorBlip";
// SetAmmunationWeaponData and the AmmunationData of the world download are different names that
// share the spelling "Ammunation".
const char *const SetAmmunationWeaponData = "SetAmmunationWeaponData";
const char *const ToggleAmmunations = "ToggleAmmunations";
const char *const SetServerWeather = "SetServerWeather";
// Markers.
const char *const CreateCheckpoint = "CreateCheckpoint";
const char *const SetCheckpointPos = "SetCheckpointPos";
const char *const SetCheckpointRadius = "SetCheckpointRadius";
const char *const DestroyCheckpoint = "DestroyCheckpoint";
const char *const CreateCorona = "CreateCorona";
const char *const SetCoronaPos = "SetCoronaPos";
const char *const SetCoronaRGB = "SetCoronaRGB";
const char *const DestroyCorona = "DestroyCorona";
// The local checkpoint and corona names mirror the global ones above, four each, with Local in
// place of Global.
const char *const CreateLocalCheckpoint = "CreateLocalCheckpoint";
const char *const SetLocalCheckpointPos = "SetLocalCheckpointPos";
const char *const SetLocalCheckpointRadius = "SetLocalCheckpointRadius";
const char *const DestroyLocalCheckpoint = "DestroyLocalCheckpoint";
const char *const CreateLocalCorona = "CreateLocalCorona";
const char *const SetLocalCoronaPos = "SetLocalCoronaPos";
const char *const SetLocalCoronaRGB = "SetLocalCoronaRGB";
const char *const DestroyLocalCorona = "DestroyLocalCorona";
// Map icons.
const char *const CreateGlobalIcon = "CreateGlobalIcon";
const char *const DestroyGlobalIcon = "DestroyGlobalIcon";
const char *const SetGlobalIconColor = "SetGlobalIconColor";
const char *const SetGlobalIconSize = "SetGlobalIconSize";
const char *const SetGlobalIconPosition = "SetGlobalIconPosition";
const char *const ToggleGlobalIconFlashing = "ToggleGlobalIconFlashing";
// The six local icon names mirror the six global ones above word for word, with Local in place of
// Global.
const char *const CreateLocalIcon = "CreateLocalIcon";
const char *const DestroyLocalIcon = "DestroyLocalIcon";
const char *const SetLocalIconColor = "SetLocalIconColor";
const char *const SetLocalIconSize = "SetLocalIconSize";
const char *const SetLocalIconPosition = "SetLocalIconPosition";
const char *const ToggleLocalIconFlashing = "ToggleLocalIconFlashing";
// Pickups.
const char *const CreateGlobalGenericPickup = "CreateGlobalGenericPickup";
const char *const CreateGlobalWeaponPickup = "CreateGlobalWeaponPickup";
const char *const CreateGlobalCashPickup = "CreateGlobalCashPickup";
const char *const DestroyGlobalPickup = "DestroyGlobalPickup";
const char *const CreateLocalGenericPickup = "CreateLocalGenericPickup";
const char *const CreateLocalWeaponPickup = "CreateLocalWeaponPickup";
const char *const CreateLocalCashPickup = "CreateLocalCashPickup";
const char *const DestroyLocalPickup = "DestroyLocalPickup";
// Objects.
const char *const CreateGlobalObject = "CreateGlobalObject";
const char *const DestroyGlobalObject = "DestroyGlobalObject";
const char *const SetGlobalObjectPos = "SetGlobalObjectPos";
const char *const SetGlobalObjectRotation = "SetGlobalObjectRotation";
const char *const SetGlobalObjectInterior = "SetGlobalObjectInterior";
// Only global objects have move and stop names here: MoveGlobalObject, MoveGlobalObjectAngles and
// StopGlobalObject.
const char *const MoveGlobalObject = "MoveGlobalObject";
const char *const MoveGlobalObjectAngles = "MoveGlobalObjectAngles";
const char *const StopGlobalObject = "StopGlobalObject";
// The five local object names mirror the first five global ones, Create through SetInterior, with
// Local in place of Global.
const char *const CreateLocalObject = "CreateLocalObject";
const char *const DestroyLocalObject = "DestroyLocalObject";
const char *const SetLocalObjectPos = "SetLocalObjectPos";
const char *const SetLocalObjectRotation = "SetLocalObjectRotation";
const char *const SetLocalObjectInterior = "SetLocalObjectInterior";
} // namespace RPCName

#endif
