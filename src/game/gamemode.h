#ifndef YOX_GAMEMODE_H
#define YOX_GAMEMODE_H

// Runs Main.lua in the current script host, at start-up and at a restart's
// completion. A game mode that fails to load or raises an error at its top
// level stops the server with status 1: serving with the defaults would drop
// the owner's password and bind address. Without a Main.lua the server runs
// without a game mode, and says so.
void LoadGameModeOrStop();

struct ScriptBindings;
// Every name of the script reference must reach the game mode as its
// function, never as nil: the first name without one is logged and the
// server stops with status 1, before it listens.
void StopOnUnboundScriptFunction(const ScriptBindings &bindings);

#endif
