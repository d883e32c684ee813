// The script functions, called as a game mode calls them: through the Lua
// state, by global name, with arguments of every kind a script can pass.
// The world is built in-process as start-up builds it, with the stand-in
// peer (support/PeerStandIn.h), players 0, 1 and 99 present; every input
// starts from a fresh world (the world reset of a restart; the script host
// stays, its command tables cut back to what Main.lua added), and the clock
// is the target's own, so that a run depends on its input alone.
//
// Input: up to kMaxCalls calls, each [selector][shape][count][arguments...]
// (the count byte only where shape asks for one).
// Selector (mod the number of callable names + 1): a name of the
// registration order that is called here, or, past them, a pass of the
// main loop's world work (areas, vehicle respawns, timers) after the clock
// moves on by kClockSteps[shape]. Shape: bits 0-3 the argument count (mod
// 14), bits 4-7 how many times in a row the call is made (see Repeats; the
// pools fill up). Argument: [kind][bytes]; kind & 7 picks the type, kind >> 3
// a value from that type's table (see DecodeArgument).
//
// A function that raises an error is a finding (none of them raises), and
// so is a broken invariant after a call: the stack shape, the players, the
// slot pools' free slots as their getters read them.
#include <lua.hpp>

#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "LUA/CommandTable.h"
#include "LUA/ScriptFunctions.h"
#include "LUA/ScriptHost.h"
#include "LUA/TimerPool.h"
#include "fuzz/support/FuzzSupport.h"
#include "fuzz/support/PeerStandIn.h"
#include "game/netgame.h"
#include "game/worldreset.h"
#include "net/GetTime.h"
#include "scripttables/IRCBotPool.h"
#include "scripttables/SQL.h"
#include "settings.h"
#include "world/Ammunation.h"
#include "world/AreaPool.h"
#include "world/IconPools.h"
#include "world/MarkerPool.h"
#include "world/ObjectPools.h"
#include "world/PickupPools.h"
#include "world/PlayerPool.h"
#include "world/PoolSlots.h"
#include "world/SpawnClassPool.h"
#include "world/StaticActorPool.h"
#include "world/VehiclePool.h"
#include "world/WorldValues.h"

namespace
{

// Handlers and timer functions that call back into the functions while the
// world pass runs them; each does a bounded amount of work.
const char kMainLua[] = R"lua(
announce(false)
ticks = 0
function onTick() ticks = ticks + 1 end
function onKill()
	destroyTimer(0)
	destroyTimer(1)
	createTimer("onTick", 50, 1)
end
function onPlayerEnterArea(p, a) if a % 2 == 0 then destroyArea(a) end end
function onPlayerLeaveArea(p, a) destroyArea(a + 1) end
addCommand("/fuzz", "onTick")
)lua";

// Left out: they end the process (exitServer), block it (delay: up to weeks;
// kickPlayer and banPlayer: 100 ms each, far too slow here; they also take
// players away), resolve names (hostToIP) or run files (loadExtension).
const char *const kExcluded[] = {"exitServer", "delay", "hostToIP", "loadExtension", "kickPlayer", "banPlayer"};

const unsigned int kMaxCalls = 64;
// All repeats of one input together; a table of 10000 commands fits.
const unsigned int kMaxTotalCalls = 12000;
const int kMaxArguments = 13;
// Repeats fill pools: around their sizes and the command table's.
const unsigned int kFewRepeats[] = {2, 24, 25, 49, 50};
const unsigned int kManyRepeats[] = {99, 100, 499, 500, 999, 1000, 1999, 2000, 10001};
const uint32_t kClockSteps[] = {0, 1, 50, 251, 1001, 10001, 60000, 4000000000u};
const RakNetTime kClockStart = 1000000;

const uint8_t kPlayers[] = {0, 1, 99};
const char *const kNames[] = {"Alpha", "Beta", "Gamma"};

const double kSmallInts[] = {-1,  0,   1,   24,  25,   49,   50,   99,    100,  255,
                             256, 499, 500, 999, 1000, 1999, 2000, 65535, 65536};
