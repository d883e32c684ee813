// Areas, weapon shops, weather and explosions. Areas live on the server
// only; the rest goes to all players at once.

#include "LUA/ScriptArgs.h"
#include "LUA/ScriptFunctions.h"
#include "LUA/ScriptSend.h"
#include "game/netgame.h"
#include "world/Ammunation.h"
#include "world/AreaPool.h"
#include "world/WorldValues.h"

namespace
{

// Weathers 0 to 5; anything else is clear weather.
const uint8_t kWeatherCount = 6;

using Script::SendToAll;

} // namespace

// createArea(minX, minY, minZ, maxX, maxY, maxZ) -> area id, or -1
static int sf_createArea(lua_State *L)
{
	if (Script::ArgCount(L) != 6 || !g_areas)
		return Script::ReturnNumber(L, -1);
	float bounds[6];
	for (int i = 0; i < 6; i++)
		bounds[i] = Script::ToFloat(L, i + 1);
	return Script::ReturnNumber(L, g_areas->Add(bounds[0], bounds[1], bounds[2], bounds[3], bounds[4], bounds[5]));
}

// destroyArea(area) -> true when removed; players in it leave it first
static int sf_destroyArea(lua_State *L)
{
	if (Script::ArgCount(L) != 1 || !g_areas)
		return Script::ReturnBool(L, false);
	uint16_t areaId = Script::ToUnsigned16(L, 1);
	return Script::ReturnBool(L, g_areas->Remove(areaId) != 0);
}

// setAmmunationWeaponData(shop, offer, weapon, ammo, price)
static int sf_setAmmunationWeaponData(lua_State *L)
{
	if (Script::ArgCount(L) != 5)
		return Script::NO_RESULT;
	uint8_t shop = Script::ToByte(L, 1);
	uint8_t offer = Script::ToByte(L, 2);
	uint8_t weapon = Script::ToByte(L, 3);
	uint32_t ammo = Script::To32(L, 4);
	uint32_t price = Script::To32(L, 5);
	if (!g_ammunation || !g_ammunation->SetWeapon(shop, offer, weapon, price, ammo))
		return Script::YIELD_LAST;
	// The call carries the ammunition as the script gave it, before the cap.
	SendToAll(Calls::SetAmmunationWeaponData{shop, offer, weapon, ammo, price});
	return Script::YIELD_LAST;
}

// getAmmunationWeaponData(shop, offer) -> weapon, ammo, price; 0, 0, 0 for
// no such offer
static int sf_getAmmunationWeaponData(lua_State *L)
{
	if (Script::ArgCount(L) != 2)
		return Script::NO_RESULT;
	uint8_t shop = Script::ToByte(L, 1);
	uint8_t offer = Script::ToByte(L, 2);
	ShopOffer found = {0, 0, 0};
	if (g_ammunation && IsValidShop(shop) && IsValidShopOffer(offer))
		found = g_ammunation->offers[shop - 1][offer - 1];
	lua_pushnumber(L, found.weapon);
	lua_pushnumber(L, found.ammo);
	lua_pushnumber(L, found.price);
	return 3;
}

// toggleAmmunations(on)
static int sf_toggleAmmunations(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	uint8_t on = Script::ToByteFlag(L, 1);
	g_ammunationsEnabled = on;
	SendToAll(Calls::ToggleAmmunations{on});
	return Script::YIELD_LAST;
}

// setServerWeather(weather)
static int sf_setServerWeather(lua_State *L)
{
	if (Script::ArgCount(L) != 1)
		return Script::NO_RESULT;
	uint8_t weather = Script::ToByte(L, 1);
	if (weather >= kWeatherCount)
		weather = 0;
	g_weather = weather;
	SendToAll(Calls::SetServerWeather{weather});
	return Script::YIELD_LAST;
}

// createExplosion(x, y, z, type)
static int sf_createExplosion(lua_State *L)
{
	if (Script::ArgCount(L) != 4)
		return Script::NO_RESULT;
	double x = Script::ToDouble(L, 1);
	double y = Script::ToDouble(L, 2);
	double z = Script::ToDouble(L, 3);
	uint8_t type = Script::ToByte(L, 4);
	SendToAll(Calls::CreatePlayerExplosion{x, y, z, type});
	return Script::YIELD_LAST;
}

static const ScriptFunction kWorldFunctions[] = {
    {"createArea", sf_createArea},
    {"destroyArea", sf_destroyArea},
    {"setAmmunationWeaponData", sf_setAmmunationWeaponData},
    {"getAmmunationWeaponData", sf_getAmmunationWeaponData},
    {"toggleAmmunations", sf_toggleAmmunations},
    {"setServerWeather", sf_setServerWeather},
    {"createExplosion", sf_createExplosion},
};
const ScriptFamily g_worldFunctions = SCRIPT_FAMILY(kWorldFunctions);
