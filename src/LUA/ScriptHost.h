#ifndef YOX_LUA_SCRIPTHOST_H
#define YOX_LUA_SCRIPTHOST_H

#include <cstdint>

#include <lua.hpp>

// Owns the one script state the game mode runs in. Every call into the
// script is a protected call that logs the script's error and leaves the
// stack as it found it.
class CScriptHost
{
public:
	CScriptHost();
	~CScriptHost();
	CScriptHost(const CScriptHost &) = delete;
	CScriptHost &operator=(const CScriptHost &) = delete;

	// Registers the script functions and runs Main.lua from the working
	// directory, logging any error: 1 when it ran through, 0 when there is no
	// Main.lua, -1 when it failed to load or raised an error.
	int LoadMain();
	lua_State *GetState() const { return state; }

	// Events: each looks its global up anew and calls it only when it is a
	// function.
	void CallOnPlayerConnect(uint8_t playerId);
	void CallOnPlayerDisconnect(uint8_t playerId, uint8_t reason);
	// True while the disconnect handler of that player runs: the player is
	// being removed (kicked, banned, quit or timed out) and still present.
	bool IsLeaving(uint8_t playerId) const { return leaving[playerId]; }
	void CallOnPlayerSpawn(uint8_t playerId);
	void CallOnPlayerDeath(uint8_t playerId, uint8_t first, uint8_t second);
	void CallOnPlayerChat(uint8_t playerId, const char *text);
	void CallOnPlayerKeyPress(uint8_t playerId, uint8_t key);
	void CallOnPlayerEnterVehicle(uint8_t playerId, uint32_t vehicleId, uint8_t seat);
	void CallOnPlayerExitVehicle(uint8_t playerId, int16_t vehicleId);
	void CallOnPlayerEnterGlobalPickup(uint8_t playerId, uint8_t pickupId);
	void CallOnPlayerEnterLocalPickup(uint8_t playerId, uint8_t pickupId);
	void CallOnPlayerEnterGlobalMarker(uint8_t playerId, uint8_t first, uint8_t second);
	void CallOnPlayerExitGlobalMarker(uint8_t playerId, uint8_t first, uint8_t second);
	void CallOnPlayerEnterLocalMarker(uint8_t playerId, uint8_t first, uint8_t second);
	void CallOnPlayerExitLocalMarker(uint8_t playerId, uint8_t first, uint8_t second);
	void CallOnPlayerEnterArea(uint8_t playerId, int16_t areaId);
	void CallOnPlayerLeaveArea(uint8_t playerId, int16_t areaId);
	void CallOnIRCUserJoin(uint8_t botId, const char *nick, const char *channel);
	void CallOnIRCUserLeave(uint8_t botId, const char *nick, const char *channel, uint8_t reason);

	// Commands: the line's first word selects the entries of g_commands
	// (first argument the player id) or g_ircCommands (first argument the
	// nick); lines are cut at 255 characters.
	void ProcessCommand(uint8_t playerId, const char *line);
	void ProcessIRCCommand(const char *nick, const char *line);

private:
	lua_State *state;
	bool leaving[UINT8_MAX + 1] = {};
};

extern CScriptHost *g_scriptHost;
// Id of the next extension; every new host counts from 1.
extern uint16_t g_nextExtensionId;

// Calls the function below its nargs arguments on the stack as a protected
// call without results. An error that is a text or a number is logged; the
// function, its arguments and the error leave the stack. True on success.
bool ScriptProtectedCall(lua_State *L, int nargs);
// Lets the area pass raise its events through the current host.
void ConnectAreaEvents();
// Pushes the global `name` and returns true when it is a function; otherwise
// leaves the stack as it was and returns false.
bool ScriptPushFunction(lua_State *L, const char *name);

#endif