const double kDoubles[] = {std::numeric_limits<double>::quiet_NaN(),
                           HUGE_VAL,
                           -HUGE_VAL,
                           1e300,
                           -1e300,
                           -0.0,
                           0.5,
                           -0.5,
                           1e-300,
                           2147483647.0,
                           2147483648.0,
                           -2147483649.0,
                           4294967295.0,
                           4294967296.0,
                           9223372036854775807.0,
                           -9223372036854775808.0,
                           18446744073709551616.0,
                           DBL_MAX,
                           FLT_MAX,
                           3.4028235677973366e38,
                           10000.9,
                           10001.0,
                           -10001.0,
                           255.5,
                           65535.9,
                           -32768.5,
                           32767.5,
                           1e-45,
                           0.1,
                           -2.5,
                           130.0,
                           236.0};
const unsigned int kLengths[] = {0, 1, 15, 16, 24, 25, 39, 40, 49, 50, 99, 100, 128, 129, 255, 256};
const char *const kTexts[] = {"0x10",
                              "1e3",
                              " 12 ",
                              "-1",
                              "nan",
                              "inf",
                              "127.0.0.1",
                              "1.2.3.*",
                              "1.2.3.4.5.6.7.8",
                              "onTick",
                              "onKill",
                              "noSuchFunction",
                              "Alpha",
                              "ALPHA",
                              "Beta",
                              "/fuzz",
                              "%s%n%x",
                              "a",
                              "tr",
                              "\xff\xfe",
                              "1.5",
                              "99",
                              "0",
                              "Main.lua",
                              "server_bans.xml",
                              "@#$,",
                              "abcdefghijklmnop",
                              "",
                              "x y",
                              "9999999999999",
                              "-0",
                              "toString"};

template <class T, size_t N> constexpr size_t Count(const T (&)[N])
{
	return N;
}

std::vector<const char *> g_callable;
RakNetTime g_now = kClockStart;
int g_sentinelRef = LUA_NOREF;
uint16_t g_mainCommands = 0;
uint16_t g_mainIrcCommands = 0;

RakNetTime FuzzClock()
{
	return g_now;
}

[[noreturn]] void Fail(const char *what, const char *name)
{
	std::fprintf(stderr, "scriptcalls: %s (%s)\n", what, name ? name : "-");
	std::abort();
}

// The bytes of the input, read front to back; zeros once it is used up.
struct SReader
{
	const uint8_t *data;
	size_t size;
	size_t pos;

	bool AtEnd() const { return pos >= size; }
	uint8_t Byte() { return pos < size ? data[pos++] : 0; }
	void Bytes(void *out, size_t n)
	{
		unsigned char *o = static_cast<unsigned char *>(out);
		for (size_t i = 0; i < n; i++)
			o[i] = Byte();
	}
};

// One decoded argument, pushed anew for every repeat.
struct SArgument
{
	enum Type : uint8_t
	{
		kNumber,
		kText,
		kNil,
		kFalse,
		kTrue,
		kTable,
		kFunction,
	};
	Type type;
	double number;
	std::string text;
};

SArgument Number(double v)
{
	return SArgument{SArgument::kNumber, v, std::string()};
}

SArgument Text(std::string t)
{
	return SArgument{SArgument::kText, 0, std::move(t)};
}

SArgument DecodeOther(unsigned int select)
{
	static const SArgument::Type kOthers[] = {SArgument::kNil, SArgument::kFalse, SArgument::kTrue, SArgument::kTable,
	                                          SArgument::kFunction};
	return SArgument{kOthers[select % Count(kOthers)], 0, std::string()};
}

