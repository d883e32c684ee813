// Every script function that sends: one row per case, run in order in one
// world of two players, Ann and Bob ("$ann" and "$bob" in a chunk stand for
// their ids), recording after each row what each of them received. Rows
// build on the ones before (a setter finds what a creator made). The
// arguments are those of the functions tests, with the limits and
// conversions that change a payload.
//
// Spawn classes reach a client only in its download: addSpawnClass and
// addClassMember send nothing, and their records show in the join after the
// table, with the other pools as the rows left them. setServerTime sends
// nothing either: the clock it sets goes out as the world time message,
// which relays.txt shows.
//
// The one sending function not driven: exitServer, which ends the process
// (the peer's stop sends the transport's disconnection notices, no message
// of the server's own).
#include "golden/GoldenFixture.h"

namespace
{

// One row of the table: the function the row is about and the Lua chunk that drives it.
struct SChunk
{
	// Used only in the step title, so nothing checks that it matches the function the chunk calls.
	const char *function;
	// Lua source whose return values become part of the step title; "$ann", "$bob" and, after the
	// join, "$eve" are replaced by ids before it runs.
	const char *chunk;
};

// The rows run top to bottom in one world, so ids named in later rows (vehicle 1 and 2, object 0,
// icon 0, actor 0 and so on) are what earlier creators handed out. Inserting, removing or moving a
// row shifts every later step in script_functions.txt and may change which entity a later setter
// finds, so the file must be rewritten and its diff read.
const SChunk kChunks[] = {
    // Text
    {"outputChatBox", "return outputChatBox('hello', 256, -1, 255, 0)"},
    {"outputChatBox", "return outputChatBox($bob, 'psst', 1, 2, 3, 4)"},
    {"outputChatBox", "return outputChatBox(string.rep('abc', 100), 1, 2, 3, 4)"},
    {"outputChatBox", "return outputChatBox({}, 1, 2, 3, 4)"},
    {"gameTextForAll", "return gameTextForAll('hi', 5000, 3)"},
    {"gameTextForPlayer", "return gameTextForPlayer($bob, 'go', -1, 7)"},
    {"gameTextForPlayer", "return gameTextForPlayer($ann, string.rep('b', 128), 1, 2)"},
    {"clearGameTextForPlayer", "return clearGameTextForPlayer($ann)"},
    {"clearGameTextForAll", "return tostring(clearGameTextForAll() == clearGameTextForAll)"},
    {"playSoundForPlayer", "return playSoundForPlayer($bob, 65537, 1.5, -2, 3)"},
    {"playWaveForPlayer", "return playWaveForPlayer($ann, 'beep')"},
    {"playWaveForPlayer", "return type(playWaveForPlayer($ann, 42))"},
    {"playWaveForAll", "return playWaveForAll(string.rep('w', 15))"},
    {"playWaveForPlayerAtPos", "return playWaveForPlayerAtPos($ann, 'beep', 3, 0, 4)"},
    {"playWaveForAllAtPos", "return playWaveForAllAtPos('beep', 0, -1, 0)"},

    // One player's state
    {"setPlayerPos", "return setPlayerPos($ann, 1.5, -2, 3)"},
    {"setPlayerHealth", "return setPlayerHealth($ann, 75.5)"},
    {"setPlayerHealth", "return setPlayerHealth($ann, 1e300)"},
    {"setPlayerArmour", "return setPlayerArmour($ann, 50)"},
    {"setPlayerAngle", "return setPlayerAngle($ann, 0.1)"},
    {"setPlayerBoundaries", "return setPlayerBoundaries($ann, 4, -3, 2, -1)"},
    {"setPlayerInterior", "return setPlayerInterior($ann, 18)"},
    {"setPlayerInterior", "return setPlayerInterior($ann, 13)"},
    {"setPlayerTeam", "return setPlayerTeam($ann, 7)"},
    {"setPlayerTeam", "return setPlayerTeam($ann, -1)"},
    {"setPlayerTeam", "return setPlayerTeam($ann, 120)"},
    {"setPlayerScore", "return setPlayerScore($ann, 1234)"},
    {"setPlayerScore", "return setPlayerScore($ann, -1)"},
    {"setPlayerCash", "return setPlayerCash($ann, -5)"},
    {"givePlayerCash", "return givePlayerCash($ann, 2147483647)"},
    {"givePlayerWeapon", "return givePlayerWeapon($ann, 24, 10000)"},
    {"givePlayerWeapon", "return givePlayerWeapon($ann, 35, 50000)"},
    {"givePlayerWeapon", "return givePlayerWeapon($ann, 36, -5)"},
    {"clearPlayerWeapons", "return clearPlayerWeapons($ann)"},
    {"setPlayerWantedLevel", "return setPlayerWantedLevel($ann, 3)"},
    {"setPlayerFixedWantedLevel", "return setPlayerFixedWantedLevel($ann, 9)"},
    {"setPlayerStaticWantedLevel", "return setPlayerStaticWantedLevel($ann, 2)"},
    {"setPlayerAnimation", "return setPlayerAnimation($ann, 200)"},
    {"setPlayerColor", "return setPlayerColor($ann, 255, 128, 300)"},
    {"setPlayerCellPhoneStatus", "return setPlayerCellPhoneStatus($ann, 5)"},
    {"setPlayerGravity", "return setPlayerGravity($ann, 0.008)"},
    {"setPlayerGravity", "return setPlayerGravity($ann, '0.5')"},
    {"togglePlayerClock", "return togglePlayerClock($ann, 5)"},
    {"togglePlayerDrunk", "return togglePlayerDrunk($ann, 1)"},
    {"togglePlayerControllable", "return togglePlayerControllable($bob, 0)"},
    {"toggleFlyingCar", "return toggleFlyingCar($ann, 2)"},
    {"toggleDriveOnWater", "return toggleDriveOnWater($ann, 1)"},
    {"forceToClassSelection", "return forceToClassSelection($bob)"},
    {"createPlayerExplosion", "return createPlayerExplosion($ann, 0.1, 0.2, 0.3, 7)"},
    {"removePlayerFromVehicle", "return removePlayerFromVehicle($ann)"},

    // Camera
    {"togglePlayerScanlines", "return togglePlayerScanlines($ann, 3)"},
    {"togglePlayerCameraInterface", "return togglePlayerCameraInterface($ann, 1)"},
    {"togglePlayerBlackLines", "return togglePlayerBlackLines($ann, 256)"},
    {"shakePlayerCamera", "return shakePlayerCamera($ann, 40000)"},
    {"shakePlayerCamera", "return shakePlayerCamera($ann, 70000)"},
    {"setCameraBehindPlayer", "return setCameraBehindPlayer($ann)"},
    {"restorePlayerCamera", "return restorePlayerCamera($ann)"},
    {"fadePlayerCamera", "return fadePlayerCamera($ann, 255, 0, 0, 1000, 7)"},
    {"fadePlayerCamera", "return fadePlayerCamera($ann, 300, 1, 2, 70000, 0)"},
    {"setPlayerCameraPos", "return setPlayerCameraPos($ann, 3, 0, 4)"},
    {"setPlayerCameraLookAt", "return setPlayerCameraLookAt($ann, 3, 0, 4, 3)"},

    // Administration
    {"setPlayerSkin", "return setPlayerSkin($ann, 172)"},
    {"setPlayerSkin", "return setPlayerSkin($ann, 300)"},
    {"setPlayerName", "return setPlayerName($ann, 'Annie')"},
    {"setPlayerName", "return setPlayerName($bob, 'ABCDEFGHIJKLMNOP')"},

    // The world and the server
    {"setAmmunationWeaponData", "return setAmmunationWeaponData(4, 5, 34, 25000, 999)"},
    {"toggleAmmunations", "return toggleAmmunations(5)"},
    {"setServerWeather", "return setServerWeather(261)"},
    {"createExplosion", "return createExplosion(0.1, -2.5, 1e300, 300)"},
    {"setMaxPlayers", "return setMaxPlayers(32)"},

    // Vehicles: every present player is told of a new one, with its id
    {"createVehicle", "return createVehicle(191, 1.5, -2.5, 3.25, 90, 5, 6)"},
    {"createVehicle", "return createVehicle(130, 0, 0, 0, 0, 1, 2)"},
    {"createVehicle", "return createVehicle(236, 7, 8, 9, 10, 120, -1)"},
    {"setVehiclePos", "return setVehiclePos(1, 10.5, -20, 30)"},
    {"setVehicleAngle", "return setVehicleAngle('1', 270.25)"},
    {"setVehicleHealth", "return setVehicleHealth(1, 250.5)"},
    {"setVehicleColor", "return setVehicleColor(1, 200, 200)"},
    {"setVehicleColor", "return setVehicleColor(1, 127, 300)"},
    {"setVehicleLockedState", "return setVehicleLockedState(1, 300)"},
    {"setVehicleSpawnInfo", "return setVehicleSpawnInfo(1, 100, 200, 300, 45)"},
    {"setVehicleToRespawn", "return setVehicleToRespawn(1)"},
    {"repairVehicle", "return repairVehicle(1)"},
    {"explodeVehicle", "return explodeVehicle(1)"},
    {"setVehicleSpeed", "return setVehicleSpeed(1, 0.75)"},
    {"toggleVehicleLights", "return toggleVehicleLights(1, 1)"},
    {"toggleVehicleLights", "return toggleVehicleLights(2, 256)"},
    {"setVehicleTireState", "return setVehicleTireState(1, 1, 1)"},
    {"setVehicleTireState", "return setVehicleTireState(1, 260, 0)"},
    {"putPlayerInVehicle", "return putPlayerInVehicle($ann, 1, 300)"},
    {"destroyVehicle", "return destroyVehicle(2)"},

    // Objects
    {"createGlobalObject", "return createGlobalObject(1500, 1, 2.5, -3, 0.5, 0.25, -1, 300)"},
    {"createGlobalObject", "return createGlobalObject(-1, 0, 0, 0, 0, 0, 0, 0)"},
    {"setGlobalObjectPos", "return setGlobalObjectPos(0, 1, 2, 3)"},
    {"setGlobalObjectRotation", "return setGlobalObjectRotation(0, 4, 5, 6)"},
    {"setGlobalObjectInterior", "return setGlobalObjectInterior(0, 4)"},
    {"moveGlobalObject", "return moveGlobalObject(0, 7, 8, 9, 2.5)"},
    {"moveGlobalObjectAngles", "return moveGlobalObjectAngles(0, 10, 11, 12, 0.5)"},
    {"stopGlobalObject", "return stopGlobalObject(7)"},
    {"destroyGlobalObject", "return destroyGlobalObject(1)"},
    {"createLocalObject", "return createLocalObject($bob, 1500, 1, 2, 3, 0.5, 0.25, -1, 300)"},
    {"createLocalObject", "return createLocalObject($bob, 7, 0, 0, 0, 0, 0, 0, 0)"},
    {"setLocalObjectPos", "return setLocalObjectPos($bob, 0, 1, 2, 3)"},
    {"setLocalObjectRotation", "return setLocalObjectRotation($bob, 0, 4, 5, 6)"},
    {"setLocalObjectInterior", "return setLocalObjectInterior($bob, 0, 4)"},
    {"destroyLocalObject", "return destroyLocalObject($bob, 1)"},

    // Pickups
    {"createGlobalGenericPickup", "return createGlobalGenericPickup(1337, 2, 1, 2, 3)"},
    {"createGlobalWeaponPickup", "return createGlobalWeaponPickup(30, 4000000000, 1, 2, 3)"},
    {"createGlobalCashPickup", "return createGlobalCashPickup(5000, -1, -2, -3)"},
    {"destroyGlobalPickup", "return destroyGlobalPickup(256)"},
    {"createLocalGenericPickup", "return createLocalGenericPickup($ann, 1337, 2, 1, 2, 3)"},
    {"createLocalWeaponPickup", "return createLocalWeaponPickup($ann, 22, 50, 1, 2, 3)"},
    {"createLocalCashPickup", "return createLocalCashPickup($bob, 100, 3, 4, 5)"},
    {"destroyLocalPickup", "return destroyLocalPickup($ann, 1)"},
    {"destroyLocalPickup", "return destroyLocalPickup($ann, 30)"},

    // Map icons
    {"createGlobalIcon", "return createGlobalIcon(1.5, -2.25, 3, 30, 2, 5)"},
    {"createGlobalIcon", "return createGlobalIcon('4', 5, 6, 300, -1, 0)"},
    {"setGlobalIconColor", "return setGlobalIconColor(0, 10, 20, 30, 40)"},
    {"setGlobalIconSize", "return setGlobalIconSize(0, 7)"},
    {"setGlobalIconPosition", "return setGlobalIconPosition(0, 4, 5, 6)"},
    {"toggleGlobalIconFlashing", "return toggleGlobalIconFlashing(0, 7)"},
    {"destroyGlobalIcon", "return destroyGlobalIcon(1)"},
    {"createLocalIcon", "return createLocalIcon($bob, 1, 2, 3, 30, 2, 5)"},
    {"createLocalIcon", "return createLocalIcon($bob, 1, 2, 3, 4, 5, 6)"},
    {"setLocalIconColor", "return setLocalIconColor($bob, 0, 10, 20, 30, 40)"},
    {"setLocalIconSize", "return setLocalIconSize($bob, 0, 7)"},
    {"setLocalIconPosition", "return setLocalIconPosition($bob, 0, 4, 5, 6)"},
    {"toggleLocalIconFlashing", "return toggleLocalIconFlashing($bob, 0, 3)"},
    {"destroyLocalIcon", "return destroyLocalIcon($bob, 1)"},

    // Checkpoints and coronas
    {"createGlobalCheckpoint", "return createGlobalCheckpoint(1, 2.5, -3, 4)"},
    {"createGlobalCheckpoint", "return createGlobalCheckpoint(5, 6, 7, 8)"},
    {"setGlobalCheckpointPos", "return setGlobalCheckpointPos(0, 7, 8, 9)"},
    {"setGlobalCheckpointRadius", "return setGlobalCheckpointRadius(0, 12.5)"},
    {"destroyGlobalCheckpoint", "return destroyGlobalCheckpoint(1)"},
    {"createGlobalCorona", "return createGlobalCorona(1, 2, 3, 300, 0, -1)"},
    {"createGlobalCorona", "return createGlobalCorona(4, 5, 6, 9, 9, 9)"},
    {"setGlobalCoronaPos", "return setGlobalCoronaPos(1, -1, -2, -3)"},
    {"setGlobalCoronaRGB", "return setGlobalCoronaRGB(1, 10, 20, 256)"},
    {"destroyGlobalCorona", "return destroyGlobalCorona(258)"},
    {"createLocalCheckpoint", "return createLocalCheckpoint($ann, 1, 2, 3, 4)"},
    {"createLocalCorona", "return createLocalCorona($ann, 5, 6, 7, 300, 0, -1)"},
    {"setLocalCheckpointPos", "return setLocalCheckpointPos($ann, 0, 9, 8, 7)"},
    {"setLocalCheckpointRadius", "return setLocalCheckpointRadius($ann, 0, 3.5)"},
    {"setLocalCoronaPos", "return setLocalCoronaPos($ann, 1, 1, 1, 1)"},
    {"setLocalCoronaRGB", "return setLocalCoronaRGB($ann, 1, 1, 2, 259)"},
    {"destroyLocalCheckpoint", "return destroyLocalCheckpoint($ann, 0)"},
    {"destroyLocalCorona", "return destroyLocalCorona($ann, 1)"},

    // Static actors
    {"createStaticActor", "return createStaticActor(100, 1, 2, 3, 90, true)"},
    {"createStaticActor", "return createStaticActor(50, 4, 5, 6, 7, false)"},
    {"setStaticActorPos", "return setStaticActorPos(0, 12, 5, -7.5)"},
    {"setStaticActorAngle", "return setStaticActorAngle(0, 45.5)"},
    {"setStaticActorSkin", "return setStaticActorSkin(0, 300)"},
    {"setStaticActorAnimation", "return setStaticActorAnimation(0, 291)"},
    {"setStaticActorName", "return setStaticActorName(0, 'Guard')"},
    {"toggleStaticActorBlip", "return toggleStaticActorBlip(0, 0)"},
    {"destroyStaticActor", "return destroyStaticActor(1)"},

    // Spawn classes: nothing goes out
    {"addSpawnClass", "return addSpawnClass('Cops', 1, 2, 3, 1, 2, 3, 4, 5, 6, 7, 4)"},
    {"addClassMember", "return addClassMember(0, 100, 1, 2, 3, 4, 1, 10, 2, 20, 3, 30)"},
};

// Turns each chunk into a recorded step: ids holds the marks and recorders the clients, both
// filled by the test before any chunk runs.
class GoldenFunctions : public GoldenTest
{
protected:
	// The chunk with "$name" for each player's id.
	std::string Substituted(std::string chunk) const
	{
		// Each occurrence of each mark is replaced with the decimal id, for example "$bob" with id
		// 1 gives "outputChatBox(1, 'psst', ...)". The search resumes at the replacement, which is
		// digits only and holds no '$', so it cannot match again or loop.
		for (const auto &[mark, id] : ids)
			for (size_t at = chunk.find(mark); at != std::string::npos; at = chunk.find(mark, at))
				chunk.replace(at, mark.size(), std::to_string(id));
		// The chunk was taken by value, so the caller's string keeps its marks.
		return chunk;
	}

