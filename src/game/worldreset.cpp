#include "game/worldreset.h"

#include "game/netgame.h"

namespace
{

template <class T> void Create(T *&global)
{
	global = new T;
}

// Between the two steps the global is null: a destructor never sees its own
// replacement.
template <class T> void Renew(T *&global)
{
	delete global;
	global = nullptr;
	global = new T;
}

// CNetGame::ResetPools deletes the host; the restart's completion makes the
// next one.
void Renew(CScriptHost *&) {}

} // namespace

void CreateWorldObjects()
{
	ForEachWorldObject([](auto *&global) { Create(global); });
	g_netGame = new CNetGame;
}

void ReinitialiseGlobals()
{
	ForEachWorldObject([](auto *&global) { Renew(global); });
	g_netGame->ResetPools();
}
