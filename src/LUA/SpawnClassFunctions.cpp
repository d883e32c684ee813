// Spawn classes and weapon names. Classes reach a client only with its world
// download, so nothing is sent here.
#include "LUA/ScriptArgs.h"
#include "LUA/ScriptFunctions.h"
#include "world/SpawnClassPool.h"

namespace
{

const int kSpawnClassArgs = 12;
const uint8_t kMaxInterior = 18;
const uint8_t kBadInterior = 13;
const uint8_t kMaxFirstWeapon = 36;

// Names by weapon id; ids without one, and every id from 52 on, have the
// empty name.
const char *const kWeaponNames[] = {
    "Punch/Kick",
    "Brass Knuckles",
    "Screwdriver",
    "Golf Club",
    "Night Stick", // 0 - 4
    "Knife",
    "Baseball Bat",
    "Hammer",
    "Meat Cleaver",
    "Machete", // 5 - 9
    "Katana",
    "Chainsaw",
    "Grenades",
    "",
    "Tear Gas", // 10 - 14
    "Molotovs",
    "",
    "Colt 45",
    "Python",
    "Chrome Shotgun", // 15 - 19
    "Spaz Shotgun",
    "Stubby Shotgun",
    "Tec 9",
    "Uzi",
    "Silenced Ingram", // 20 - 24
    "MP5",
    "M4",
    "Ruger",
    "Sniper Rifle",
    "Laser Sniper", // 25 - 29
    "Rocket Launcher",
    "Flame Thrower",
    "M60",
    "Minigun",
    "", // 30 - 34
    "Helicopter Gun",
    "Camera",
    "",
    "",
    "Collision", // 35 - 39
    "Helicopter Blades",
    "Splat",
    "Drive By",
    "Drowned",
    "", // 40 - 44
    "",
    "",
    "",
    "",
    "", // 45 - 49
    "Splat",
    "Explosion", // 50 - 51
};
const unsigned int kWeaponNameCount = sizeof(kWeaponNames) / sizeof(kWeaponNames[0]);
static_assert(kWeaponNameCount == 52, "weapon ids 0 to 51");

uint8_t FilterInterior(uint8_t interior)
{
	return interior > kMaxInterior || interior == kBadInterior ? 0 : interior;
}

// Weapons a member may not spawn with; only the first has an upper limit.
bool IsBarredMemberWeapon(uint8_t weapon)
{
	return weapon == 13 || weapon == 16 || weapon == 35;
}

uint8_t FilterFirstWeapon(uint8_t weapon)
{
	return IsBarredMemberWeapon(weapon) || weapon > kMaxFirstWeapon ? 0 : weapon;
}

uint8_t FilterOtherWeapon(uint8_t weapon)
{
	return IsBarredMemberWeapon(weapon) ? 0 : weapon;
}

} // namespace

// addSpawnClass(name, param1, param2, param3, coord1, ..., coord7, interior)
// -> class index; -1 for a coordinate out of range; the last argument when
// the pool is full, the name is no text or the argument count is wrong
static int sf_addSpawnClass(lua_State *L)
{
	if (Script::ArgCount(L) != kSpawnClassArgs || !g_spawnClasses || g_spawnClasses->FindFreeClass() < 0)
		return Script::YIELD_LAST;
	const char *name = Script::ToText(L, 1);
	// A value that is no text names no class: nothing is stored.
	if (!name)
		return Script::YIELD_LAST;
	uint8_t params[3];
	for (int i = 0; i < 3; i++)
		params[i] = Script::ToByte(L, 2 + i);
	float coords[7];
	for (int i = 0; i < 7; i++)
		coords[i] = Script::ToFloat(L, 5 + i);
	uint8_t interior = FilterInterior(Script::ToByte(L, 12));
	// A coordinate out of range stores nothing and answers -1: the last
	// argument, usually 0, would read as a valid index. The
	// free slot was found above, so the range test is the only refusal left.
	int index = g_spawnClasses->AddClass(name, params[0], params[1], params[2], coords[0], coords[1], coords[2],
	                                     coords[3], coords[4], coords[5], coords[6], interior);
	return Script::ReturnNumber(L, index < 0 ? -1 : index);
}

// addClassMember(class, skin, x, y, z, angle, weapon1, ammo1, weapon2, ammo2,
// weapon3, ammo3) -> member index; -1 for a value out of range; the last
// argument when the class is above 9 or full or the argument count is wrong
static int sf_addClassMember(lua_State *L)
{
	if (Script::ArgCount(L) != kSpawnClassArgs || !g_spawnClasses)
		return Script::YIELD_LAST;
	uint8_t classId = uint8_t(Script::To32(L, 1));
	// The class itself need not exist yet.
	if (g_spawnClasses->FindFreeMember(classId) < 0)
		return Script::YIELD_LAST;
	uint16_t skin = Script::ToLow16(L, 2);
	float x = Script::ToFloat(L, 3);
	float y = Script::ToFloat(L, 4);
	float z = Script::ToFloat(L, 5);
	float angle = Script::ToFloat(L, 6);
	uint8_t weapon1 = FilterFirstWeapon(Script::ToByte(L, 7));
	uint32_t ammo1 = Script::To32(L, 8);
	uint8_t weapon2 = FilterOtherWeapon(Script::ToByte(L, 9));
	uint32_t ammo2 = Script::To32(L, 10);
	uint8_t weapon3 = FilterOtherWeapon(Script::ToByte(L, 11));
	uint32_t ammo3 = Script::To32(L, 12);
	// A position or angle out of range stores nothing and answers -1, as for
	// addSpawnClass; the class and its free member were checked above.
	int index =
	    g_spawnClasses->AddMember(classId, skin, x, y, z, angle, weapon1, ammo1, weapon2, ammo2, weapon3, ammo3);
	return Script::ReturnNumber(L, index < 0 ? -1 : index);
}

// getWeaponName(weapon) -> name, empty for an id without one
static int sf_getWeaponName(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::ReturnNumber(L, 255);
	uint8_t weapon = Script::ToByte(L, 1);
	return Script::ReturnText(L, weapon < kWeaponNameCount ? kWeaponNames[weapon] : "");
}

static const ScriptFunction kSpawnClassFunctions[] = {
    {"addSpawnClass", sf_addSpawnClass},
    {"addClassMember", sf_addClassMember},
    {"getWeaponName", sf_getWeaponName},
};
const ScriptFamily g_spawnClassFunctions = SCRIPT_FAMILY(kSpawnClassFunctions);