	// Runs the chunk as a step and records what the recorders received.
	void RunChunk(const std::string &function, const std::string &chunk)
	{
		// The substituted chunk is what runs; the raw one, with its marks, is what the title
		// shows.
		std::string result = Lua(Substituted(chunk));
		// rfind from position 0 matches only a prefix, so this flags a result that starts with
		// "error:". It is an EXPECT, so a failing chunk is still recorded and reaches the golden
		// comparison.
		EXPECT_EQ(result.rfind("error:", 0), std::string::npos) << chunk << ": " << result;
		// The step opens after the chunk has run so its title can carry the result; a chunk that
		// returns nothing shows "(nothing)". Titles use the chunk with its marks, so they stay the
		// same whatever ids the players get.
		BeginStep(function + ": " + chunk + " -> " + (result.empty() ? "(nothing)" : result));
		// Takes what each recorder's client received because of this chunk and writes it under the
		// step just begun.
		Record(recorders);
	}

	// Builds a fenced recorder that holds the player's client by address, so the CTestPlayer must
	// outlive the recorder.
	SRecorder Recorder(const std::string &name, const CTestPlayer &p) { return {name, &p.client, p.id, true}; }

	// Mark and id pairs; "$eve" is appended once Eve has joined, so later chunks can name her.
	std::vector<std::pair<std::string, uint8_t>> ids;
	// Kept in the order Ann, Bob, Eve; the pop_back calls after the kick and the ban depend on
	// that order to drop Eve and then Bob.
	std::vector<SRecorder> recorders;
};

} // namespace