SArgument DecodeArgument(SReader &in)
{
	uint8_t kind = in.Byte();
	unsigned int select = kind >> 3;
	switch (kind & 7)
	{
	case 0:
		return Number(kSmallInts[select % Count(kSmallInts)]);
	case 1:
	{
		int16_t v = 0;
		in.Bytes(&v, sizeof(v));
		return Number(v);
	}
	case 2:
		return Number(kDoubles[select % Count(kDoubles)]);
	case 3:
	{
		double v = 0;
		in.Bytes(&v, sizeof(v));
		return Number(v);
	}
	case 4:
	{
		// A run of one byte; from select 16 on, a zero byte in its middle.
		std::string t(kLengths[select % Count(kLengths)], char(in.Byte()));
		if (select >= 16 && !t.empty())
			t[t.size() / 2] = '\0';
		return Text(t);
	}
	case 5:
		return Text(kTexts[select % Count(kTexts)]);
	case 6:
	{
		std::string t(in.Byte(), '\0');
		in.Bytes(&t[0], t.size());
		return Text(t);
	}
	default:
		return DecodeOther(select);
	}
}

void PushArgument(lua_State *L, const SArgument &a)
{
	switch (a.type)
	{
	case SArgument::kNumber:
		lua_pushnumber(L, a.number);
		break;
	case SArgument::kText:
		lua_pushlstring(L, a.text.data(), a.text.size());
		break;
	case SArgument::kFalse:
	case SArgument::kTrue:
		lua_pushboolean(L, a.type == SArgument::kTrue);
		break;
	case SArgument::kTable:
		lua_createtable(L, 0, 1);
		lua_pushnumber(L, 1);
		lua_setfield(L, -2, "x");
		break;
	case SArgument::kFunction:
		lua_getglobal(L, "onTick");
		break;
	default:
		lua_pushnil(L);
		break;
	}
}

bool IsExcluded(const char *name)
{
	for (const char *e : kExcluded)
		if (std::strcmp(e, name) == 0)
			return true;
	return false;
}

void CollectCallable(lua_State *L)
{
	for (size_t i = 0; i < ScriptFunctionNameCount(); i++)
	{
		const char *name = ScriptFunctionName(i);
		lua_getglobal(L, name);
		bool registered = lua_iscfunction(L, -1);
		lua_pop(L, 1);
		if (registered && !IsExcluded(name))
			g_callable.push_back(name);
	}
	if (g_callable.empty())
		Fail("no script function is registered", nullptr);
}

SystemAddress AddressOf(unsigned int index)
{
	SystemAddress address = {0, 0};
	char text[32];
	std::snprintf(text, sizeof(text), "127.0.0.%u:%u", index + 1, 5000 + index);
	address.SetBinaryAddress(text);
	return address;
}

// Players 0, 1 and 99 behind their connections, at three kinds of place.
void AddPlayers()
{
	RakPeerInterface *peer = g_netGame->rakPeer;
	PeerStandIn::Reset(peer);
	CPlayerPool *players = g_netGame->playerPool;
	const float xs[] = {10.0f, -100.0f, std::numeric_limits<float>::quiet_NaN()};
	for (size_t i = 0; i < Count(kPlayers); i++)
	{
		uint8_t id = kPlayers[i];
		PeerStandIn::AddConnection(peer, id, AddressOf(id));
		players->New(id, kNames[i]);
		CPlayer *p = players->Get(id);
		p->spawned = 1;
		p->x = xs[i];
		p->y = 20.0f;
		p->z = 5.0f;
	}
}

// The host runs Main.lua and keeps the sentinel in its registry.
void StartScriptHost()
{
	g_scriptHost->LoadMain();
	lua_State *L = g_scriptHost->GetState();
	lua_newtable(L);
	g_sentinelRef = luaL_ref(L, LUA_REGISTRYINDEX);
	g_mainCommands = g_commands.count;
	g_mainIrcCommands = g_ircCommands.count;
}

void BuildWorld()
{
	FuzzSupport::EnterScratchDirectory("yox-fuzz-scriptcalls");
	FuzzSupport::SilenceLog();
	FuzzSupport::WriteFile("Main.lua", reinterpret_cast<const unsigned char *>(kMainLua), sizeof(kMainLua) - 1);
	RakNet::SetTimeSource(FuzzClock);

	CreateWorldObjects();
	ResetServerSettings();
	StartScriptHost();
	if (!g_netGame->Init(g_serverSettings.maxPlayers, 0, nullptr, "127.0.0.1"))
		Fail("the network game did not start", nullptr);
	AddPlayers();
	CollectCallable(g_scriptHost->GetState());
}

