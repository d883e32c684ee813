/*
 * Keeps the weapon-shop offer table. The constructor copies in the built-in offers, SetWeapon
 * replaces a single offer once the shop, offer and weapon pass their checks, and the destructor
 * zeroes the table.
 */
#include "world/Ammunation.h"

#include <algorithm>
#include <cstring>

#include "world/PoolSlots.h"

CAmmunationData *g_ammunation = nullptr;

// What the shops sell until the script says otherwise: weapon, price, ammo.
static const ShopOffer kBuiltInOffers[MAX_SHOPS][MAX_SHOP_OFFERS] = {
    {{17, 10000, 500}, {25, 12000, 250}, {19, 8000, 250}, {12, 2000, 10}, {31, 15000, 5000}},
    {{2, 500, 1}, {8, 500, 1}, {9, 500, 1}, {3, 500, 1}, {5, 500, 1}},
    {{8, 500, 1}, {7, 500, 1}, {14, 500, 1}, {10, 500, 1}, {1, 500, 1}},
    {{15, 10000, 500}, {26, 8500, 1200}, {24, 12000, 180}, {18, 5680, 360}, {21, 9300, 450}},
};

CAmmunationData::CAmmunationData()
{
	// The memcpy relies on both tables having the same shape; this assert checks it when the code
	// is compiled.
	static_assert(sizeof(offers) == sizeof(kBuiltInOffers), "offer table size");
	std::memcpy(static_cast<void *>(offers), kBuiltInOffers, sizeof(offers));
}

CAmmunationData::~CAmmunationData()
{
	ZeroRecords(&offers[0][0], MAX_SHOPS * MAX_SHOP_OFFERS);
}

int CAmmunationData::SetWeapon(uint8_t shop, uint8_t offer, uint8_t weapon, uint32_t price, uint32_t ammo)
{
	if (!IsValidShop(shop) || !IsValidShopOffer(offer) || !IsShopWeapon(weapon))
		return 0;
	ShopOffer stored;
	stored.weapon = weapon;
	stored.price = price;
	// An ammo count of 25000, for example, is stored as 10000.
	stored.ammo = std::min(ammo, MAX_SHOP_AMMO);
	// Shop 1, offer 1 lands in offers[0][0]; the checks above keep both subtractions from
	// wrapping.
	offers[shop - 1][offer - 1] = stored;
	return 1;
}