TEST_F(GoldenFunctions, EverySendingScriptFunction)
{
	StartWithPlayers();
	// ann and bob are set by StartWithPlayers; their ids are only known from here on.
	ids = {{"$ann", ann->id}, {"$bob", bob->id}};
	// Both start fenced, so each step waits for everything sent to them.
	recorders = {Recorder("Ann", *ann), Recorder("Bob", *bob)};
	Describe({"Every script function that sends, in a world of two players, Ann and Bob ($ann and $bob",
	          "their ids), with a Main.lua of announce(false); each step is a chunk and its results."});

	// The whole table runs before the join, so Eve's download shows the pools as the last row left
	// them.
	for (const SChunk &c : kChunks)
		RunChunk(c.function, c.chunk);

	// The record follows the client's synchronisation, as it would have.
	Player(ann->id)->vehicleId = 1;
	// Nothing in this test synchronises a vehicle for Ann, so her record is set by hand; this
	// second run of removePlayerFromVehicle shows the send with the record in vehicle 1, next to
	// the table row that ran without it.
	RunChunk("removePlayerFromVehicle", "return removePlayerFromVehicle($ann) -- Ann's record in vehicle 1");

	// A real join: the download of the world the rows left, spawn classes and
	// the changed world values too.
	BeginStep("Eve joins the world the chunks made");
	// A fresh connection, not a fixture player, so the server's full join path and download run.
	CTestClient &eve = Connect();
	// Join uses the client's default version, so the join is accepted.
	ASSERT_TRUE(eve.client.Join("Eve"));
	// Steps the server until Eve has the whole download; DownloadComplete is taken as its last
	// call.
	ASSERT_TRUE(StepUntil([&] {
		// Only calls count; raw messages in the inbox are skipped.
		for (const CClientEvent &e : eve.inbox)
			if (e.kind == CClientEvent::kRpc && e.rpcName == "DownloadComplete")
				return true;
		// The predicate returns false while the download is still coming.
		return false;
	}));
	// The server assigns Eve's id at join; -1 would mean she is not in the pool.
	int eveId = PlayerId("Eve");
	ASSERT_GE(eveId, 0);
	// Added only after the join, so the chunks in the table could never name her.
	ids.push_back({"$eve", uint8_t(eveId)});
	// Eve's recorder is fenced like the others until the restart.
	recorders.push_back({"Eve", &eve, uint8_t(eveId), true});
	// Records Eve's download together with what Ann and Bob received of her arrival.
	Record(recorders);
	// With three players present, this shows the new vehicle going out to every one of them.
	RunChunk("createVehicle", "return createVehicle(200, 1, 1, 1, 0, 3, 3)");

	// The kicked and the banned still get their fence: the close comes
	// 100 ms after the notice.
	RunChunk("kickPlayer", "return kickPlayer($eve)");
	// Eve was recorded through her kick; she is last in the list, so this removes her before her
	// connection closes.
	recorders.pop_back();
	// Bob is now last, so the pop_back after this row removes him, not Ann.
	RunChunk("banPlayer", "return banPlayer($bob)");
	recorders.pop_back();

	// The restart begins at the next cycle, which closes every connection
	// without notice half a second after telling them.
	RunChunk("restartGameMode", "return restartGameMode()");
	// restartGameMode only marks the restart; the cycle that begins it is this one step.
	BeginStep("the next cycle of the server");
	// A single server cycle, not a wait, so the record holds exactly what that cycle sent.
	Step();
	// The restart closes connections without a notice that a fence could follow, so the remaining
	// recorders are taken unfenced.
	for (SRecorder &r : recorders)
		r.fenced = false;
	// Records Ann alone, the one player left present, unfenced.
	Record(recorders);

	// Compares every step recorded above with script_functions.txt, or rewrites the file when
	// YOX_GOLDEN_WRITE is set.
	ExpectGolden("script_functions.txt");
}