// Destroyed and made anew where it stands: what the world reset does,
// without the fresh pages that would cost more than most runs (measured: a
// tenth of the speed).
template <class T> void Renew(T *object)
{
	object->~T();
	new (object) T;
}

// The host is kept: see the end of ResetWorld.
void Renew(CScriptHost *) {}

// The world reset of a game-mode restart (ReinitialiseGlobals, in its
// order), then what start-up does after it.
void ResetWorld()
{
	g_now = kClockStart;
	ForEachWorldObject([](auto *&global) { Renew(global); });
	Renew(g_netGame->playerPool);
	Renew(g_netGame->vehiclePool);
	ResetServerSettings();
	g_netGame->restartRequested = 0;
	g_netGame->restartPending = 0;
	g_netGame->rakPeer->ClearBanList();
	unlink("server_bans.xml");
	// No reset touches these; a run must not see the last one's.
	g_weather = 0;
	g_ammunationsEnabled = 0;
	g_staticInitialWantedLevel = 0;
	g_vehicleRespawnDelay = 120000;
	// The host stays (a new one registers every function anew, the larger
	// part of a run); what the calls add to its tables goes.
	g_commands.count = g_mainCommands;
	g_ircCommands.count = g_mainIrcCommands;
	AddPlayers();
}

void PushSentinel(lua_State *L)
{
	lua_rawgeti(L, LUA_REGISTRYINDEX, g_sentinelRef);
}

// One call as a script makes it, above the sentinel. The results may be
// anything the function yields, but never a value from below its frame.
void CallOnce(lua_State *L, const char *name, const std::vector<SArgument> &args)
{
	int base = lua_gettop(L);
	lua_getglobal(L, name);
	for (const SArgument &a : args)
		PushArgument(L, a);
	if (lua_pcall(L, int(args.size()), LUA_MULTRET, 0) != 0)
	{
		std::fprintf(stderr, "error: %s\n", lua_isstring(L, -1) ? lua_tostring(L, -1) : "(not a text)");
		Fail("a script function raised an error", name);
	}
	if (lua_gettop(L) < base)
		Fail("the call took values from below its frame", name);
	PushSentinel(L);
	if (!lua_rawequal(L, base, -1))
		Fail("the call changed the stack below its frame", name);
	for (int i = base + 1; i < lua_gettop(L); i++)
		if (lua_rawequal(L, i, -1))
			Fail("a result came from below the call's frame", name);
	lua_settop(L, base);
}

// Reads through the script getter: the value must be the number 0.
void ExpectFreeThroughGetter(lua_State *L, const char *getter, int player, int slot)
{
	if (slot < 0)
		return;
	int base = lua_gettop(L);
	lua_getglobal(L, getter);
	int nargs = 1;
	if (player >= 0)
	{
		lua_pushnumber(L, player);
		nargs++;
	}
	lua_pushnumber(L, slot);
	if (lua_pcall(L, nargs, 1, 0) != 0 || !lua_isnumber(L, -1) || lua_tonumber(L, -1) != 0)
		Fail("a free slot does not read as free through its getter", getter);
	lua_settop(L, base);
}

void CheckPlayers()
{
	CPlayerPool *players = g_netGame->playerPool;
	for (unsigned int id = 0; id < MAX_PLAYERS; id++)
	{
		bool expected = std::memchr(kPlayers, int(id), sizeof(kPlayers)) != nullptr;
		if (players->IsPresent(id) != expected)
			Fail("the players present changed", nullptr);
		size_t length = strnlen(players->names[id], MAX_PLAYER_NAME + 1);
		if (length > MAX_PLAYER_NAME || (expected && length == 0))
			Fail("a player name lost its terminator or went empty", nullptr);
		int area = players->Get(id)->area;
		if (area != 0 && (area < 0 || unsigned(area) >= MAX_AREAS || !IsSlotUsed(g_areas->records[area])))
			Fail("a player stands in an area that does not exist", nullptr);
	}
}

