// Static actors: characters that stand in the world. Every change goes to
// all players at once.
#include <cstring>

#include "LUA/ScriptArgs.h"
#include "LUA/ScriptFunctions.h"
#include "LUA/ScriptSend.h"
#include "game/calls/Calls.h"
#include "game/netgame.h"
#include "world/PoolSlots.h"
#include "world/SpawnClassPool.h"
#include "world/StaticActorPool.h"

namespace
{

const uint8_t kMaxActorSkin = 172;
const uint8_t kBadActorSkin = 8;
const uint8_t kMaxActorAnimation = 35;
const uint8_t kBadActorAnimation = 28;

using Script::SendToAll;

// The actor id argument (16-bit, read unsigned) and its record while the
// slot is used; null otherwise.
StaticActorRecord *CheckActor(lua_State *L, uint16_t &actorId)
{
	actorId = Script::ToUnsigned16(L, 1);
	if (!g_staticActors)
		return nullptr;
	return UsedSlot(g_staticActors->records, MAX_STATIC_ACTORS, actorId);
}

// The actor of a getter's one argument; null on a wrong count or no actor.
const StaticActorRecord *GetterActor(lua_State *L)
{
	uint16_t actorId = 0;
	return Script::ArgCount(L) == 1 ? CheckActor(L, actorId) : nullptr;
}

// A skin the actors cannot wear becomes 0, which frees the slot.
uint8_t FilterSkin(uint8_t skin)
{
	return skin > kMaxActorSkin || skin == kBadActorSkin ? 0 : skin;
}

uint8_t FilterAnimation(uint8_t animation)
{
	return animation > kMaxActorAnimation || animation == kBadActorAnimation ? 0 : animation;
}

uint8_t KeepByte(uint8_t value)
{
	return value;
}

// The byte setters: (actor, value). The value as filter leaves it is stored
// by store and sent to all as Call's value.
template <class Call, class Store> int SetActorByte(lua_State *L, uint8_t (*filter)(uint8_t), Store store)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	uint16_t actorId = 0;
	StaticActorRecord *actor = CheckActor(L, actorId);
	uint8_t value = filter(Script::ToByte(L, 2));
	if (!actor)
		return Script::NO_RESULT;
	store(*actor, value);
	SendToAll(Call{actorId, value});
	return Script::YIELD_LAST;
}

} // namespace

// createStaticActor(skin, x, y, z, angle, blip) -> actor id, or -1
static int sf_createStaticActor(lua_State *L)
{
	if (Script::ArgCount(L) != 6)
		return Script::ReturnNumber(L, -1);
	uint8_t skin = Script::ToByte(L, 1);
	float x = Script::ToFloat(L, 2);
	float y = Script::ToFloat(L, 3);
	float z = Script::ToFloat(L, 4);
	float angle = Script::ToFloat(L, 5);
	uint8_t blip = Script::ToFlag(L, 6) ? 1 : 0;
	// A skin of 0 is refused by the pool: such an actor would not hold its
	// slot, and the next actor would land on it on every client.
	int id = g_staticActors ? g_staticActors->Add(skin, x, y, z, angle, blip) : -1;
	if (id < 0)
		return Script::ReturnNumber(L, -1);
	const StaticActorRecord record = g_staticActors->records[id];
	SendToAll(Calls::CreateStaticActor{record});
	return Script::ReturnNumber(L, id);
}

// destroyStaticActor(actor)
static int sf_destroyStaticActor(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	uint16_t actorId = Script::ToUnsigned16(L, 1);
	if (g_staticActors && g_staticActors->Remove(actorId))
		SendToAll(Calls::DestroyStaticActor{actorId});
	return Script::YIELD_LAST;
}

// setStaticActorPos(actor, x, y, z)
static int sf_setStaticActorPos(lua_State *L)
{
	if (Script::ArgCount(L) != 4)
		return Script::NO_RESULT;
	uint16_t actorId = 0;
	StaticActorRecord *actor = CheckActor(L, actorId);
	float x = Script::ToFloat(L, 2);
	float y = Script::ToFloat(L, 3);
	float z = Script::ToFloat(L, 4);
	if (!CSpawnClassPool::InRange(x) || !CSpawnClassPool::InRange(y) || !CSpawnClassPool::InRange(z) || !actor)
		return Script::YIELD_LAST;
	SetRecordPosition(actor, x, y, z);
	SendToAll(Calls::SetStaticActorPos{actorId, x, y, z});
	return Script::YIELD_LAST;
}