void CheckVehicles()
{
	const CVehiclePool *pool = g_netGame->vehiclePool;
	if (pool->present[0] || pool->vehicles[0])
		Fail("vehicle slot 0 holds a vehicle", nullptr);
	for (unsigned int id = 0; id < MAX_VEHICLES; id++)
		if ((pool->present[id] != 0) != (pool->vehicles[id] != nullptr) || pool->respawnState[id] > RESPAWN_DUE)
			Fail("a vehicle slot is half used", nullptr);
}

// Texts kept in fixed fields stay terminated within them.
void CheckRecords()
{
	for (const StaticActorRecord &r : g_staticActors->records)
		if (r.name[MAX_STATIC_ACTOR_NAME] != '\0')
			Fail("an actor name lost its terminator", nullptr);
	for (const SpawnClassRecord &c : g_spawnClasses->classes)
		if (c.name[MAX_SPAWN_CLASS_NAME] != '\0')
			Fail("a spawn class name lost its terminator", nullptr);
	if (g_commands.count > CCommandTable::kMaxEntries)
		Fail("the command table grew past its size", nullptr);
}

void CheckWorld(lua_State *L)
{
	CheckPlayers();
	CheckVehicles();
	CheckRecords();
	ExpectFreeThroughGetter(L, "getGlobalObjectModel", -1, g_globalObjects->GetFreeSlot());
	ExpectFreeThroughGetter(L, "getGlobalMarkerType", -1, g_globalMarkers->GetFreeSlot());
	ExpectFreeThroughGetter(L, "getGlobalPickupType", -1, g_globalPickups->GetFreeSlot());
	ExpectFreeThroughGetter(L, "getStaticActorSkin", -1, LowestFreeSlot(g_staticActors->records, MAX_STATIC_ACTORS));
	ExpectFreeThroughGetter(L, "getVehicleModel", -1, g_netGame->vehiclePool->FindFreeSlot());
	ExpectFreeThroughGetter(L, "getLocalObjectModel", 0, g_localObjects->GetFreeSlot(0));
	ExpectFreeThroughGetter(L, "getLocalPickupType", 99, g_localPickups->GetFreeSlot(99));
}

// Most calls are made once; shape's high nibble 14 or 15 takes a byte that
// picks a count from the tables.
unsigned int Repeats(uint8_t shape, SReader &in)
{
	switch (shape >> 4)
	{
	case 14:
		return kFewRepeats[in.Byte() % Count(kFewRepeats)];
	case 15:
		return kManyRepeats[in.Byte() % Count(kManyRepeats)];
	default:
		return 1;
	}
}

// The main loop's world work, after the clock moved on.
void RunWorldPass(uint8_t shape)
{
	g_now += kClockSteps[shape % Count(kClockSteps)];
	g_areas->Process();
	g_netGame->vehiclePool->Process();
	g_timers->Process();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	FuzzSupport::MakePathArgumentsAbsolute(argc, argv);
	BuildWorld();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	ResetWorld();
	lua_State *L = g_scriptHost->GetState();
	lua_settop(L, 0);
	PushSentinel(L);
	const int base = lua_gettop(L);

	SReader in{data, size, 0};
	unsigned int total = 0;
	std::vector<SArgument> args;
	for (unsigned int call = 0; call < kMaxCalls && !in.AtEnd() && total < kMaxTotalCalls; call++)
	{
		unsigned int selector = in.Byte() % unsigned(g_callable.size() + 1);
		uint8_t shape = in.Byte();
		if (selector == g_callable.size())
		{
			RunWorldPass(shape);
			CheckWorld(L);
			continue;
		}
		const char *name = g_callable[selector];
		unsigned int repeats = Repeats(shape, in);
		args.clear();
		int count = (shape & 0x0F) % (kMaxArguments + 1);
		for (int i = 0; i < count; i++)
			args.push_back(DecodeArgument(in));
		for (unsigned int r = 0; r < repeats && total < kMaxTotalCalls; r++, total++)
			CallOnce(L, name, args);
		if (lua_gettop(L) != base)
			Fail("the stack is not back at its base", name);
		CheckWorld(L);
	}
	lua_settop(L, 0);
	return 0;
}