// getStaticActorPos(actor) -> x, y, z; 0, 0, 0 for no actor
static int sf_getStaticActorPos(lua_State *L)
{
	const StaticActorRecord *actor = GetterActor(L);
	lua_pushnumber(L, actor ? actor->x : 0);
	lua_pushnumber(L, actor ? actor->y : 0);
	lua_pushnumber(L, actor ? actor->z : 0);
	return 3;
}

// setStaticActorAngle(actor, angle)
static int sf_setStaticActorAngle(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::YIELD_LAST;
	uint16_t actorId = 0;
	StaticActorRecord *actor = CheckActor(L, actorId);
	float angle = Script::ToFloat(L, 2);
	if (!actor)
		return Script::YIELD_LAST;
	actor->angle = angle;
	SendToAll(Calls::SetStaticActorAngle{actorId, angle});
	return Script::YIELD_LAST;
}

// getStaticActorAngle(actor) -> angle; 0 for no actor
static int sf_getStaticActorAngle(lua_State *L)
{
	const StaticActorRecord *actor = GetterActor(L);
	return Script::ReturnNumber(L, actor ? actor->angle : 0);
}

// setStaticActorSkin(actor, skin); skin 0 frees the slot
static int sf_setStaticActorSkin(lua_State *L)
{
	return SetActorByte<Calls::SetStaticActorSkin>(L, FilterSkin, [](StaticActorRecord &a, uint8_t v) { a.skin = v; });
}

// getStaticActorSkin(actor) -> skin; 0 for no actor
static int sf_getStaticActorSkin(lua_State *L)
{
	const StaticActorRecord *actor = GetterActor(L);
	return Script::ReturnNumber(L, actor ? actor->skin : 0);
}

// setStaticActorAnimation(actor, animation)
static int sf_setStaticActorAnimation(lua_State *L)
{
	return SetActorByte<Calls::SetStaticActorAnimation>(L, FilterAnimation,
	                                                    [](StaticActorRecord &a, uint8_t v) { a.animation = v; });
}

// getStaticActorAnimation(actor) -> animation; 0 for no actor
static int sf_getStaticActorAnimation(lua_State *L)
{
	const StaticActorRecord *actor = GetterActor(L);
	return Script::ReturnNumber(L, actor ? actor->animation : 0);
}

// setStaticActorName(actor, name); at most 39 characters
static int sf_setStaticActorName(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	uint16_t actorId = 0;
	StaticActorRecord *actor = CheckActor(L, actorId);
	size_t length = 0;
	const char *name = Script::ToText(L, 2, &length);
	// A value that is no text is no name: the one kept stays.
	if (!actor || !name || length > MAX_STATIC_ACTOR_NAME)
		return Script::NO_RESULT;
	std::memset(actor->name, 0, sizeof(actor->name));
	std::memcpy(actor->name, name, length);
	SendToAll(Calls::SetStaticActorName{actorId, Wire::SText(name, uint32_t(length))});
	return Script::YIELD_LAST;
}

// getStaticActorName(actor) -> name; nil for no actor
static int sf_getStaticActorName(lua_State *L)
{
	const StaticActorRecord *actor = GetterActor(L);
	if (!actor)
		return Script::ReturnNil(L);
	char name[sizeof(actor->name) + 1] = {};
	std::memcpy(name, actor->name, sizeof(actor->name));
	return Script::ReturnText(L, name);
}

// toggleStaticActorBlip(actor, blip); the byte is kept as given
static int sf_toggleStaticActorBlip(lua_State *L)
{
	return SetActorByte<Calls::ToggleStaticActorBlip>(L, KeepByte, [](StaticActorRecord &a, uint8_t v) { a.blip = v; });
}

static const ScriptFunction kActorFunctions[] = {
    {"createStaticActor", sf_createStaticActor},
    {"destroyStaticActor", sf_destroyStaticActor},
    {"setStaticActorPos", sf_setStaticActorPos},
    {"getStaticActorPos", sf_getStaticActorPos},
    {"setStaticActorAngle", sf_setStaticActorAngle},
    {"getStaticActorAngle", sf_getStaticActorAngle},
    {"setStaticActorSkin", sf_setStaticActorSkin},
    {"getStaticActorSkin", sf_getStaticActorSkin},
    {"setStaticActorAnimation", sf_setStaticActorAnimation},
    {"getStaticActorAnimation", sf_getStaticActorAnimation},
    {"setStaticActorName", sf_setStaticActorName},
    {"getStaticActorName", sf_getStaticActorName},
    {"toggleStaticActorBlip", sf_toggleStaticActorBlip},
};
const ScriptFamily g_actorFunctions = SCRIPT_FAMILY(kActorFunctions);
